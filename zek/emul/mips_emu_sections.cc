// Sections the emulation makes or changes: the build-id note and its
// writer, the stack note of a relocatable output, the inputs' warning
// sections, and the stub sections the back end asks for.
#include <cstdlib>
#include <cstring>

#include "support/checked_alloc.h"
#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/base/file_alloc.h"
#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/io/tavio.h"
#include "zek/emul/mips_emu.h"
#include "zek/emul/mips_emu_elf.h"
#include "zek/zekbuildid.h"
#include "zek/zekctx.h"
#include "zek/zekinput.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"
#include "zek/zekoutlayout.h"
#include "zek/zekwild.h"

namespace {

constexpr char buildid_section_name[] = ".note.kiv.build-id";
constexpr char stack_note_name[] = ".note.KIV-stack";
constexpr char warning_section_name[] = ".kiv.warning";
constexpr char stub_file_name[] = "linker stubs";

constexpr uint32_t note_type_build_id = 3;
constexpr uint64_t note_header_size = 16;  // name size, descriptor size, type, "KIV\0"

constexpr uint32_t buildid_section_flags =
    sf_alloc | sf_load | sf_read_only | sf_data | sf_in_memory | sf_linker_created;
constexpr uint32_t stub_section_flags = sf_alloc | sf_load | sf_read_only | sf_code |
                                        sf_has_contents | sf_in_memory | sf_keep;
static_assert(buildid_section_flags == 0x10402b && stub_section_flags == 0x20411b);

bool read_with_just_symbols(const tav_file* f) {
  const auto* stmt = static_cast<const input_file_stmt*>(f->client_data);
  return stmt != nullptr && (stmt->flags & input_just_syms) != 0;
}

// The input that holds the notes the emulation adds: the first ELF object
// in link order that has sections, is no shared library and is linked in
// full. Notes in a shared library or a symbols-only input would not reach
// the output.
tav_file* note_holder() {
  for (tav_file* f = link_ctx.input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot)) {
    if (mips_emu_is_elf(f) && f->first_section != nullptr && (f->file_flags & ff_dynamic) == 0 &&
        !read_with_just_symbols(f))
      return f;
  }
  return nullptr;
}

void drop_buildid_style() {
  std::free(mips_emu.buildid_style);
  mips_emu.buildid_style = nullptr;
}

// Bytes of the note inside its output section's buffer when that section
// keeps its whole contents in memory, else the note's own buffer, which
// lives as long as the input that holds the note. None when memory runs out.
uint8_t* note_bytes(tav_sect* note) {
  const elf_section_header* out = mips_emu_elf_header(note->out_section);
  if (out != nullptr && out->contents != nullptr) return out->contents + note->out_offset;
  if (note->mem_contents == nullptr)
    note->mem_contents = static_cast<uint8_t*>(tav_file_alloc(note->holder_file, note->byte_size));
  return note->mem_contents;
}

// The statement list that holds the input-section statement of `target`
// (the first input-section statement when it is none), searched below
// `list`: the link before that statement, or none.
script_stmt** stub_insertion_point(stmt_list* list, const tav_sect* target) {
  for (script_stmt** link = &list->head; *link != nullptr; link = &(*link)->next) {
    script_stmt* s = *link;
    stmt_list* children = nullptr;
    switch (s->kind) {
      case STMT_OUT_SECTION: children = &stmt_as<out_sect_stmt>(s)->children; break;
      case STMT_GROUP: children = &stmt_as<group_stmt>(s)->children; break;
      case STMT_WILD: children = &stmt_as<wild_stmt>(s)->children; break;
      case STMT_CONSTRUCTORS: children = &constructor_list; break;
      case STMT_INPUT_SECTION:
        if (target == nullptr || stmt_as<input_section_stmt>(s)->section == target) return link;
        break;
      case STMT_ASSIGN:
      case STMT_INPUT_FILE:
      case STMT_SET_ADDRESS:
      case STMT_OBJECT_SYMBOLS:
      case STMT_FILL:
      case STMT_DATA:
      case STMT_RELOC:
      case STMT_TARGET:
      case STMT_OUTPUT:
      case STMT_PADDING: break;
      default: report_internal_error("zek/eelf32elmip", 200);
    }
    if (children != nullptr) {
      if (script_stmt** found = stub_insertion_point(children, target)) return found;
    }
  }
  return nullptr;
}

// The "linker stubs" input, made and entered into the link on first use.
tav_file* stub_file() {
  if (mips_emu.stub_file != nullptr) return mips_emu.stub_file;
  tav_file* output = link_ctx.output_file;
  input_file_stmt* stmt = lang_queue_input_file(stub_file_name, INPUT_FAKE, nullptr);
  tav_file* file = tav_new_detached_object(stub_file_name, output);
  if (file == nullptr ||
      !file->target->select_machine(file, tav_file_arch_code(output), tav_file_machine(output)))
    report_error(zek_tr("%F%P: can not create TAV: %E\n"));
  file->file_flags |= ff_linker_created;
  stmt->file = file;
  lang_enter_input_into_link(stmt);
  mips_emu.stub_file_stmt = stmt;
  mips_emu.stub_file = file;
  return file;
}

tav_sect* stub_section_failed() {
  report_error(zek_tr("%X%P: can not make stub section: %E\n"));
  return nullptr;
}

}  // namespace

void mips_emu_make_buildid_note() {
  if (mips_emu.buildid_style == nullptr) return;
  tav_file* holder = note_holder();
  if (holder == nullptr) {
    drop_buildid_style();
    return;
  }
  uint64_t size = buildid_note_size(mips_emu.buildid_style);
  uint64_t total;
  if (size == 0 || __builtin_add_overflow(size, note_header_size, &total)) {
    report_error(zek_tr("%P: warning: unrecognized --build-id style ignored\n"));
    drop_buildid_style();
    return;
  }
  elf_file_data* output_data = tav_elf_file_data(link_ctx.output_file);
  tav_sect* note = tav_create_section_flagged(holder, buildid_section_name, buildid_section_flags);
  elf_section_header* header = note != nullptr ? mips_emu_elf_header(note) : nullptr;
  if (header == nullptr || output_data == nullptr || output_data->output_data == nullptr) {
    report_error(
        zek_tr("%P: warning: cannot create .note.kiv.build-id section, --build-id ignored\n"));
    drop_buildid_style();
    return;
  }
  note->sect_align_power = 2;
  header->sh_type = SHT_NOTE;
  note->byte_size = total;
  elf_output_data* out = output_data->output_data;
  out->after_write_hook = mips_emu_write_buildid;
  out->build_id_style = mips_emu.buildid_style;
  out->build_id_section = note;
}

bool mips_emu_write_buildid(tav_file* output) {
  const elf_file_data* data = tav_elf_file_data(output);
  tav_sect* note = data != nullptr && data->output_data != nullptr
                       ? data->output_data->build_id_section
                       : nullptr;
  if (note == nullptr || note->out_section == nullptr || note->out_section == tav_abs_section) {
    report_error(zek_tr("%P: warning: .note.kiv.build-id section discarded, --build-id ignored\n"));
    return true;
  }
  uint8_t* bytes = note_bytes(note);
  if (bytes == nullptr) return false;
  const target_vector* target = output->target;
  uint64_t id_size = note->byte_size - note_header_size;
  target->hdr_write_32(4, bytes);
  target->hdr_write_32(id_size, bytes + 4);
  target->hdr_write_32(note_type_build_id, bytes + 8);
  std::memcpy(bytes + 12, "KIV", 4);
  const elf_backend_hooks* backend = tav_elf_file_backend(output);
  if (!buildid_fill_note(output, data->output_data->build_id_style,
                         backend->class_sizes->digest_contents, bytes + note_header_size,
                         id_size))
    return false;
  uint64_t position = note->out_section->file_offset + note->out_offset;
  if (position > static_cast<uint64_t>(INT64_MAX) ||
      tav_file_seek(output, static_cast<int64_t>(position), SEEK_SET) != 0)
    return false;
  return tav_file_write(bytes, note->byte_size, output) == static_cast<int64_t>(note->byte_size);
}

void mips_emu_make_stack_note() {
  bool exec = link_ctx.execstack != 0;
  bool noexec = link_ctx.noexecstack != 0;
  if (exec == noexec) return;
  tav_file* holder = note_holder();
  if (holder == nullptr) return;
  tav_create_section_flagged(holder, stack_note_name, sf_read_only | (exec ? sf_code : 0));
}

void mips_emu_take_warning_sections() {
  for (input_file_stmt* stmt = input_stmt_list; stmt != nullptr; stmt = stmt->next_input) {
    tav_file* file = stmt->file;
    if (file == nullptr || (stmt->flags & input_just_syms) != 0) continue;
    tav_sect* s = tav_find_section_named(file, warning_section_name);
    if (s == nullptr) continue;
    uint64_t size = s->byte_size;
    // The text and its terminating NUL must fit in memory and the section
    // in its file.
    if (size >= SIZE_MAX || size > tav_file_content_size(file)) {
      tav_set_error(tav_err_truncated);
      report_error(zek_tr("%F%P: %pB: can't read contents of section .kiv.warning: %E\n"), file);
    }
    auto* text = static_cast<char*>(checked_malloc(static_cast<size_t>(size) + 1));
    if (!tav_read_section_bytes(file, s, text, 0, size))
      report_error(zek_tr("%F%P: %pB: can't read contents of section .kiv.warning: %E\n"), file);
    text[size] = '\0';
    link_ctx.notify_ops->warning_symbol_hit(&link_ctx, text, nullptr, file, nullptr, 0);
    std::free(text);
    if (s->out_section != nullptr && s->out_section->orig_size >= size)
      s->out_section->orig_size -= size;
    s->sect_flags |= sf_exclude | sf_keep;
    s->byte_size = 0;
  }
}

tav_sect* mips_emu_make_stub_section(const char* name, tav_sect* input, tav_sect* output_section) {
  if (output_section == tav_abs_section) return nullptr;
  tav_file* file = stub_file();
  tav_sect* stub = tav_always_create_section_flagged(file, name, stub_section_flags);
  if (stub == nullptr) return stub_section_failed();
  // A section or output section the layout does not hold is the caller's
  // bad value: no library call failed to say so.
  out_sect_stmt* os = output_section != nullptr ? lang_stmt_of_out_section(output_section) : nullptr;
  script_stmt** before = os != nullptr ? stub_insertion_point(&os->children, input) : nullptr;
  if (before == nullptr) {
    tav_set_error(tav_err_bad_input_value);
    return stub_section_failed();
  }
  stmt_list added;
  stmt_list_reset(&added);
  lang_attach_input_section(&added, stub, nullptr, os);
  if (added.head == nullptr) {
    tav_set_error(tav_err_bad_input_value);
    return stub_section_failed();
  }
  *added.tail = *before;
  *before = added.head;
  return stub;
}
