// Copies an ELF file through the library, as a copying tool would: every
// section with its flags, addresses and contents, the sections' and the
// file's ELF data, and the program headers.
//
// elf_copy [--target NAME] INPUT OUTPUT
// Exit status 1, with the library's error on standard error, on failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tav/arch/archures.h"
#include "tav/format/format.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "elf_copy: %s: %s\n", what, tav_error_text(tav_last_error()));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* target = nullptr;
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--target") == 0) {
    target = argv[arg + 1];
    arg += 2;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: elf_copy [--target NAME] INPUT OUTPUT\n");
    return 2;
  }
  tav_file* in = tav_open_for_reading(argv[arg], nullptr);
  if (in == nullptr || !tav_probe_format(in, tav_kind_object)) return fail(argv[arg]);
  tav_file* out =
      tav_open_for_writing(argv[arg + 1], target != nullptr ? target : in->target->target_name);
  if (out == nullptr || !tav_prepare_format(out, tav_kind_object)) return fail(argv[arg + 1]);
  if (!out->target->select_machine(out, in->machine->arch_code, in->machine->mach_code))
    return fail("machine");
  out->file_flags = in->file_flags & (ff_executable | ff_dynamic | ff_demand_paged);
  out->entry_address = in->entry_address;

  std::vector<tav_sect*> copied;
  for (tav_sect* s = in->first_section; s != nullptr; s = s->next_sect) {
    tav_sect* o = tav_always_create_section_flagged(out, s->sect_name, s->sect_flags & ~sf_relocs);
    if (o == nullptr) return fail(s->sect_name);
    o->vaddr = s->vaddr;
    o->load_addr = s->load_addr;
    o->byte_size = s->byte_size;
    o->sect_align_power = s->sect_align_power;
    o->entry_size = s->entry_size;
    s->out_section = o;
    if (!in->target->copy_section_private(in, s, out, o)) return fail(s->sect_name);
    copied.push_back(s);
  }
  if (!in->target->copy_header_private(in, out)) return fail("program headers");
  for (tav_sect* s : copied) {
    // Group sections are written anew from their members.
    if ((s->sect_flags & (sf_has_contents | sf_group)) != sf_has_contents || s->byte_size == 0)
      continue;
    std::vector<uint8_t> bytes(s->byte_size);
    if (!tav_read_section_bytes(in, s, bytes.data(), 0, bytes.size()) ||
        !tav_write_section_bytes(out, s->out_section, bytes.data(), 0, bytes.size()))
      return fail(s->sect_name);
  }
  if (!in->target->copy_file_private(in, out)) return fail("file data");
  if (!tav_file_close(out)) return fail(argv[arg + 1]);
  tav_file_close(in);
  return 0;
}
