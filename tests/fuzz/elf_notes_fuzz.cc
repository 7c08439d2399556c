// The ELF readers of loaded bytes: notes of an object or a core file, the
// attribute section, and property notes with the merge of a link. The first
// byte chooses: bits 0-1 the reader, bits 2-4 the target, bit 5 notes
// aligned to 8; the rest is what is read.
// Attributes read from a section must write out as a section that reads
// back to the same attributes; a difference is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tav/elf/elf_attributes.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_notes.h"
#include "tav/elf/elf_properties.h"
#include "tav/base/link_context.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char* targets[] = {
    "elf32-littlemips", "elf32-bigmips", "elf64-littlemips", "elf64-bigmips",
    "elf32-little",     "elf32-big",     "elf64-little",     "elf64-big",
};

enum reader : uint8_t { object_notes, core_notes, attributes, properties };

// An ELF file over `bytes` as the recogniser leaves it: its ELF data made.
tav_file* elf_file(const std::string_view* bytes, const char* target, tav_file_kind kind) {
  tav_file* file = fuzz::open_memory_input(bytes, target);
  if (file == nullptr) return nullptr;
  file->kind = kind;
  bool made = kind == tav_kind_core ? _tav_elf_make_core_object(file)
                                    : file->target->prepare_object(file);
  if (!made) {
    tav_file_close(file);
    return nullptr;
  }
  elf_tdata(file)->ehdr.e_ident[EI_CLASS] =
      tav_elf_file_backend(file)->class_sizes->elf_class_code;
  return file;
}

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// Two inputs with the properties of the note and the link's merge of them.
void merge_properties(tav_file* first, tav_file* second, const char* target) {
  static const std::string_view empty;
  tav_file* output = elf_file(&empty, target, tav_kind_object);
  if (output == nullptr) return;
  link_context info;
  info.output_file = output;
  info.input_files = first;
  first->link_slot = second;
  info.stack_size = 0x1000;
  _tav_elf_link_setup_kiv_properties(&info);
  first->link_slot = nullptr;
  tav_file_close(output);
}

void read_properties(std::string_view desc, const char* target) {
  static const std::string_view empty;
  tav_file* files[2] = {elf_file(&empty, target, tav_kind_object),
                        elf_file(&empty, target, tav_kind_object)};
  elf_note note{};
  note.name_size = 4;
  note.name = "KIV";
  note.type = NT_KIV_PROPERTY_TYPE_0;
  note.desc = bytes_of(desc);
  note.desc_size = static_cast<uint32_t>(desc.size());
  if (files[0] != nullptr && files[1] != nullptr) {
    for (tav_file* file : files) {
      tav_always_create_section(file, kiv_property_section_name);
      _tav_elf_parse_kiv_properties(file, &note);
    }
    merge_properties(files[0], files[1], target);
  }
  for (tav_file* file : files)
    if (file != nullptr) tav_file_close(file);
}

std::string encoded_attributes(tav_file* file) {
  std::string bytes(_tav_elf_attr_section_size(file), '\0');
  if (!bytes.empty())
    tav_elf_set_obj_attr_contents(file, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  return bytes;
}

// Reads the attributes of a section that holds `contents`; their encoding.
std::string attributes_read_from(const std::string_view* contents, const char* target) {
  tav_file* file = elf_file(contents, target, tav_kind_object);
  if (file == nullptr) return {};
  elf_section_header hdr{};
  hdr.sh_size = contents->size();
  hdr.section = tav_always_create_section(file, ".kiv.attributes");
  _tav_elf_parse_attributes(file, &hdr);
  std::string bytes = encoded_attributes(file);
  tav_file_close(file);
  return bytes;
}

void read_attributes(std::string_view contents, const char* target) {
  const std::string written = attributes_read_from(&contents, target);
  if (written.empty()) return;
  const std::string_view again_in = written;
  if (attributes_read_from(&again_in, target) != written) {
    std::fprintf(stderr, "attributes written do not read back\n");
    std::abort();
  }
}

void read_notes(std::string_view buffer, const char* target, tav_file_kind kind, uint64_t align) {
  static const std::string_view empty;
  tav_file* file = elf_file(&empty, target, kind);
  if (file == nullptr) return;
  if (kind == tav_kind_object) tav_always_create_section(file, kiv_property_section_name);
  _tav_elf_parse_notes(file, bytes_of(buffer), buffer.size(), 0x40, align);
  if (kind == tav_kind_object && elf_tdata(file)->properties != nullptr) {
    tav_file* second = elf_file(&empty, target, kind);
    if (second != nullptr) {
      merge_properties(second, file, target);
      tav_file_close(second);
    }
  }
  tav_file_close(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const uint8_t choice = data[0];
  const char* target = targets[(choice >> 2) & 7];
  const uint64_t align = (choice & 0x20) != 0 ? 8 : 4;
  const std::string_view rest = fuzz::text_of(data + 1, size - 1);
  fuzz::run_input([&] {
    switch (choice & 3) {
      case object_notes:
        read_notes(rest, target, tav_kind_object, align);
        break;
      case core_notes:
        read_notes(rest, target, tav_kind_core, align);
        break;
      case attributes:
        read_attributes(rest, target);
        break;
      case properties:
        read_properties(rest, target);
        break;
    }
  });
  return 0;
}
