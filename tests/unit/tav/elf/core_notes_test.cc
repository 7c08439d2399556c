// Notes of core files: the process state they give the core record and the
// pseudo-sections they make, owner by owner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tav/arch/archures.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_notes.h"
#include "tav/section/section.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/elf/note_fixture.h"
#include "tav/elflink/elf_generic_records.h"

namespace {

// Sections store absolute file offsets, so every expected place below is this base plus an offset
// within the buffer. A parser that dropped the base would be off by 0x1000.
constexpr uint64_t notes_at = 0x1000;  // file position of the note buffer

// The alignment has to be the one the buffer was built with, since it decides where each
// descriptor starts.
bool parse(const elf_memory_file& file, const note_bytes& notes, uint64_t align = 4) {
  return _tav_elf_parse_notes(file.get(), notes.data(), notes.size(), notes_at, align);
}

// Comparing the three values as one object makes a mismatch in any of them fail, and the failure
// shows all three.
struct placed {
  uint64_t size;
  uint64_t offset;
  uint32_t align_power;
  bool operator==(const placed&) const = default;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside the type
// it prints.
void PrintTo(const placed& p, std::ostream* os) {
  *os << "{size " << p.size << ", offset " << p.offset << ", power " << p.align_power << "}";
}

// A core whose only note has this descriptor does not read.
void expect_refused(const char* target, const char* owner, uint32_t type, const std::string& desc) {
  // A fresh file for each refusal keeps state left by an earlier parse out of the result, and the
  // buffer takes its byte order from the target.
  elf_memory_file file(target, tav_kind_core);
  note_bytes b(file.big());
  b.add(owner, type, desc);
  EXPECT_FALSE(parse(file, b)) << owner << " " << type << " " << desc.size();
}

// A missing section gives all ones in each field, which no expected place uses, so the comparison
// fails with readable values instead of following a null pointer. When several sections share a
// name, the caller gets the one that the lookup finds first.
placed where(tav_file* file, const char* name) {
  tav_sect* s = tav_find_section_named(file, name);
  if (s == nullptr) return {~uint64_t{0}, ~uint64_t{0}, ~0u};
  return {s->byte_size, s->file_offset, s->sect_align_power};
}

// ---------------------------------------------------------------------------
// Notes of any owner.

struct named_case {
  // An empty section list means that the note is accepted but makes nothing. Otherwise the list
  // holds the section named for the thread and then its plain alias, in the order of creation.
  const char* owner;
  uint32_t type;
  const char* sections;  // what the note makes in a core of process 42
};

void PrintTo(const named_case& c, std::ostream* os) { *os << c.owner << " " << c.type; }

class GenericCoreNotes : public ::testing::TestWithParam<named_case> {};

// The core has a process id but no thread id, so the process id 42 ends up in the section names.
TEST_P(GenericCoreNotes, MakeThreadPseudoSections) {
  const named_case& c = GetParam();
  elf_memory_file file("elf32-littlemips", tav_kind_core);
  file.core()->pid = 42;
  note_bytes b(false);
  b.add(c.owner, c.type, "regs");
  ASSERT_TRUE(parse(file, b));
  EXPECT_EQ(section_names(file.get()), c.sections);
  // With no sections there is no first section to follow, so the checks below must not run.
  if (*c.sections == '\0') return;
  // Both the thread's section and the alias cover the descriptor.
  tav_sect* first = file.get()->first_section;
  // The header takes 12 bytes and the owner, with its terminator, is rounded up to 4. "CORE" needs
  // 5 bytes and takes 8, which puts the descriptor at 20; "Any" needs 4 and takes 4, which puts it
  // at 16.
  const uint64_t desc_at = notes_at + 12 + (std::string(c.owner).size() + 4) / 4 * 4;
  EXPECT_EQ(where(file.get(), first->sect_name), (placed{4, desc_at, 2}));
  EXPECT_EQ(where(file.get(), first->next_sect->sect_name), (placed{4, desc_at, 2}));
  EXPECT_EQ(first->sect_flags, sf_has_contents);
}

// Pairs with the same type and different owners show which types depend on the owner: 0x202 makes
// a section for LINUX and none for CORE. The "Any" row shows a type that is accepted without a
// known owner. The last two rows are types that make no section and still do not fail the parse.
INSTANTIATE_TEST_SUITE_P(
    CoreNotes, GenericCoreNotes,
    ::testing::Values(named_case{"CORE", 2, ".reg2/42 .reg2"},
                      named_case{"LINUX", 0x202, ".reg-xstate/42 .reg-xstate"},
                      named_case{"CORE", 0x202, ""},
                      named_case{"LINUX", 0x100, ".reg-ppc-vmx/42 .reg-ppc-vmx"},
                      named_case{"LINUX", 0x30c, ".reg-s390-gs-bc/42 .reg-s390-gs-bc"},
                      named_case{"LINUX", 0x301, ".reg-s390-timer/42 .reg-s390-timer"},
                      named_case{"LINUX", 0x403, ".reg-aarch-hw-watch/42 .reg-aarch-hw-watch"},
                      named_case{"LINUX", 0x46e62b7f, ".reg-xfp/42 .reg-xfp"},
                      named_case{"CORE", 0x46e62b7f, ""},
                      named_case{"CORE", 0x46494c45, ".note.linuxcore.file/42 .note.linuxcore.file"},
                      named_case{"Any", 0x53494749,
                                 ".note.linuxcore.siginfo/42 .note.linuxcore.siginfo"},
                      named_case{"LINUX", 0x30d, ""}, named_case{"CORE", 99, ""}),
    [](const auto& info) {
      return case_name(std::string(info.param.owner) + " " + std::to_string(info.param.type));
    });

// With both ids set, the thread id 7 takes precedence over the process id 42 in the name.
TEST(CoreNotes, ThreadIdNamesTheSectionOncePresent) {
  elf_memory_file file("elf64-big", tav_kind_core);
  file.core()->pid = 42;
  file.core()->lwpid = 7;
  note_bytes b(true);
  b.add("CORE", 2, "fpregs");
  ASSERT_TRUE(parse(file, b));
  EXPECT_EQ(section_names(file.get()), ".reg2/7 .reg2");
}

// Two vectors give two sections of the same name. The place checked is that of the first: its
// descriptor starts at 12 + 8 = 20, while the second would start at 48.
TEST(CoreNotes, AuxiliaryVectorIsAlignedToTheWord) {
  for (const char* target : {"elf32-bigmips", "elf64-littlemips"}) {
    elf_memory_file file(target, tav_kind_core);
    note_bytes b(file.big());
    b.add("CORE", 6, "auxvauxv").add("CORE", 6, "second");
    ASSERT_TRUE(parse(file, b));
    EXPECT_EQ(section_names(file.get()), ".auxv .auxv") << target;  // never an alias
    // The alignment is a power of two: 3 stands for the 8-byte words of a 64-bit file and 2 for
    // the 4-byte words of a 32-bit one.
    const uint32_t power = file.data()->ehdr.e_ident[EI_CLASS] == ELFCLASS64 ? 3 : 2;
    EXPECT_EQ(where(file.get(), ".auxv"), (placed{8, notes_at + 20, power})) << target;
  }
}

// Header and owner are padded together, not the owner alone. For "CORE" they end at 12 + 5 = 17,
// which rounds to 20 or 24 depending on the alignment. For "KIV" they end at 16, which suits both,
// whereas padding the owner alone to 8 would give 20.
TEST(CoreNotes, DescriptorPlaceFollowsTheAlignment) {
  struct {
    const char* owner;
    uint32_t align;
    uint64_t desc_at;
  } cases[] = {{"KIV", 8, 16}, {"KIV", 4, 16}, {"CORE", 8, 24}, {"CORE", 4, 20}};
  for (const auto& c : cases) {
    elf_memory_file file("elf64-bigmips", tav_kind_core);
    note_bytes b(true, c.align);
    b.add(c.owner, 2, "regs");
    ASSERT_TRUE(parse(file, b, c.align));
    EXPECT_EQ(where(file.get(), ".reg2").offset, notes_at + c.desc_at) << c.owner << c.align;
  }
}

// The process-status reader of a back end: the thread id, then the
// registers after it.
bool read_test_status(tav_file* core, elf_note* note) {
  // Without this check the unsigned subtraction below would wrap for a descriptor under 4 bytes,
  // and the read would run past its end.
  if (note->desc_size < 4) return false;
  // The thread id must be stored before the section is made, because the section's name is built
  // from it.
  elf_tdata(core)->core_record->lwpid =
      static_cast<int32_t>(core->target->data_read_u32(note->desc));
  return _tav_elf_thread_reg_section(core, ".reg", note->desc_size - 4, note->desc_pos + 4);
}

// The back-end record is global, so the hook has to be removed even when an ASSERT leaves the test
// early; the destructor does that. It stores null rather than an earlier value, so these objects
// must not be nested.
class status_hook {
 public:
  status_hook() { elf32_generic_backend.read_status_note = read_test_status; }
  ~status_hook() { elf32_generic_backend.read_status_note = nullptr; }
};

TEST(CoreNotes, StatusNotesOfTwoThreadsAliasTheFirst) {
  status_hook hook;
  elf_memory_file file("elf32-little", tav_kind_core);
  note_bytes b(false);
  b.add("CORE", 1, desc_bytes(false, 12).put(0, 4, 11).str());
  b.add("CORE", 1, desc_bytes(false, 8).put(0, 4, 12).str());
  b.add("CORE", 1, "");  // refused by the back end, and still read
  ASSERT_TRUE(parse(file, b));
  EXPECT_EQ(section_names(file.get()), ".reg/11 .reg .reg/12");
  EXPECT_EQ(where(file.get(), ".reg"), where(file.get(), ".reg/11"));
  EXPECT_EQ(where(file.get(), ".reg"), (placed{8, notes_at + 24, 2}));
  EXPECT_EQ(where(file.get(), ".reg/12").size, 4u);
  EXPECT_EQ(file.core()->lwpid, 12);
}

// One byte is too little for a real status, so success here shows that without a hook the
// descriptor is not interpreted. This relies on no other test leaving its reader installed.
TEST(CoreNotes, StatusAndProcessNotesWithoutHooksAreRead) {
  elf_memory_file file("elf32-little", tav_kind_core);
  note_bytes b(false);
  b.add("CORE", 1, "x").add("CORE", 3, "y").add("CORE", 13, "z");
  ASSERT_TRUE(parse(file, b));
  EXPECT_EQ(file.get()->section_total, 0u);
}

// The first word of the descriptor selects its kind: 1 gives the process id and signal, 2 a thread
// and 3 a module. A module's section takes its name from the next word, printed as eight hex
// digits, and covers the whole descriptor.
TEST(CoreNotes, Win32StatusNotes) {
  elf_memory_file file("elf32-little", tav_kind_core);
  // One byte less than this makes a note that is skipped, not one that fails the core; the note of
  // another owner is skipped too.
  constexpr uint64_t size = 728;
  note_bytes b(false);
  b.add("win32", 18, desc_bytes(false, size).put(0, 4, 1).put(8, 4, 300).put(12, 4, 11).str());
  b.add("win32", 18, desc_bytes(false, size).put(0, 4, 2).put(8, 4, 0).str());
  b.add("win32", 18, desc_bytes(false, size).put(0, 4, 2).put(8, 4, 17).str());
  b.add("win32", 18, desc_bytes(false, size).put(0, 4, 3).put(4, 4, 0xbeef).str());
  b.add("win32", 18, desc_bytes(false, size - 1).put(0, 4, 3).str());  // too short
  b.add("other", 18, desc_bytes(false, size).put(0, 4, 3).str());
  ASSERT_TRUE(parse(file, b));
  EXPECT_EQ(file.core()->pid, 300);
  EXPECT_EQ(file.core()->signal, 11);
  // Thread 0 gets no alias; thread 17 does.
  EXPECT_EQ(section_names(file.get()), ".reg/0 .reg/17 .reg .module/0000beef");
  // The first note takes 20 + 728 bytes, and the second descriptor follows its own 20 bytes of
  // header and owner. The registers start 12 bytes into it, which leaves 728 - 12 = 716.
  const uint64_t second_desc = notes_at + 20 + size + 20;
  EXPECT_EQ(where(file.get(), ".reg/0"), (placed{716, second_desc + 12, 2}));
  EXPECT_EQ(where(file.get(), ".module/0000beef").size, size);
}

// ---------------------------------------------------------------------------
// FreeBSD.

struct freebsd_layout {
  // The offsets count from the start of the descriptor. The two sizes are the least that each
  // record may have, and the tests cut one byte off them to get a refusal.
  const char* target;
  uint64_t status_size, regs_size_at, signal_at, thread_at, regs_at;
  uint64_t psinfo_size, program_at, command_at, pid_at;
};

void PrintTo(const freebsd_layout& l, std::ostream* os) { *os << l.target; }

class FreeBsdCoreNotes : public ::testing::TestWithParam<freebsd_layout> {
 protected:
  // Builds a status whose size field claims the given number of register bytes, followed by extra
  // bytes that the field does not count. Cutting the result short therefore leaves a claim larger
  // than the data.
  std::string status(uint64_t regs, uint32_t version = 1, uint64_t extra = 0) const {
    const freebsd_layout& l = GetParam();
    // The 48-byte record is the 64-bit one, and its size field takes 8 bytes instead of 4.
    const bool wide = l.status_size == 48;
    desc_bytes d(big(), l.regs_at + regs + extra);
    d.put(0, 4, version).put(l.regs_size_at, wide ? 8 : 4, regs);
    d.put(l.signal_at, 4, 6).put(l.thread_at, 4, 100101);
    return d.str();
  }
  bool big() const { return std::string(GetParam().target).find("big") != std::string::npos; }
};

// The descriptor has 4 bytes beyond the 16 claimed, so a section size of 16 shows that the length
// comes from the size field and not from the end of the descriptor.
TEST_P(FreeBsdCoreNotes, StatusGivesSignalThreadAndRegisters) {
  const freebsd_layout& l = GetParam();
  elf_memory_file file(l.target, tav_kind_core);
  note_bytes b(big());
  b.add("FreeBSD", 1, status(16, 1, 4));
  ASSERT_TRUE(parse(file, b));
  EXPECT_EQ(file.core()->signal, 6);
  EXPECT_EQ(file.core()->lwpid, 100101);
  EXPECT_EQ(section_names(file.get()), ".reg/100101 .reg");
  EXPECT_EQ(where(file.get(), ".reg"), (placed{16, notes_at + 20 + l.regs_at, 2}));
}

// A signal already in the core record wins: the note carries 6 and the record stays at 11. The
// status has no register bytes at all and is still accepted.
TEST_P(FreeBsdCoreNotes, StatusKeepsAnEarlierSignal) {
  elf_memory_file file(GetParam().target, tav_kind_core);
  file.core()->signal = 11;
  note_bytes b(big());
  b.add("FreeBSD", 1, status(0));
  ASSERT_TRUE(parse(file, b));
  EXPECT_EQ(file.core()->signal, 11);
}

TEST_P(FreeBsdCoreNotes, BadStatusFailsTheCore) {
  const freebsd_layout& l = GetParam();
  const std::string bad[] = {
      status(16, 2),                           // another version
      status(16).substr(0, l.status_size - 1),  // too short for the record
      status(16).substr(0, l.regs_at + 15),     // registers past the descriptor
  };
  for (const std::string& desc : bad) expect_refused(l.target, "FreeBSD", 1, desc);
}

// The process id may lie beyond the smallest record: in the 32-bit layout it is at 108, just after
// the 108 bytes, so the descriptor is made 4 bytes longer.
TEST_P(FreeBsdCoreNotes, ProcessInformation) {
  const freebsd_layout& l = GetParam();
  elf_memory_file file(l.target, tav_kind_core);
  desc_bytes d(big(), l.psinfo_size + 4);
  // The order of the two texts matters. The program name has 24 characters and its field 17, so
  // its last 7 run into the command field, where "prog -x" then overwrites them.
  d.put(0, 4, 1).text(l.program_at, "a-very-long-program-name").text(l.command_at, "prog -x");
  d.put(l.pid_at, 4, 4321);
  note_bytes b(big());
  b.add("FreeBSD", 3, d.str());
  ASSERT_TRUE(parse(file, b));
  EXPECT_STREQ(file.core()->program, "a-very-long-progr");  // at most 17 bytes
  EXPECT_STREQ(file.core()->command, "prog -x");
  EXPECT_EQ(file.core()->pid, 4321);

  expect_refused(l.target, "FreeBSD", 3, d.str().substr(0, l.psinfo_size - 1));
}

// The auxiliary vector follows a 4-byte size word, which the section leaves out: it starts at 20 +
// 4 = 24 and keeps 4 of the 8 bytes. A descriptor of 3 bytes cannot hold that word and is refused.
TEST_P(FreeBsdCoreNotes, OtherNotes) {
  elf_memory_file file(GetParam().target, tav_kind_core);
  file.core()->pid = 9;
  note_bytes b(big());
  b.add("FreeBSD", 16, "sizeauxv");
  b.add("FreeBSD", 7, "misc").add("FreeBSDx", 7, "misc");  // only the exact owner
  b.add("FreeBSD", 0x202, "xsave").add("FreeBSD", 8, "p").add("FreeBSD", 10, "v");
  b.add("FreeBSD", 99, "");
  ASSERT_TRUE(parse(file, b));
  EXPECT_EQ(section_names(file.get()),
            ".auxv .thrmisc/9 .thrmisc .reg-xstate/9 .reg-xstate .note.freebsdcore.proc/9 "
            ".note.freebsdcore.proc .note.freebsdcore.vmmap/9 .note.freebsdcore.vmmap");
  const uint32_t power = tav_file_address_bits(file.get()) == 64 ? 3 : 2;
  EXPECT_EQ(where(file.get(), ".auxv"), (placed{4, notes_at + 24, power}));

  expect_refused(GetParam().target, "FreeBSD", 16, "abc");
}

// The 32-bit and 64-bit rows also differ in byte order, so the two together cover both ways of
// reading the fields.
INSTANTIATE_TEST_SUITE_P(CoreNotes, FreeBsdCoreNotes,
                         ::testing::Values(
                             freebsd_layout{"elf32-littlemips", 28, 8, 20, 24, 28, 108,
                                            8, 25, 108},
                             freebsd_layout{"elf64-bigmips", 48, 16, 36, 40, 48, 120,
                                            16, 33, 116}),
                         [](const auto& info) { return case_name(info.param.target); });

// ---------------------------------------------------------------------------
// NetBSD, OpenBSD, QNX, SPU.

TEST(CoreNotes, NetBsdThreadComesFromTheOwner) {
  elf_memory_file file("elf32-bigmips", tav_kind_core);
  // The register note types depend on the architecture, so it must be set before the parse. Here
  // 33 and 35 give registers, while 32 gives nothing.
  file.get()->machine = tav_arch_by_number(tav_arch_mips, 0);
  file.core()->pid = 5;
  note_bytes b(true);
  desc_bytes info(true, 156);
  info.put(8, 4, 11).put(80, 4, 777).text(124, "netbsd-program-with-a-long-names");
  b.add("NetBSD-CORE", 1, info.str());
  b.add("NetBSD-CORE@7", 33, "gregs").add("NetBSD-CORE@7", 35, "fpregs");
  b.add("NetBSD-CORE@7", 32, "not on this machine").add("NetBSD-CORE", 12, "ignored");
  ASSERT_TRUE(parse(file, b));
  EXPECT_EQ(file.core()->signal, 11);
  EXPECT_EQ(file.core()->pid, 777);
  EXPECT_STREQ(file.core()->command, "netbsd-program-with-a-long-name");  // 31 bytes
  EXPECT_EQ(file.core()->lwpid, 7);
  EXPECT_EQ(section_names(file.get()),
            ".note.netbsdcore.procinfo/777 .note.netbsdcore.procinfo .reg/7 .reg .reg2/7 .reg2");

  expect_refused("elf32-bigmips", "NetBSD-CORE", 1, info.str().substr(0, 155));
}

// The process note makes no section of its own, but it must come first: the register sections take
// their names from its id 31337. The vector and the cookie get no thread suffix and are aligned to
// the 64-bit word.
TEST(CoreNotes, OpenBsdNotes) {
  elf_memory_file file("elf64-littlemips", tav_kind_core);
  desc_bytes info(false, 104);
  info.put(8, 4, 9).put(32, 4, 31337).text(72, "ksh");
  note_bytes b(false);
  b.add("OpenBSD", 10, info.str()).add("OpenBSD", 11, "auxv").add("OpenBSD", 23, "cookie");
  b.add("OpenBSD", 20, "r").add("OpenBSD", 21, "f").add("OpenBSD", 22, "x");
  ASSERT_TRUE(parse(file, b));
  EXPECT_EQ(file.core()->signal, 9);
  EXPECT_EQ(file.core()->pid, 31337);
  EXPECT_STREQ(file.core()->command, "ksh");
  EXPECT_EQ(section_names(file.get()),
            ".auxv .wcookie .reg/31337 .reg .reg2/31337 .reg2 .reg-xfp/31337 .reg-xfp");
  EXPECT_EQ(where(file.get(), ".wcookie").align_power, 3u);

  expect_refused("elf64-littlemips", "OpenBSD", 10, info.str().substr(0, 103));
}

// A register note carries no thread id, so its place after a status note decides its name. The
// core's thread stays 3 after the second status, so thread 4 gets no aliases and the later info
// note is named for 3.
TEST(CoreNotes, QnxRegistersBelongToTheLastStatusThread) {
  elf_memory_file file("elf32-little", tav_kind_core);
  note_bytes b(false);
  // Thread 3's status marks it the core's thread; thread 4's does not.
  b.add("QNX", 8, desc_bytes(false, 16).put(0, 4, 50).put(4, 4, 3).put(8, 4, 0x80).str());
  b.add("QNX", 9, "gregs3").add("QNX", 10, "fpregs3");
  b.add("QNX", 8, desc_bytes(false, 16).put(0, 4, 50).put(4, 4, 4).str());
  b.add("QNX", 9, "gregs4").add("QNX", 7, "info");
  ASSERT_TRUE(parse(file, b));
  EXPECT_EQ(file.core()->pid, 50);
  EXPECT_EQ(file.core()->lwpid, 3);
  EXPECT_EQ(section_names(file.get()),
            ".qnx_core_status/3 .qnx_core_status .reg/3 .reg .reg2/3 .reg2 "
            ".qnx_core_status/4 .reg/4 .qnx_core_info/3 .qnx_core_info");

  // A nonzero signal, in the two bytes at 14, also makes the thread the core's own, without the
  // mark at 8. A status needs all 16 bytes, so 15 are refused.
  elf_memory_file signalled("elf32-little", tav_kind_core);
  note_bytes c(false);
  c.add("QNX", 8, desc_bytes(false, 16).put(4, 4, 8).put(14, 2, 11).str());
  ASSERT_TRUE(parse(signalled, c));
  EXPECT_EQ(signalled.core()->signal, 11);
  EXPECT_EQ(signalled.core()->lwpid, 8);

  expect_refused("elf32-little", "QNX", 8, std::string(15, '\0'));
}

// The owner serves as the whole section name, with no thread suffix and no alias. Its 10
// characters and terminator are padded to 12, so the descriptor starts at 24.
TEST(CoreNotes, SpuNoteIsNamedByItsOwner) {
  elf_memory_file file("elf32-big", tav_kind_core);
  note_bytes b(true);
  b.add("SPU/3/regs", 1, "contents");
  ASSERT_TRUE(parse(file, b));
  EXPECT_EQ(section_names(file.get()), "SPU/3/regs");
  EXPECT_EQ(where(file.get(), "SPU/3/regs"), (placed{8, notes_at + 24, 1}));
}

// The notes on both sides are well formed, so the failure can come only from the short OpenBSD
// one; a good note does not make up for it.
TEST(CoreNotes, FailingHandlerFailsTheWholeBuffer) {
  elf_memory_file file("elf32-little", tav_kind_core);
  note_bytes b(false);
  b.add("CORE", 2, "regs").add("OpenBSD", 10, "short").add("CORE", 2, "never");
  EXPECT_FALSE(parse(file, b));
}

}  // namespace
