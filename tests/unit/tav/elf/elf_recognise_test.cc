// The ELF object and core probes: what they accept and refuse, the
// counts they take from section header 0, and malformed files.
#include "tav/elf/elf_recognise.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tav/arch/archures.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_sections.h"
#include "tav/format/format.h"
#include "tav/section/section.h"
#include "tests/unit/tav/elf/elf_image.h"
#include "tests/unit/tav/text_format_support.h"

namespace {

// One probe of one vector over bytes in memory.
class Probe : public ::testing::Test {
 protected:
  // One file is open at a time: run closes the previous one and this closes the last. Section and
  // data pointers therefore go stale with the next probe.
  ~Probe() override {
    if (file_ != nullptr) tav_file_finish(file_);
  }
  const target_vector* object(const std::string& bytes, const target_vector* vector) {
    return run(bytes, vector, tav_kind_object);
  }
  const target_vector* core(const std::string& bytes, const target_vector* vector) {
    return run(bytes, vector, tav_kind_core);
  }
  // Calls the probe of one vector directly, without the search that tav_probe_format makes, so
  // target and kind are filled in by hand first. A null result means that the probe refused the
  // file.
  const target_vector* run(const std::string& bytes, const target_vector* vector,
                           tav_file_kind kind) {
    if (file_ != nullptr) tav_file_finish(file_);
    file_ = memory_input(bytes, nullptr, "probe.o");
    file_->target = vector;
    file_->kind = kind;
    // Set beforehand, so a probe that refuses without setting an error still reads as a format
    // mismatch. Tests that expect another error depend on the probe to set it.
    tav_set_error(tav_err_format_mismatch);
    return (kind == tav_kind_core ? vector->probe_core : vector->probe_object)(file_);
  }
  elf_file_data* data() { return elf_tdata(file_); }
  tav_sect* section(const char* name) { return tav_find_section_named(file_, name); }

  tav_file* file_ = nullptr;
  captured_messages messages_;
};

// With the null section and the name table the built file has four section headers: .text is index
// 1 and .data index 2.
elf_test_image small_object(bool is64 = false, bool big = false) {
  elf_test_image image(is64, big);
  image.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "abcd", 0, 0, 4});
  image.add({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, "xy", 0, 0, 8});
  return image;
}

// The image is a MIPS file, yet the generic vectors take it too when asked directly. What decides
// here is word size and byte order; the choice between several matching vectors is tested in
// RecognitionPrefersTheMipsVector.
TEST_F(Probe, AcceptsItsClassAndOrderOnly) {
  struct row {
    bool is64, big;
    const target_vector* vector;
    bool accepted;
  };
  const row rows[] = {
      {false, false, &elf32_littlemips_vec, true}, {false, true, &elf32_littlemips_vec, false},
      {false, true, &elf32_bigmips_vec, true},     {true, false, &elf32_littlemips_vec, false},
      {true, false, &elf64_littlemips_vec, true},  {true, true, &elf64_bigmips_vec, true},
      {true, true, &elf64_big_vec, true},          {false, false, &elf32_little_vec, true},
      {false, false, &elf64_little_vec, false},
  };
  for (const row& r : rows) {
    const bool accepted = object(small_object(r.is64, r.big).build().text(), r.vector) != nullptr;
    EXPECT_EQ(accepted, r.accepted) << r.vector->target_name << " " << r.is64 << r.big;
    if (!accepted) EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  }
}

TEST_F(Probe, ObjectHasItsSectionsAndFlags) {
  elf_test_image image = small_object();
  image.type = ET_DYN;
  image.entry = 0x400;
  ASSERT_EQ(object(image.build().text(), &elf32_littlemips_vec), &elf32_littlemips_vec);
  EXPECT_EQ(file_->file_flags & (ff_dynamic | ff_executable), ff_dynamic);
  EXPECT_EQ(file_->entry_address, 0x400u);
  EXPECT_EQ(file_->machine->arch_code, 7u);
  ASSERT_NE(section(".text"), nullptr);
  EXPECT_EQ(section(".text")->byte_size, 4u);
  EXPECT_EQ(section(".data")->sect_align_power, 3u);
  EXPECT_EQ(data()->section_count, 4u);
  EXPECT_EQ(tav_elf_section_of_index(file_, 1), section(".text"));
  EXPECT_EQ(tav_elf_section_of_index(file_, 4), nullptr);
  EXPECT_TRUE(messages_.all().empty());
}

// The damage is done after build, because the offsets that the image reports, such as shoff,
// belong to the built layout. A fresh image for each row keeps the damage from adding up.
TEST_F(Probe, RefusedHeaders) {
  struct row {
    const char* what;
    void (*spoil)(elf_test_image&, elf_bytes&);
  };
  const row rows[] = {
      {"magic", [](elf_test_image&, elf_bytes& b) { b.put(1, 1, 'e'); }},
      {"version", [](elf_test_image&, elf_bytes& b) { b.put(EI_VERSION, 1, 2); }},
      {"core type", [](elf_test_image&, elf_bytes& b) { b.put(16, 2, ET_CORE); }},
      {"machine", [](elf_test_image&, elf_bytes& b) { b.put(18, 2, 3); }},
      {"section header size",
       [](elf_test_image& i, elf_bytes& b) { b.put(i.shentsize_at(), 2, 64); }},
      {"string index without sections",
       [](elf_test_image& i, elf_bytes& b) {
         // The section count and the table's offset become 0 while the string table index stays,
         // so it points into a table that is not there.
         b.put(i.shnum_at(), 2, 0);
         b.put(i.layout().is64 ? 40 : 32, i.layout().word(), 0);
       }},
      {"link past the table",
       [](elf_test_image& i, elf_bytes& b) { b.put(i.shoff() + 40 + 24, 4, 9); }},
      {"program header size",
       [](elf_test_image& i, elf_bytes& b) {
         // A 32-bit program header takes 32 bytes, so an entry size of 40 does not fit the class.
         b.put(i.phnum_at(), 2, 1);
         b.put(i.phentsize_at(), 2, 40);
       }},
  };
  for (const row& r : rows) {
    elf_test_image image = small_object();
    elf_bytes bytes = image.build();
    r.spoil(image, bytes);
    EXPECT_EQ(object(bytes.text(), &elf32_littlemips_vec), nullptr) << r.what;
    EXPECT_EQ(tav_last_error(), tav_err_format_mismatch) << r.what;
  }
}

TEST_F(Probe, RelocationInfoPastTheTableIsRefused) {
  elf_test_image image = small_object();
  // SHF_INFO_LINK makes the info field a section index, and 77 is far past the five headers of
  // this file.
  image.add({".rel.text", SHT_REL, SHF_INFO_LINK, 0, "", 0, 77, 4, 8});
  EXPECT_EQ(object(image.build().text(), &elf32_littlemips_vec), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
}

TEST_F(Probe, ShortFileIsAnotherFormat) {
  // The literal is split so that the E is not read as a further digit of the hexadecimal escape.
  // Its 7 bytes end inside the 16-byte identification, which counts as another format and not as a
  // truncated file.
  EXPECT_EQ(object("\x7f"
                   "ELF\1\1\1",
                   &elf32_little_vec),
            nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
}

// A relocatable file without section headers is refused, but an executable can be described by its
// program headers alone and is accepted with no sections.
TEST_F(Probe, RelocatableWithoutSectionHeadersIsRefused) {
  elf_test_image image(false, false);
  image.with_section_headers = false;
  EXPECT_EQ(object(image.build().text(), &elf32_little_vec), nullptr);
  image.type = ET_EXEC;
  ASSERT_NE(object(image.build().text(), &elf32_little_vec), nullptr);
  EXPECT_EQ(data()->section_count, 0u);
  EXPECT_EQ(file_->first_section, nullptr);
}

TEST_F(Probe, FileEndingInsideTheHeaderTableIsTruncated) {
  elf_test_image image = small_object(true, true);
  std::string bytes = image.build().text();
  // The section headers lie at the end of the image, so this leaves the last 64-byte header
  // incomplete. The file header itself is valid, so the error is truncation and not a mismatch.
  bytes.resize(bytes.size() - 10);
  EXPECT_EQ(object(bytes, &elf64_bigmips_vec), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_truncated);
}

TEST_F(Probe, CountsFromSectionHeaderZero) {
  elf_test_image image(false, true);
  for (int i = 0; i < 6; ++i) image.add({"s" + std::to_string(i), SHT_PROGBITS, 0, 0, "z"});
  elf_bytes bytes = image.build();
  const uint32_t names = image.shstrndx();
  // Counts too large for the 16-bit header fields move to section header 0: a count of 0 sends the
  // reader to its sh_size, a string index of 0xffff to its sh_link. With the null section, six
  // sections and the name table, names is 7 and the count 8.
  bytes.put(image.shnum_at(), 2, 0);
  bytes.put(image.shstrndx_at(), 2, 0xffff);
  bytes.put(image.shoff() + 20, 4, names + 1);  // sh_size: the count
  bytes.put(image.shoff() + 24, 4, names);      // sh_link: the name table
  ASSERT_NE(object(bytes.text(), &elf32_big_vec), nullptr);
  EXPECT_EQ(data()->section_count, names + 1);
  EXPECT_EQ(data()->ehdr.e_shstrndx, names);
  EXPECT_NE(section("s5"), nullptr);

  // A count of 0 here too leaves no valid number, and 0xffffff00 headers of 40 bytes cannot fit in
  // the file. The earlier edits stay in force, so only the count differs.
  for (uint64_t bad : {uint64_t{0}, uint64_t{0xffffff00}}) {
    bytes.put(image.shoff() + 20, 4, bad);
    EXPECT_EQ(object(bytes.text(), &elf32_big_vec), nullptr) << bad;
    EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  }
}

TEST_F(Probe, SeventyThousandSectionsFromHeaderZero) {
  elf_test_image image(false, false);
  elf_bytes bytes = image.build();
  const uint64_t shoff = image.shoff();
  // The file is really extended to hold 70000 headers of 40 bytes, since a count that the file
  // cannot hold is refused. The number does not fit in 16 bits, so it must come from header 0.
  bytes.resize(shoff + 70000 * 40);
  bytes.put(image.shnum_at(), 2, 0);
  bytes.put(image.shstrndx_at(), 2, 0);
  bytes.put(shoff + 20, 4, 70000);
  ASSERT_NE(object(bytes.text(), &elf32_little_vec), nullptr);
  EXPECT_EQ(data()->section_count, 70000u);
  EXPECT_EQ(data()->ehdr.e_shnum, 70000u);
}

TEST_F(Probe, ProgramHeaderCountFromSectionHeaderZero) {
  elf_test_image image(false, false);
  image.type = ET_EXEC;
  image.segments.assign(2, elf_test_segment{});
  elf_bytes bytes = image.build();
  // 0xffff means that the true number of program headers is in sh_info of section header 0, which
  // lies 28 bytes into a 32-bit header.
  bytes.put(image.phnum_at(), 2, 0xffff);
  bytes.put(image.shoff() + 28, 4, 2);  // sh_info
  ASSERT_NE(object(bytes.text(), &elf32_little_vec), nullptr);
  EXPECT_EQ(data()->ehdr.e_phnum, 2u);
  ASSERT_NE(data()->segment_headers, nullptr);
  EXPECT_EQ(data()->segment_headers[1].p_type, PT_LOAD);
}

TEST_F(Probe, ProgramHeadersPastTheFileAreTruncated) {
  elf_test_image image(false, false);
  image.type = ET_EXEC;
  image.segments.assign(1, elf_test_segment{});
  elf_bytes bytes = image.build();
  bytes.put(image.phnum_at(), 2, 5000);
  EXPECT_EQ(object(bytes.text(), &elf32_little_vec), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_truncated);
}

TEST_F(Probe, CorruptStringIndexWarnsAndMakesNoSections) {
  elf_test_image image = small_object();
  elf_bytes bytes = image.build();
  // Index 40 is past the four headers. The file is still accepted, but the index falls back to 0,
  // and without section names no sections are made.
  bytes.put(image.shstrndx_at(), 2, 40);
  ASSERT_NE(object(bytes.text(), &elf32_littlemips_vec), nullptr);
  EXPECT_EQ(messages_.only(), "warning: probe.o has a corrupt string table index - ignoring");
  EXPECT_EQ(data()->ehdr.e_shstrndx, 0u);
  EXPECT_EQ(file_->first_section, nullptr);
}

TEST_F(Probe, DemandPagingNeedsPageAlignedFileOffsets) {
  // Address 0x400010 lies 0x10 into its page. File offset 0x10 does too, so the page can be mapped
  // straight from the file; with offset 0x20 the two disagree and the flag stays off.
  for (uint64_t offset : {uint64_t{0x10}, uint64_t{0x20}}) {
    elf_test_image image(false, false);
    image.type = ET_EXEC;
    image.segments.assign(1, elf_test_segment{});
    elf_test_section text{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x400010, "code"};
    text.offset_override = offset;
    image.add(text);
    ASSERT_NE(object(image.build().text(), &elf32_littlemips_vec), nullptr);
    EXPECT_EQ((file_->file_flags & ff_demand_paged) != 0, offset == 0x10) << offset;
  }
}

TEST_F(Probe, OsAbiOfFreeBsdRecords) {
  elf_test_image image = small_object();
  // The FreeBSD vector refuses the image until its OS ABI byte is 9. The plain vector accepts the
  // byte 9 as well, so the mark narrows the choice for one vector only.
  EXPECT_EQ(object(image.build().text(), &elf32_tradlittlemips_freebsd_vec), nullptr);
  image.osabi = 9;
  EXPECT_NE(object(image.build().text(), &elf32_tradlittlemips_freebsd_vec), nullptr);
  EXPECT_NE(object(image.build().text(), &elf32_tradlittlemips_vec), nullptr);
}

TEST_F(Probe, RecognitionPrefersTheMipsVector) {
  struct row {
    bool is64, big;
    uint16_t machine;
    const char* target;
  };
  // A MIPS image fits a generic vector too, and the specific one has to win. The other machine
  // numbers end up with the generic vector of their class and byte order.
  const row rows[] = {
      {false, false, EM_MIPS, "elf32-littlemips"}, {false, true, EM_MIPS, "elf32-bigmips"},
      {true, false, EM_MIPS, "elf64-littlemips"},  {true, true, EM_MIPS, "elf64-bigmips"},
      {false, false, 3, "elf32-little"},           {false, true, 20, "elf32-big"},
      {true, false, 62, "elf64-little"},           {true, true, 21, "elf64-big"},
  };
  for (const row& r : rows) {
    elf_test_image image = small_object(r.is64, r.big);
    image.machine = r.machine;
    tav_file* file = memory_input(image.build().text());
    ASSERT_TRUE(tav_probe_format(file, tav_kind_object)) << r.target;
    EXPECT_STREQ(file->target->target_name, r.target);
    tav_file_finish(file);
  }
}

TEST_F(Probe, AlignmentBeyondSixtyThreeBitsIsRefused) {
  elf_test_image image(true, false);
  // This is one more than 2 to the 63rd, so rounding it up to a power of two would need 2 to the
  // 64th, which 64 bits cannot hold. Exactly 2 to the 63rd still passes and is stored as power 63.
  image.add({".huge", SHT_PROGBITS, SHF_ALLOC, 0, "q", 0, 0, 0x8000000000000001});
  EXPECT_EQ(object(image.build().text(), &elf64_little_vec), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_bad_input_value);
  EXPECT_EQ(messages_.only(),
            "probe.o: section `.huge' has an alignment of 0x8000000000000001 that is too large");
  image.sections.back().align = 0x8000000000000000;
  ASSERT_NE(object(image.build().text(), &elf64_little_vec), nullptr);
  EXPECT_EQ(section(".huge")->sect_align_power, 63u);
}

// ---------------------------------------------------------------------------
// Core files.

elf_test_image small_core(bool is64 = false, uint16_t machine = EM_MIPS) {
  elf_test_image image(is64, false);
  image.type = ET_CORE;
  image.machine = machine;
  image.with_section_headers = false;
  // The contents end at 0x100 + 0x10, so tests that want a complete core file resize the bytes to
  // 0x110.
  elf_test_segment load;
  load.flags = PF_R | PF_W;
  load.offset = 0x100;
  load.vaddr = 0x8000;
  load.filesz = 0x10;
  load.memsz = 0x10;
  image.segments.push_back(load);
  return image;
}

TEST_F(Probe, CoreOfAKnownMachineIsLeftToItsVector) {
  std::string bytes = small_core().build().text();
  bytes.resize(0x110);
  // Unlike the generic object probe, the generic core probe refuses a machine that has a vector of
  // its own, and takes machine 3, which the MIPS vector refuses.
  EXPECT_NE(core(bytes, &elf32_littlemips_vec), nullptr);
  EXPECT_EQ(core(bytes, &elf32_little_vec), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  std::string other = small_core(false, 3).build().text();
  other.resize(0x110);
  EXPECT_NE(core(other, &elf32_little_vec), nullptr);
  EXPECT_EQ(core(other, &elf32_littlemips_vec), nullptr);
  // An object is no core file.
  EXPECT_EQ(core(small_object().build().text(), &elf32_littlemips_vec), nullptr);
}

TEST_F(Probe, CoreSectionsAndTruncation) {
  elf_test_image image = small_core();
  image.version = 7;  // not looked at in a core file
  image.segments[0].filesz = 0x20;
  std::string bytes = image.build().text();
  // The segment ends at 0x100 + 0x20, which is 288, but the file at 264. Such a core file is
  // accepted with a warning, and the section keeps the size that the program header states.
  bytes.resize(0x108);
  ASSERT_NE(core(bytes, &elf32_littlemips_vec), nullptr);
  EXPECT_EQ(messages_.only(),
            "warning: probe.o is truncated: expected core file size >= 288, found: 264");
  ASSERT_NE(section("load0"), nullptr);
  EXPECT_EQ(section("load0")->vaddr, 0x8000u);
  EXPECT_EQ(section("load0")->byte_size, 0x20u);
}

TEST_F(Probe, CoreNeedsProgramHeaders) {
  elf_test_image image = small_core();
  elf_bytes bytes = image.build();
  // A wrong entry size is a mismatch. With the right 32 bytes restored below, 3000 entries reach
  // past the end of the file, and the error becomes truncation.
  bytes.put(image.phentsize_at(), 2, 36);
  EXPECT_EQ(core(bytes.text(), &elf32_littlemips_vec), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  bytes.put(image.phentsize_at(), 2, 32);
  bytes.put(image.phnum_at(), 2, 3000);
  EXPECT_EQ(core(bytes.text(), &elf32_littlemips_vec), nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_truncated);
}

TEST_F(Probe, CoreLoadSegmentWithMoreMemoryThanFile) {
  elf_test_image image = small_core(true);
  // Three null entries come first, so the load segment is number 3, and that number goes into the
  // section names.
  image.segments.assign(4, elf_test_segment{PT_NULL});
  elf_test_segment& load = image.segments[3];
  // The file holds 0x1000 bytes of the 0x3000 in memory, so the segment is split: load3a covers
  // the file part from 0x8000, and load3b starts where that ends, at 0x9000.
  load = {PT_LOAD, PF_R | PF_X, 0x400, 0x8000, 0x8000, 0x1000, 0x3000, 0x10000};
  std::string bytes = image.build().text();
  bytes.resize(0x1400);
  ASSERT_NE(core(bytes, &elf64_littlemips_vec), nullptr);
  tav_sect* a = section("load3a");
  tav_sect* b = section("load3b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->vaddr, 0x8000u);
  EXPECT_EQ(a->byte_size, 0x1000u);
  EXPECT_EQ(a->sect_flags, sf_has_contents | sf_alloc | sf_load | sf_code | sf_read_only);
  EXPECT_EQ(b->vaddr, 0x9000u);
  // The segment's alignment of 0x10000 does not hold for address 0x9000. The lowest set bit of
  // that address is 0x1000, so the power is 12 and not 16.
  EXPECT_EQ(b->sect_align_power, 12u);
  EXPECT_EQ(b->byte_size, 0u);  // a core file holds no memory beyond its contents
  EXPECT_EQ(b->sect_flags, sf_alloc | sf_code | sf_read_only);
}

TEST_F(Probe, CoreQueriesAndTheProgramItCameFrom) {
  std::string bytes = small_core().build().text();
  bytes.resize(0x110);
  ASSERT_NE(core(bytes, &elf32_littlemips_vec), nullptr);
  // The record is filled in by hand here. The 32-bit and the 64-bit queries read the same record,
  // so they can be mixed on one file.
  elf_core_record* record = data()->core_record;
  record->signal = 11;
  record->pid = 42;
  record->command = "cc1 -O2";
  EXPECT_EQ(_tav_elf32_core_signal(file_), 11);
  EXPECT_EQ(_tav_elf64_core_pid(file_), 42);
  EXPECT_STREQ(_tav_elf32_core_command(file_), "cc1 -O2");

  tav_file program{};
  program.target = file_->target;
  program.path = const_cast<char*>("/usr/lib/cc1");
  EXPECT_TRUE(_tav_elf32_core_fits_program(file_, &program));  // no program name yet
  record->program = "cc1";
  EXPECT_TRUE(_tav_elf32_core_fits_program(file_, &program));
  // The name cc1 matched the last component of /usr/lib/cc1. A backslash does not separate
  // components here, so this path has no part equal to cc1.
  program.path = const_cast<char*>("C:\\tools\\cc1");
  EXPECT_FALSE(_tav_elf32_core_fits_program(file_, &program));
  program.target = &elf32_bigmips_vec;
  EXPECT_FALSE(_tav_elf32_core_fits_program(file_, &program));
  EXPECT_EQ(tav_last_error(), tav_err_os_call);
}

// ---------------------------------------------------------------------------
// Objects from the memory of a running program.

// Target memory: a copy of the file's loaded bytes at `base`.
struct target_memory {
  // Static, because the reader is passed as a plain function pointer with no place for a context.
  // The values outlive a test, so each test sets bytes and base, and the fixture clears failure.
  static inline std::string bytes;
  static inline uint64_t base = 0;
  static inline int failure = 0;
  static int read(uint64_t address, uint8_t* buffer, uint64_t length) {
    if (failure != 0) return failure;
    // The room left is found by subtraction once the start is known to lie inside, so a huge
    // length cannot wrap around. With 0x100 bytes, reading 0x10 at offset 0xf8 exceeds the 8 left
    // and gives EFAULT.
    if (address < base || address - base > bytes.size() || length > bytes.size() - (address - base))
      return EFAULT;
    std::memcpy(buffer, bytes.data() + (address - base), length);
    return 0;
  }
};

class FromMemory : public ::testing::Test {
 protected:
  FromMemory() : templ_(memory_input("", "elf32-littlemips", "templ")) {
    target_memory::failure = 0;
  }
  ~FromMemory() override {
    tav_file_finish(templ_);
    if (image_ != nullptr) tav_file_finish(image_);
  }
  // An executable whose one segment holds the headers and 0x100 more bytes,
  // loaded 0x40000000 above its link address 0x10000.
  std::string executable() {
    elf_test_image image(false, false);
    image.type = ET_EXEC;
    image.with_section_headers = false;
    image.segments = {{PT_LOAD, PF_R | PF_X, 0, 0x10000, 0x10000, 0x100, 0x100, 0x1000}};
    elf_bytes bytes = image.build();
    bytes.resize(0x100);
    // Lies past the headers, which end at 52 + 32 = 84 bytes, so the comparison also covers
    // contents that are not header fields.
    bytes.put(0x80, 4, 0x11223344);
    return bytes.text();
  }
  tav_file* templ_;
  tav_file* image_ = nullptr;
};

TEST_F(FromMemory, LoadedSegmentsBecomeAFile) {
  target_memory::bytes = executable();
  target_memory::base = 0x40010000;
  uint64_t load_base = 0;
  image_ = _tav_elf32_image_from_memory(templ_, 0x40010000, 0, &load_base, target_memory::read);
  ASSERT_NE(image_, nullptr);
  // The headers were found at 0x40010000 and are linked at 0x10000; the difference is the load
  // base.
  EXPECT_EQ(load_base, 0x40000000u);
  EXPECT_STREQ(image_->path, "<in-memory>");
  EXPECT_EQ(image_->target, &elf32_littlemips_vec);
  EXPECT_NE(image_->file_flags & ff_in_memory, 0u);
  const auto* memory = static_cast<const memory_file*>(image_->stream);
  ASSERT_EQ(memory->size, 0x100u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory->buffer), 0x100),
            target_memory::bytes);
  ASSERT_TRUE(tav_probe_format(image_, tav_kind_object));
  EXPECT_EQ(image_->target, &elf32_littlemips_vec);
  EXPECT_NE(image_->file_flags & ff_executable, 0u);
}

TEST_F(FromMemory, RefusalsAndFailedReads) {
  target_memory::bytes = executable();
  target_memory::base = 0x40010000;
  target_memory::bytes[EI_DATA] = ELFDATA2MSB;  // not the template's order
  EXPECT_EQ(_tav_elf32_image_from_memory(templ_, 0x40010000, 0, nullptr, target_memory::read),
            nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  target_memory::bytes = executable();
  // Byte 52 is the first after the 32-bit file header and the low byte of the only program
  // header's type, so the loaded segment turns into a note.
  target_memory::bytes[52] = PT_NOTE;  // no loaded segment
  EXPECT_EQ(_tav_elf32_image_from_memory(templ_, 0x40010000, 0, nullptr, target_memory::read),
            nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_format_mismatch);
  target_memory::failure = EIO;
  // Cleared first, so that EIO afterwards shows the reader's return value being passed on through
  // errno.
  errno = 0;
  EXPECT_EQ(_tav_elf32_image_from_memory(templ_, 0x40010000, 0, nullptr, target_memory::read),
            nullptr);
  EXPECT_EQ(tav_last_error(), tav_err_os_call);
  EXPECT_EQ(errno, EIO);
  // The reader still fails at this point, so the 64-bit form is checked against a failed read as
  // well.
  EXPECT_EQ(_tav_elf64_image_from_memory(templ_, 0x40010000, 0, nullptr, target_memory::read),
            nullptr);
}

}  // namespace
