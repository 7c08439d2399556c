#include "tav/elf_backend.h"

constinit const elf_class_sizes elf32_class_sizes = {52, 32, 40, 8, 12, 16, 8,
                                                     13, 4,  1,  32, 2, 1,  1};
constinit const elf_class_sizes elf64_class_sizes = {64, 56, 64, 16, 24, 24, 16,
                                                     13, 4,  1,  64, 3,  2,  1};
// Three relocations per entry; otherwise the 64-bit class.
constinit const elf_class_sizes elf64_mips_class_sizes = {64, 56, 64, 16, 24, 24, 16,
                                                          13, 4,  3,  64, 3,  2,  1};

namespace {

constexpr uint32_t mips_arch = 7;
constexpr uint32_t mips_file_data_id = 19;
constexpr uint32_t mips_e_machine = 8;
constexpr uint32_t generic_file_data_id = 38;
constexpr uint32_t created_flags = 0x104103;

constexpr elf_backend_hooks backend(uint32_t arch, uint32_t id, uint32_t machine,
                                    uint64_t largest, uint64_t page,
                                    const elf_class_sizes* sizes, uint32_t flag_bits) {
  return {arch,    id, machine, 0, largest, page, page, page, created_flags, 0, 0,
          sizes,   1,  16,      0, flag_bits};
}

}  // namespace

constinit elf_backend_hooks elf32_mips_backend =
    backend(mips_arch, mips_file_data_id, mips_e_machine, 0x1000, 0x1000, &elf32_class_sizes,
            0x093a4507);
constinit elf_backend_hooks elf64_mips_backend =
    backend(mips_arch, mips_file_data_id, mips_e_machine, 0x10000, 0x1000,
            &elf64_mips_class_sizes, 0x093a451f);
constinit elf_backend_hooks elf64_generic_backend =
    backend(0, generic_file_data_id, 0, 1, 1, &elf64_class_sizes, 0x01184038);
constinit elf_backend_hooks elf32_generic_backend =
    backend(0, generic_file_data_id, 0, 1, 1, &elf32_class_sizes, 0x01184038);
