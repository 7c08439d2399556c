/*
 * Turns the notes of a core file into fields of its core record and into pseudo-sections that
 * cover the note's bytes in the file. Control enters at _tav_elf_core_note, which picks a handler
 * by the owner's name; the handler switches on the note's type and checks the descriptor's size
 * before it reads fixed offsets. Notes build on each other through the core record and the current
 * QNX thread, so they must be handed over in file order. Types that a handler does not know are
 * passed over with success, while false stands for a malformed note or a failed allocation or
 * section.
 */
#include "tav/elf/elf_core_notes.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <span>

#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/base/file_alloc.h"
#include "tav/base/targets.h"

namespace {

// Null until _tav_elf_make_core_object has run; the handlers write through it without a test.
elf_core_record* core_of(tav_file* file) { return elf_tdata(file)->core_record; }

bool is_64(tav_file* file) { return elf_tdata(file)->ehdr.e_ident[EI_CLASS] == ELFCLASS64; }

// Tables of whole-process data (auxiliary vectors) are aligned to a word.
uint32_t word_align_power(tav_file* file) { return 1 + tav_file_address_bits(file) / 32; }

// Descriptor words; the caller has checked that they lie inside it.
uint32_t word32(tav_file* file, const elf_note* note, uint64_t offset) {
  // The read goes through the file's target, so the core's byte order applies and not the host's.
  return static_cast<uint32_t>(file->target->data_read_u32(note->desc + offset));
}
int32_t int32(tav_file* file, const elf_note* note, uint64_t offset) {
  return static_cast<int32_t>(word32(file, note, offset));
}

// The size is compared first, so memcmp does not run past a name shorter than the prefix.
bool owner_begins(const elf_note* note, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return note->name_size >= length && std::memcmp(note->name, prefix, length) == 0;
}

// The NUL counts as part of the name: "LINUX" matches only a name_size of 6 that ends in NUL, not
// 5 bare letters.
bool owner_is(const elf_note* note, const char* owner) {
  const size_t size = std::strlen(owner) + 1;
  return note->name_size == size && std::memcmp(note->name, owner, size) == 0;
}

// The thread pseudo-section of the whole descriptor.
bool thread_section(tav_file* file, const char* name, const elf_note* note) {
  return _tav_elf_thread_reg_section(file, name, note->desc_size, note->desc_pos);
}

bool process_section(tav_file* file, const char* name, const elf_note* note,
                     uint32_t align_power) {
  return _tav_elf_core_section(file, name, note->desc_size, note->desc_pos, align_power) !=
         nullptr;
}

// printf into the file's arena.
template <typename... Args>
char* arena_format(tav_file* file, const char* format, Args... args) {
  // The first pass only measures, and its result leaves out the NUL: ".reg/42" gives 7, so 8 bytes
  // are taken. Callers must test for null and must not free the text, which belongs to the arena.
  const int length = std::snprintf(nullptr, 0, format, args...);
  auto* text = static_cast<char*>(tav_file_alloc(file, static_cast<uint64_t>(length) + 1));
  if (text != nullptr) std::snprintf(text, static_cast<size_t>(length) + 1, format, args...);
  return text;
}

// ---------------------------------------------------------------------------
// Notes of any owner, and of Linux.

struct named_note {
  uint32_t type;
  // When set, the row counts only for the exact owner "LINUX".
  bool linux_only;
  const char* name;
};

// The search stops at the first row with the note's type, so a second row for the same type would
// have no effect.
constexpr named_note generic_named_notes[] = {
    {2, false, ".reg2"},
    {0x100, true, ".reg-ppc-vmx"},
    {0x102, true, ".reg-ppc-vsx"},
    {0x202, true, ".reg-xstate"},
    {0x300, true, ".reg-s390-high-gprs"},
    {0x301, true, ".reg-s390-timer"},
    {0x302, true, ".reg-s390-todcmp"},
    {0x303, true, ".reg-s390-todpreg"},
    {0x304, true, ".reg-s390-ctrs"},
    {0x305, true, ".reg-s390-prefix"},
    {0x306, true, ".reg-s390-last-break"},
    {0x307, true, ".reg-s390-system-call"},
    {0x308, true, ".reg-s390-tdb"},
    {0x309, true, ".reg-s390-vxrs-low"},
    {0x30a, true, ".reg-s390-vxrs-high"},
    {0x30b, true, ".reg-s390-gs-cb"},
    {0x30c, true, ".reg-s390-gs-bc"},
    {0x400, true, ".reg-arm-vfp"},
    {0x401, true, ".reg-aarch-tls"},
    {0x402, true, ".reg-aarch-hw-break"},
    {0x403, true, ".reg-aarch-hw-watch"},
    {0x46494c45, false, ".note.linuxcore.file"},
    {0x46e62b7f, true, ".reg-xfp"},
    {0x53494749, false, ".note.linuxcore.siginfo"},
};

constexpr uint32_t nt_prstatus = 1;
constexpr uint32_t nt_prpsinfo = 3;
constexpr uint32_t nt_auxv = 6;
constexpr uint32_t nt_psinfo = 13;
constexpr uint32_t nt_win32pstatus = 18;

// Process status, threads and modules of a core written on another host.
bool win32_status_note(tav_file* file, const elf_note* note) {
  // 728 is 12 + 716: a thread's registers start at offset 12, so this least size keeps them inside
  // the descriptor.
  constexpr uint32_t least_size = 728;
  constexpr uint64_t thread_regs_size = 716;
  // A short note or one of another owner is ignored, not treated as an error.
  if (note->desc_size < least_size || !owner_begins(note, "win32")) return true;
  elf_core_record* core = core_of(file);
  switch (word32(file, note, 0)) {
    case 1:
      core->pid = int32(file, note, 8);
      core->signal = int32(file, note, 12);
      return true;
    case 2: {
      const uint32_t thread = word32(file, note, 8);
      char* name = arena_format(file, ".reg/%" PRIu32, thread);
      if (name == nullptr) return false;
      tav_sect* regs = _tav_elf_core_section(file, name, thread_regs_size, note->desc_pos + 12, 2);
      if (regs == nullptr) return false;
      return thread == 0 || _tav_elf_core_alias_section(file, ".reg", regs);
    }
    case 3: {
      // The name carries the word at 4 as eight hex digits, so 0x400000 gives ".module/00400000";
      // thread names above use decimal.
      char* name = arena_format(file, ".module/%08" PRIx32, word32(file, note, 4));
      return name != nullptr && process_section(file, name, note, 2);
    }
    default:
      return true;
  }
}

}  // namespace

// The types in the switch are settled first, whatever the owner; the rest go through the table,
// where the owner can matter.
bool _tav_elf_generic_core_note(tav_file* file, elf_note* note) {
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  switch (note->type) {
    case nt_prstatus:
      // What the back end makes of it does not decide whether the core reads.
      if (backend->read_status_note != nullptr) backend->read_status_note(file, note);
      return true;
    // Both process-information types go to the same hook, and its result is dropped as for the
    // status note.
    case nt_prpsinfo:
    case nt_psinfo:
      if (backend->read_process_note != nullptr) backend->read_process_note(file, note);
      return true;
    case nt_auxv:
      // The alignment is a power of two: 32 address bits give 1 + 1 = 2, so 4 bytes, and 64 bits
      // give 3, so 8 bytes.
      return process_section(file, ".auxv", note, word_align_power(file));
    case nt_win32pstatus:
      return win32_status_note(file, note);
    default:
      break;
  }
  const bool from_linux = owner_is(note, "LINUX");
  for (const named_note& row : generic_named_notes) {
    if (row.type != note->type) continue;
    // Type 0x202 from an owner other than "LINUX" makes no section, yet the core still reads; type
    // 2 makes ".reg2" for any owner that reaches this handler.
    if (row.linux_only && !from_linux) return true;
    return thread_section(file, row.name, note);
  }
  return true;
}

// ---------------------------------------------------------------------------
// FreeBSD.

namespace {

// Offsets of the status and process-information records by class.
struct freebsd_layout {
  // Equal to regs_at in both layouts, so a note that passes this check holds every fixed field but
  // perhaps no registers.
  uint64_t status_size;
  uint64_t regs_size_at;
  uint64_t signal_at;
  uint64_t thread_at;
  uint64_t regs_at;
  uint64_t psinfo_size;
  uint64_t program_at;
  uint64_t command_at;
  // The least descriptor size that includes the pid: pid_at + 4.
  uint64_t pid_size;
  uint64_t pid_at;
};

// The text fields adjoin: 8 + 17 = 25 for the 32-bit command and 16 + 17 = 33 for the 64-bit one.
// A 32-bit record may stop at 108, before the pid; the 64-bit minimum of 120 already includes it.
constexpr freebsd_layout freebsd32 = {28, 8, 20, 24, 28, 108, 8, 25, 112, 108};
constexpr freebsd_layout freebsd64 = {48, 16, 36, 40, 48, 120, 16, 33, 120, 116};

bool freebsd_status(tav_file* file, elf_note* note) {
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  // The back end goes first, and only its success ends the work; if it declines, the common
  // layouts below are tried.
  if (backend->read_freebsd_status_note != nullptr && backend->read_freebsd_status_note(file, note))
    return true;
  const bool wide = is_64(file);
  const freebsd_layout& at = wide ? freebsd64 : freebsd32;
  // The first word must be 1, and any other value fails the note. The size test comes first so
  // that the word is there to read.
  if (note->desc_size < at.status_size || word32(file, note, 0) != 1) return false;
  const uint64_t regs_size = wide ? file->target->data_read_u64(note->desc + at.regs_size_at)
                                  : word32(file, note, at.regs_size_at);
  elf_core_record* core = core_of(file);
  // The first nonzero signal is kept when later threads bring their own, while lwpid follows each
  // note. Both are set before the register section is made, so the record already names this
  // thread by then.
  if (core->signal == 0) core->signal = int32(file, note, at.signal_at);
  core->lwpid = int32(file, note, at.thread_at);
  // The subtraction cannot wrap, because desc_size is at least status_size, which equals regs_at.
  // Adding regs_at to a huge 64-bit regs_size could wrap and pass. With a 64-bit descriptor of 248
  // bytes, 200 bytes of registers fit and 201 fail.
  if (regs_size > note->desc_size - at.regs_at) return false;
  return _tav_elf_thread_reg_section(file, ".reg", regs_size, note->desc_pos + at.regs_at);
}

bool freebsd_process_info(tav_file* file, const elf_note* note) {
  const freebsd_layout& at = is_64(file) ? freebsd64 : freebsd32;
  if (note->desc_size < at.psinfo_size || word32(file, note, 0) != 1) return false;
  elf_core_record* core = core_of(file);
  core->program = _tav_elf_note_text(file, note->desc + at.program_at, 17);
  core->command = _tav_elf_note_text(file, note->desc + at.command_at, 81);
  if (core->program == nullptr || core->command == nullptr) return false;
  // A 32-bit note of 108 bytes leaves the pid as it was; one of 112 sets it.
  if (note->desc_size >= at.pid_size) core->pid = int32(file, note, at.pid_at);
  return true;
}

}  // namespace

bool _tav_elf_freebsd_core_note(tav_file* file, elf_note* note) {
  // The dispatch compared only the first 7 bytes, so longer owner names arrive here too. Types 7
  // and 0x202 make a section only when the size is exactly 8 and are otherwise skipped with
  // success.
  const bool full_owner = note->name_size == 8;  // "FreeBSD" and its NUL
  switch (note->type) {
    case 1:
      return freebsd_status(file, note);
    case 2:
      return thread_section(file, ".reg2", note);
    case 3:
      return freebsd_process_info(file, note);
    case 7:
      return !full_owner || thread_section(file, ".thrmisc", note);
    case 8:
      return thread_section(file, ".note.freebsdcore.proc", note);
    case 9:
      return thread_section(file, ".note.freebsdcore.files", note);
    case 10:
      return thread_section(file, ".note.freebsdcore.vmmap", note);
    case 16:
      // The vector follows a word that gives the size of its entries.
      if (note->desc_size < 4) return false;
      // The check above keeps desc_size - 4 from wrapping; a descriptor of exactly 4 bytes gives
      // an empty vector.
      return _tav_elf_core_section(file, ".auxv", note->desc_size - 4, note->desc_pos + 4,
                                   word_align_power(file)) != nullptr;
    case 17:
      return thread_section(file, ".note.freebsdcore.lwpinfo", note);
    case 0x202:
      return !full_owner || thread_section(file, ".reg-xstate", note);
    case 0x400:
      return thread_section(file, ".reg-arm-vfp", note);
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------
// NetBSD.

bool _tav_elf_netbsd_core_note(tav_file* file, elf_note* note) {
  elf_core_record* core = core_of(file);
  // "NetBSD-CORE@LWP": the note belongs to that thread.
  const char* name_end = note->name + note->name_size;
  const char* at = static_cast<const char*>(std::memchr(note->name, '@', note->name_size));
  // Without an '@' the lwpid of an earlier note stays in force.
  if (at != nullptr) {
    uint32_t thread = 0;
    // The scan stops at the first byte that is not a digit or at the name's end, so no NUL is
    // needed: "NetBSD-CORE@12" gives 12, and an '@' with no digits gives 0. The sum is unsigned,
    // so a long run of digits wraps instead of overflowing a signed value.
    for (const char* p = at + 1; p < name_end && *p >= '0' && *p <= '9'; ++p)
      thread = thread * 10 + static_cast<uint32_t>(*p - '0');
    core->lwpid = static_cast<int32_t>(thread);
  }
  if (note->type == 1) {
    // Covers the furthest field read below, the command at 124 with its 31 bytes, which ends at
    // 155.
    if (note->desc_size < 156) return false;
    core->signal = int32(file, note, 8);
    core->pid = int32(file, note, 80);
    core->command = _tav_elf_note_text(file, note->desc + 124, 31);
    if (core->command == nullptr) return false;
    return thread_section(file, ".note.netbsdcore.procinfo", note);
  }
  // Types below 32 other than 1 are accepted without a section; from 32 up the meaning depends on
  // the machine.
  if (note->type < 32) return true;
  // Machines whose register notes start at 32, the others at 33.
  const uint32_t arch = tav_file_arch_code(file);
  // The || binds tighter than ?:, so either code selects 32. Registers are then types 32 and 34,
  // on other machines 33 and 35, and type 32 on those is passed over.
  const uint32_t first = arch == 5 || arch == 32 ? 32 : 33;
  if (note->type == first) return thread_section(file, ".reg", note);
  if (note->type == first + 2) return thread_section(file, ".reg2", note);
  return true;
}

// ---------------------------------------------------------------------------
// OpenBSD.

bool _tav_elf_openbsd_core_note(tav_file* file, elf_note* note) {
  switch (note->type) {
    case 10: {
      // The command is the furthest field: 72 + 31 = 103, inside the 104 bytes required.
      if (note->desc_size < 104) return false;
      elf_core_record* core = core_of(file);
      core->signal = int32(file, note, 8);
      core->pid = int32(file, note, 32);
      core->command = _tav_elf_note_text(file, note->desc + 72, 31);
      return core->command != nullptr;
    }
    case 11:
      return process_section(file, ".auxv", note, word_align_power(file));
    case 20:
      return thread_section(file, ".reg", note);
    case 21:
      return thread_section(file, ".reg2", note);
    case 22:
      return thread_section(file, ".reg-xfp", note);
    case 23:
      return process_section(file, ".wcookie", note, word_align_power(file));
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------
// QNX.

namespace {

// The thread of the last status note; register notes that follow are its.
int32_t current_qnx_thread = 1;

bool qnx_status(tav_file* file, const elf_note* note) {
  // 16 bytes just cover the last field read, the 2-byte signal at offset 14.
  if (note->desc_size < 16) return false;
  elf_core_record* core = core_of(file);
  core->pid = int32(file, note, 0);
  const int32_t thread = int32(file, note, 4);
  // Register notes do not name their thread, so this must be set before they arrive.
  current_qnx_thread = thread;
  const int64_t signal = file->target->data_read_s16(note->desc + 14);
  // Only a positive signal is recorded, and its thread becomes the record's; otherwise both keep
  // what an earlier status note gave.
  if (signal > 0) {
    core->signal = static_cast<int32_t>(signal);
    core->lwpid = thread;
  }
  // This bit makes the thread the record's even when it has no signal.
  if ((word32(file, note, 8) & 0x80) != 0) core->lwpid = thread;
  char* name = arena_format(file, ".qnx_core_status/%" PRId32, thread);
  if (name == nullptr) return false;
  tav_sect* status = _tav_elf_core_section(file, name, note->desc_size, note->desc_pos, 2);
  return status != nullptr && _tav_elf_core_alias_section(file, ".qnx_core_status", status);
}

bool qnx_thread_regs(tav_file* file, const char* base, const elf_note* note) {
  char* name = arena_format(file, "%s/%" PRId32, base, current_qnx_thread);
  if (name == nullptr) return false;
  tav_sect* regs = _tav_elf_core_section(file, name, note->desc_size, note->desc_pos, 2);
  if (regs == nullptr) return false;
  // The plain name is offered only for the thread that the status notes put in lwpid. After a
  // status note for thread 3 with a signal, type 9 makes ".reg/3" and offers ".reg"; a later
  // thread 4 with neither signal nor flag gets only ".reg/4".
  return current_qnx_thread != core_of(file)->lwpid ||
         _tav_elf_core_alias_section(file, base, regs);
}

}  // namespace

bool _tav_elf_qnx_core_note(tav_file* file, elf_note* note) {
  switch (note->type) {
    case 7:
      return thread_section(file, ".qnx_core_info", note);
    case 8:
      return qnx_status(file, note);
    case 9:
      return qnx_thread_regs(file, ".reg", note);
    case 10:
      return qnx_thread_regs(file, ".reg2", note);
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------
// SPU contexts: a section named by the owner itself.

bool _tav_elf_spu_core_note(tav_file* file, elf_note* note) {
  // name_size must be at least 1, or the index of the last byte below wraps; the dispatch table
  // ensures at least 4.
  auto* name = static_cast<char*>(tav_file_alloc(file, note->name_size));
  if (name == nullptr) return false;
  std::memcpy(name, note->name, note->name_size);
  // The last byte is overwritten whatever it held: a name stored with its NUL stays whole, one
  // without loses its last character.
  name[note->name_size - 1] = '\0';
  return process_section(file, name, note, 1);
}

// ---------------------------------------------------------------------------
// Dispatch by owner, most specific first.

namespace {

struct note_owner_row {
  const char* owner;
  // Leaves out the NUL, so the match is on a prefix and names with a suffix, such as
  // "NetBSD-CORE@12", also reach their handler.
  uint32_t length;
  bool (*handler)(tav_file* file, elf_note* note);
};

// Searched from the last row to the first. The row of length 0 matches every name, so it must stay
// first; anything placed before it would never be reached.
constexpr note_owner_row note_owner_table[] = {
    {"", 0, _tav_elf_generic_core_note},
    {"FreeBSD", 7, _tav_elf_freebsd_core_note},
    {"NetBSD-CORE", 11, _tav_elf_netbsd_core_note},
    {"OpenBSD", 7, _tav_elf_openbsd_core_note},
    {"QNX", 3, _tav_elf_qnx_core_note},
    {"SPU/", 4, _tav_elf_spu_core_note},
};

}  // namespace

bool _tav_elf_core_note(tav_file* file, elf_note* note) {
  // The test comes before the decrement, so the unsigned index runs from 5 down to 0 and the loop
  // ends without using a wrapped value.
  for (size_t row = std::size(note_owner_table); row-- > 0;) {
    const note_owner_row& owner = note_owner_table[row];
    if (note->name_size >= owner.length && std::memcmp(note->name, owner.owner, owner.length) == 0)
      return owner.handler(file, note);
  }
  return true;  // row 0 matches every note
}
