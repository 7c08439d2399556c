/*
 * Reads the status and process notes of MIPS core files into the file's core record, and builds
 * the status note for a core being written. One set of routines serves both classes: the exported
 * functions differ in the layout table they pass, which gives descriptor sizes and field offsets.
 * Readers compare the descriptor size with the table before touching a field, so the offsets stay
 * within the note. Registers are not copied on reading but exposed as a section over their place
 * in the file.
 */
#include "tav/mips/mips_core_notes.h"

#include <cstring>
#include <vector>

#include "tav/elf/elf_file_data.h"
#include "tav/base/targets.h"

namespace {

// Where the fields lie in the descriptors of one class.
struct core_layout {
  uint32_t status_size;
  uint64_t thread_at;
  uint64_t regs_at;
  uint64_t regs_size;
  uint32_t psinfo_size;
  uint64_t pid_at;
  uint64_t program_at;
  uint64_t command_at;
};

// The same in both classes, as the fields before it do not change width with the class.
constexpr uint64_t signal_at = 12;
constexpr uint64_t program_size = 16;
constexpr uint64_t command_size = 80;

// The offsets can be checked against the sizes: 45 registers of 4 bytes make 180, and 72 + 180 =
// 252 fits in 256. In the process note the program name ends at 32 + 16 = 48, where the command
// starts, and 48 + 80 = 128 is the whole descriptor.
constexpr core_layout layout32 = {256, 24, 72, 180, 128, 16, 32, 48};
// Likewise 45 registers of 8 bytes make 360, 112 + 360 = 472 fits in 480, and 56 + 80 = 136.
constexpr core_layout layout64 = {480, 32, 112, 360, 136, 24, 40, 56};

constexpr int nt_prstatus = 1;
constexpr int nt_prpsinfo = 3;

bool read_prstatus(tav_file* core, const elf_note* note, const core_layout& at) {
  if (note->desc_size != at.status_size) return false;
  elf_core_record* record = elf_tdata(core)->core_record;
  record->signal = static_cast<int32_t>(core->target->data_read_u16(note->desc + signal_at));
  record->lwpid = static_cast<int32_t>(core->target->data_read_u32(note->desc + at.thread_at));
  // Takes a file position, not a pointer: for a 32-bit descriptor at 1000, the registers start at
  // 1072.
  return _tav_elf_thread_reg_section(core, ".reg", at.regs_size, note->desc_pos + at.regs_at);
}

bool read_psinfo(tav_file* core, const elf_note* note, const core_layout& at) {
  if (note->desc_size != at.psinfo_size) return false;
  elf_core_record* record = elf_tdata(core)->core_record;
  record->pid = static_cast<int32_t>(core->target->data_read_u32(note->desc + at.pid_at));
  record->program = _tav_elf_note_text(core, note->desc + at.program_at, program_size);
  char* command = _tav_elf_note_text(core, note->desc + at.command_at, command_size);
  record->command = command;
  // Writers of the note leave one blank after the last argument.
  if (command != nullptr) {
    const size_t length = std::strlen(command);
    // The length test keeps an empty command from indexing before its start. Just one blank is
    // removed.
    if (length > 0 && command[length - 1] == ' ') command[length - 1] = '\0';
  }
  return true;
}

// `registers` must hold `regs_size` bytes in target form, as they are copied unconverted.
char* make_core_note(tav_file* file, char* buffer, int* size, int note_type, int thread_id,
                     int signal, const void* registers, const core_layout& at) {
  if (note_type == nt_prpsinfo) {
    _tav_report_assertion("tav/mips/mips_core_notes", __LINE__);
    return nullptr;
  }
  if (note_type != nt_prstatus) return nullptr;
  // Zero filling gives the fields not set below a defined value.
  std::vector<uint8_t> desc(at.status_size, 0);
  file->target->data_write_32(static_cast<uint32_t>(thread_id), desc.data() + at.thread_at);
  file->target->data_write_16(static_cast<uint16_t>(signal), desc.data() + signal_at);
  std::memcpy(desc.data() + at.regs_at, registers, at.regs_size);
  return tav_elf_append_note(file, buffer, size, "CORE", nt_prstatus, desc.data(),
                             static_cast<int>(desc.size()));
}

}  // namespace

bool mips_elf32_read_prstatus_note(tav_file* core, elf_note* note) {
  return read_prstatus(core, note, layout32);
}
bool mips_elf64_read_prstatus_note(tav_file* core, elf_note* note) {
  return read_prstatus(core, note, layout64);
}
bool mips_elf32_read_psinfo_note(tav_file* core, elf_note* note) {
  return read_psinfo(core, note, layout32);
}
bool mips_elf64_read_psinfo_note(tav_file* core, elf_note* note) {
  return read_psinfo(core, note, layout64);
}

char* mips_elf32_make_core_note(tav_file* file, char* buffer, int* size, int note_type,
                                int thread_id, int signal, const void* registers) {
  return make_core_note(file, buffer, size, note_type, thread_id, signal, registers, layout32);
}
char* mips_elf64_make_core_note(tav_file* file, char* buffer, int* size, int note_type,
                                int thread_id, int signal, const void* registers) {
  return make_core_note(file, buffer, size, note_type, thread_id, signal, registers, layout64);
}
