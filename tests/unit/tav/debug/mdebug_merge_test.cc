// The output `.mdebug` of a link: descriptors, symbols, strings, lines and
// procedures of the inputs renumbered, shared header files, and the tables
// as written.
#include "tav/debug/mdebug_merge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mdebug_builder.h"
#include "mdebug_input.h"
#include "support/arena.h"
#include "tav/hash/hash.h"
#include "tav/base/link_context.h"
#include "tav/mips/mips_ecoff_swap.h"
#include "tav/mips/mips_mdebug.h"
#include "tav/section/section.h"
#include "tests/unit/case_name.h"
#include "tests/unit/tav/memory_output.h"

namespace {

// Links small inputs through the merge code and compares the resulting tables with values worked
// out by hand. Specs become builder tables, `image()` turns these into section bytes, and an
// `mdebug_input` reads them back as an input file. The fixture owns the output file, the link
// context and the accumulator: `start()` must come first, then inputs and external symbols are
// added, and `write()` emits the section and decodes its header. Further tests look at the
// accumulated state before anything is written, or expect a damaged input to be refused.
constexpr uint32_t st_file = 11;

struct sym_spec {
  // With null the symbol refers to the string the descriptor already added, so the name is in the
  // strings once.
  const char* name;  // null: the descriptor's own name
  uint64_t value;
  uint32_t type;
  uint32_t storage;
  // For a stab this holds the mark plus the stab type.
  uint32_t index = 0;
};

struct fd_spec {
  const char* name;
  std::vector<sym_spec> syms;
  std::vector<uint8_t> lines = {};
  int32_t line_count = 0;
  std::vector<uint32_t> aux = {};
  std::vector<ecoff_proc_desc> procs = {};
  bool merge = false;
};

// Bases are read before a table grows and counts after it, so the order of the statements matters.
// The descriptor's strings, symbols, aux words and procedures must lie in one run, hence
// descriptors are added one at a time.
void add_fd(mdebug_builder& b, const fd_spec& s) {
  ecoff_file_desc fd{};
  fd.string_base = b.local_string_size();
  // The name is the first string after the base, so this comes out as 0.
  fd.name_str = b.local_string(s.name) - fd.string_base;
  fd.sym_base = b.local_symbol_count();
  for (const sym_spec& y : s.syms) {
    if (y.name == nullptr)
      b.local_symbol_named(fd.name_str, y.value, y.type, y.storage, y.index);
    else
      b.local_symbol(fd.string_base, y.name, y.value, y.type, y.storage, y.index);
  }
  fd.sym_count = b.local_symbol_count() - fd.sym_base;
  // Covers the descriptor's name as well as the symbol names: 24 bytes for a.c in `input_a` (4 + 5
  // + 8 + 7).
  fd.string_bytes = static_cast<uint64_t>(b.local_string_size() - fd.string_base);
  fd.line_offset = b.lines(s.lines);
  fd.line_bytes = s.lines.size();
  fd.line_count = s.line_count;
  fd.aux_base = b.aux_count();
  for (uint32_t w : s.aux) b.aux(w);
  fd.aux_count = static_cast<int32_t>(s.aux.size());
  fd.proc_first = static_cast<uint16_t>(b.procedure_count());
  for (const ecoff_proc_desc& pd : s.procs) b.procedure(pd);
  fd.proc_count = static_cast<uint16_t>(s.procs.size());
  fd.merge_flag = s.merge;
  // Last, because the builder encodes the descriptor at once and would miss fields set afterwards.
  b.file_descriptor(fd);
}

ecoff_proc_desc proc_at(uint64_t address, int32_t sym_index) {
  ecoff_proc_desc pd{};
  pd.address = address;
  // Counts from the first symbol of the owning descriptor. In `input_a` it is 1, since symbol 0 is
  // the file's own.
  pd.sym_index = sym_index;
  pd.frame_reg = 29;
  pd.pc_reg = 31;
  // Reads as 0x80 when its bytes are taken in the wrong order, so a record copied without
  // conversion shows.
  pd.reg_mask = 0x80000000;
  pd.line_low = 3;
  return pd;
}

// a.c (with main, a stab and a label in .data) and hdr.h
mdebug_builder input_a(const target_vector* target = &elf32_littlemips_vec) {
  // The two descriptors need 24 and 14 bytes of strings, 38 together, and have 4 and 2 symbols.
  // Many expected numbers in the tests below follow from these sizes.
  mdebug_builder b(target);
  add_fd(b, {.name = "a.c",
             .syms = {{nullptr, 0, st_file, ecoff_sc_text},
                      {"main", 0x10, ecoff_st_proc, ecoff_sc_text},
                      {"stabbed", 0x40, ecoff_st_nil, ecoff_sc_data, ecoff_stab_mark + 0x20},
                      {"dlabel", 4, ecoff_st_label, ecoff_sc_data}},
             .lines = {0x11, 0x22, 0x33},
             .line_count = 3,
             .aux = {0xaaaa0001, 0xaaaa0002},
             .procs = {proc_at(0x10, 1)}});
  add_fd(b, {.name = "hdr.h",
             .syms = {{nullptr, 0, st_file, ecoff_sc_text},
                      {"hdr_sym", 0, ecoff_st_label, ecoff_sc_text}},
             .merge = true});
  return b;
}

// b.c, hdr.h as in a, and hdr.h with one symbol more.
mdebug_builder input_b() {
  mdebug_builder b;
  add_fd(b, {.name = "b.c",
             .syms = {{nullptr, 0, st_file, ecoff_sc_text},
                      {"main", 0x20, ecoff_st_proc, ecoff_sc_text}},
             .lines = {0x44, 0x55},
             .line_count = 2,
             .procs = {proc_at(0x20, 1)}});
  // Same name and same symbols as the header in `input_a`, so the merge can drop it and refer to
  // the earlier copy.
  add_fd(b, {.name = "hdr.h",
             .syms = {{nullptr, 0, st_file, ecoff_sc_text},
                      {"hdr_sym", 0, ecoff_st_label, ecoff_sc_text}},
             .merge = true});
  // The name alone does not make a header file shared: with a third symbol this one has to stay a
  // descriptor of its own.
  add_fd(b, {.name = "hdr.h",
             .syms = {{nullptr, 0, st_file, ecoff_sc_text},
                      {"hdr_sym", 0, ecoff_st_label, ecoff_sc_text},
                      {"hdr_more", 8, ecoff_st_label, ecoff_sc_text}},
             .merge = true});
  return b;
}

// Not zero, so that an offset counted from the section start instead of the file start gives a
// wrong answer.
constexpr uint64_t written_at = 0x40;

class MdebugMerge : public testing::Test {
 protected:
  void SetUp() override {
    out_.file.target = &elf32_littlemips_vec;
    out_text_.vaddr = 0x1000;
    out_data_.vaddr = 0x2000;
  }
  // Runs after the test body, whose inputs are already destroyed by then, but before the members
  // used here go away. A null `acc_` means that `start()` did not run or failed.
  ~MdebugMerge() override {
    if (acc_ != nullptr) _tav_mdebug_accum_free(acc_, &out_.file, &out_info_, swap_, &ctx_);
  }

  void start(bool relocatable) {
    // Set before the accumulator is made, which is given this context. The kind decides how
    // strings are kept: pooled for an executable, per descriptor for a relocatable output.
    ctx_.output_kind = relocatable ? link_output_kind::relocatable : link_output_kind::executable;
    acc_ = _tav_mdebug_accum_init(&out_.file, &out_info_, swap_, &ctx_);
    ASSERT_NE(acc_, nullptr);
  }
  // Two swap tables are in play: `swap_` describes the output and `in_swap` the input. Byte order
  // is not part of that choice, since each file brings its own target.
  void add(mdebug_input& in, const ecoff_swap_table* in_swap = &mips_ecoff32_swap) {
    mdebug_info* info = in.read();
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(_tav_mdebug_accum_add_input(acc_, &out_.file, &out_info_, swap_, in.file(), info,
                                            in_swap, &ctx_));
  }
  void external(const char* name) {
    ecoff_ext_sym ext{};
    // Tied to no descriptor: the file index is -1 and the symbol index is the nil one.
    ext.file_index = -1;
    ext.sym.index = ecoff_index_nil;
    ASSERT_TRUE(_tav_mdebug_add_external(&out_.file, &out_info_, swap_, name, &ext));
  }
  // Writes the section and gives the header as written.
  ecoff_symbolic_header write() {
    // Asked for before writing, so the check below also proves that the announced size is what the
    // write produces.
    const uint64_t size = _tav_mdebug_total_size(&out_.file, &out_info_, swap_);
    EXPECT_TRUE(
        _tav_mdebug_accum_write(acc_, &out_.file, &out_info_, swap_, &ctx_, written_at));
    // The bytes start at the beginning of the file, not of the section, so header offsets can
    // index them directly.
    bytes_ = out_.bytes();
    EXPECT_EQ(bytes_.size(), written_at + size);
    ecoff_symbolic_header h{};
    swap_->read_symbolic_header(&out_.file, bytes_.data() + written_at, &h);
    return h;
  }
  // Takes an absolute offset from the header. `substr` throws if the offset lies past the end and
  // shortens the result if only the size does.
  std::string table(uint64_t offset, uint64_t size) const { return bytes_.substr(offset, size); }
  ecoff_file_desc fd(const ecoff_symbolic_header& h, int i) {
    ecoff_file_desc d{};
    swap_->read_file_descriptor(&out_.file, bytes_.data() + h.fdesc_offset + i * swap_->file_descriptor_size, &d);
    return d;
  }
  ecoff_local_sym sym(const ecoff_symbolic_header& h, int i) {
    ecoff_local_sym s{};
    swap_->read_local_symbol(&out_.file, bytes_.data() + h.local_sym_offset + i * swap_->local_symbol_size, &s);
    return s;
  }
  uint32_t rel(const ecoff_symbolic_header& h, int i) {
    uint32_t v = 0;
    // A relative file record is a single 4-byte index.
    swap_->read_relative_file(&out_.file, bytes_.data() + h.rel_file_offset + 4 * i, &v);
    return v;
  }

  const ecoff_swap_table* swap_ = &mips_ecoff32_swap;
  file_io_support::memory_output out_;
  tav_sect out_text_{};
  tav_sect out_data_{};
  link_context ctx_{};
  mdebug_info out_info_{};
  mdebug_accumulator* acc_ = nullptr;
  std::string bytes_;
};

TEST_F(MdebugMerge, FinalLinkSharesHeaderFilesAndStrings) {
  mdebug_builder a = input_a();
  mdebug_builder b = input_b();
  mdebug_input in_a(&elf32_littlemips_vec, a.image());
  // The text of the first input moves by 0x1000 + 0x100 = 0x1100 and its data by 0x2000 + 0x10 =
  // 0x2010. The second input's text moves by 0x1200.
  in_a.placed(".text", &out_text_, 0x100);
  in_a.placed(".data", &out_data_, 0x10);
  mdebug_input in_b(&elf32_littlemips_vec, b.image());
  in_b.placed(".text", &out_text_, 0x200);
  start(false);
  add(in_a);
  add(in_b);
  external("ext_a");
  external("ext_bb");
  const ecoff_symbolic_header h = write();

  EXPECT_EQ(h.magic, 0x7009);
  EXPECT_EQ(h.fdesc_count, 4) << "the second input's first hdr.h is shared";
  // 4 + 2 from the first input and 2 + 3 from the second; the symbols of the shared hdr.h are not
  // copied again.
  EXPECT_EQ(h.local_sym_count, 11);
  EXPECT_EQ(h.proc_count, 2);
  EXPECT_EQ(h.aux_count, 2);
  EXPECT_EQ(h.line_count, 5);
  EXPECT_EQ(h.ext_sym_count, 2);
  EXPECT_EQ(h.ext_str_bytes, 16) << "13 bytes of names, aligned";
  // The inputs bring no relative files. The output gets an entry for each input descriptor, 2 + 3,
  // shared ones included.
  EXPECT_EQ(h.rel_file_count, 5);
  // Tables follow one another from the header on.
  EXPECT_EQ(h.line_offset, written_at + 96);
  // 5 bytes of packed lines padded to a multiple of 4. `line_count` stays 5, as it counts lines
  // and not bytes.
  EXPECT_EQ(h.line_bytes, 8u);
  EXPECT_EQ(h.dense_offset, 0u);
  // Each offset is the one before plus that table's size: 2 procedures of 52 bytes lead from 104
  // to 208, 11 symbols of 12 bytes to 340, 2 aux words to 348, 52 bytes of strings to 400. Tables
  // without content have offset 0 and take no space.
  EXPECT_EQ(h.proc_offset, written_at + 104);
  EXPECT_EQ(h.local_sym_offset, written_at + 208);
  EXPECT_EQ(h.opt_offset, 0u);
  EXPECT_EQ(h.aux_offset, written_at + 340);
  EXPECT_EQ(h.local_str_offset, written_at + 348);
  EXPECT_EQ(h.ext_str_offset, written_at + 400);
  EXPECT_EQ(h.fdesc_offset, written_at + 416);
  EXPECT_EQ(h.rel_file_offset, written_at + 704);
  EXPECT_EQ(h.ext_sym_offset, written_at + 724);

  EXPECT_EQ(table(h.line_offset, 8), std::string("\x11\x22\x33\x44\x55\0\0\0", 8));
  EXPECT_EQ(table(h.aux_offset, 8), std::string("\x01\x00\xaa\xaa\x02\x00\xaa\xaa", 8));
  // The pool begins with an empty string, so offset 0 names nothing and "a.c" is at 1. Repeated
  // names such as "main" and "hdr_sym" are in it once; the second input adds only "b.c" and
  // "hdr_more".
  const std::string strings("\0a.c\0main\0stabbed\0dlabel\0hdr.h\0hdr_sym\0b.c\0hdr_more\0", 52);
  EXPECT_EQ(table(h.local_str_offset, 52), strings);
  EXPECT_EQ(table(h.ext_str_offset, 16), std::string("ext_a\0ext_bb\0\0\0\0", 16));

  struct expected_fd {
    uint64_t address;
    int32_t name_str;
    uint64_t string_bytes;
    int32_t sym_base;
    int32_t line_base;
    uint64_t line_offset;
    uint16_t proc_first;
    int32_t rel_file_base;
    int32_t rel_file_count;
  };
  // `string_bytes` is the size of the pool once that descriptor was added, not the descriptor's
  // own share: 25, 39, 43, 52. The lines of b.c begin at 3 because a.c brought 3 lines in 3 bytes.
  // Descriptors of one input share one range of relative files, (0, 2) or (2, 3).
  const expected_fd fds[] = {
      {0x1100, 1, 25, 0, 0, 0, 0, 0, 2},
      {0x1100, 25, 39, 4, 0, 0, 1, 0, 2},
      {0x1200, 39, 43, 6, 3, 3, 1, 2, 3},
      {0x1200, 25, 52, 8, 0, 0, 2, 2, 3},
  };
  for (int i = 0; i < 4; ++i) {
    const ecoff_file_desc d = fd(h, i);
    EXPECT_EQ(d.address, fds[i].address) << i;
    EXPECT_EQ(d.string_base, 0) << i;
    EXPECT_EQ(d.name_str, fds[i].name_str) << i;
    EXPECT_EQ(d.string_bytes, fds[i].string_bytes) << i;
    EXPECT_EQ(d.sym_base, fds[i].sym_base) << i;
    // The line fields are compared only where there are lines, as for the two header files nothing
    // is expected of them.
    if (d.line_bytes != 0) {
      EXPECT_EQ(d.line_base, fds[i].line_base) << i;
      EXPECT_EQ(d.line_offset, fds[i].line_offset) << i;
    }
    EXPECT_EQ(d.proc_first, fds[i].proc_first) << i;
    EXPECT_EQ(d.rel_file_base, fds[i].rel_file_base) << i;
    EXPECT_EQ(d.rel_file_count, fds[i].rel_file_count) << i;
  }
  // Maps each input's own descriptor numbers to output ones. The first input has 0 and 1. In the
  // second, b.c is 2, its first hdr.h leads back to 1, and the larger hdr.h is 3.
  const uint32_t rels[] = {0, 1, 2, 1, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rel(h, i), rels[i]) << i;

  struct expected_sym {
    int32_t name_str;
    uint64_t value;
  };
  // Names are offsets into the pool, so both `main` symbols have 5. Values move with their
  // section: 0x10 + 0x1100 = 0x1110 and 0x20 + 0x1200 = 0x1220. The file symbols keep 0 although
  // their storage class is text.
  const expected_sym syms[] = {
      {1, 0},       {5, 0x1110},  {10, 0x40} /* a stab keeps its value */,
      {18, 0x2014} /* .data moved by 0x2010 */, {25, 0}, {31, 0x1100},
      {39, 0},      {5, 0x1220},  {25, 0}, {31, 0x1200}, {43, 0x1208},
  };
  for (int i = 0; i < 11; ++i) {
    const ecoff_local_sym s = sym(h, i);
    EXPECT_EQ(s.name_str, syms[i].name_str) << i;
    EXPECT_EQ(s.value, syms[i].value) << i;
  }
}

// Header files are still shared here, but strings are not pooled: each copied descriptor brings
// its whole block, so "main" and "hdr_sym" appear more than once and there is no leading empty
// string.
TEST_F(MdebugMerge, RelocatableLinkCopiesStringsPerDescriptor) {
  mdebug_builder a = input_a();
  mdebug_builder b = input_b();
  mdebug_input in_a(&elf32_littlemips_vec, a.image());
  mdebug_input in_b(&elf32_littlemips_vec, b.image());
  start(true);
  add(in_a);
  add(in_b);
  const ecoff_symbolic_header h = write();
  EXPECT_EQ(h.fdesc_count, 4);
  EXPECT_EQ(h.local_str_bytes, 72) << "70 bytes, aligned";
  const std::string strings(
      "a.c\0main\0stabbed\0dlabel\0hdr.h\0hdr_sym\0b.c\0main\0hdr.h\0hdr_sym\0hdr_more\0\0\0", 72);
  EXPECT_EQ(table(h.local_str_offset, 72), strings);
  // Running sums of the blocks copied: 24 bytes for a.c, 14 for hdr.h and 9 for b.c. The last
  // block adds 23, which makes the 70 bytes before alignment.
  const int32_t bases[] = {0, 24, 38, 47};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fd(h, i).string_base, bases[i]) << i;
  // `main` follows the 4 bytes of "a.c". To reach the string a reader adds the descriptor's
  // `string_base`.
  EXPECT_EQ(sym(h, 1).name_str, 4) << "names keep their place in their descriptor's strings";
}

TEST_F(MdebugMerge, OtherByteOrderConvertsProceduresAndCopiesLines) {
  mdebug_builder c(&elf32_bigmips_vec);
  add_fd(c, {.name = "c.c",
             .syms = {{"f", 0x30, ecoff_st_proc, ecoff_sc_text}},
             .lines = {0x12, 0x34},
             .line_count = 2,
             .aux = {0x01020304},
             .procs = {proc_at(0x30, 0)}});
  mdebug_input in(&elf32_bigmips_vec, c.image());
  start(false);
  // The default 32-bit swap table fits although the input is big-endian, since the order comes
  // from the input file's target.
  add(in);
  const ecoff_symbolic_header h = write();
  ecoff_proc_desc pd{};
  swap_->read_procedure(&out_.file, bytes_.data() + h.proc_offset, &pd);
  // No section was placed, so addresses and values come through unmoved and only the conversion is
  // tested.
  EXPECT_EQ(pd.address, 0x30u);
  EXPECT_EQ(pd.frame_reg, 29);
  EXPECT_EQ(pd.reg_mask, 0x80000000u);
  EXPECT_EQ(table(h.line_offset, 4), std::string("\x12\x34\0\0", 4));
  // The builder stores aux words low byte first for this target too, so equal bytes here mean that
  // they were copied and not swapped.
  EXPECT_EQ(table(h.aux_offset, 4), std::string("\x04\x03\x02\x01", 4)) << "as stored";
  EXPECT_EQ(sym(h, 0).value, 0x30u);
}

TEST_F(MdebugMerge, SixtyFourBitTablesAlignToEightBytes) {
  // Both must be changed before `start()`, because `SetUp()` has prepared a 32-bit output and the
  // accumulator is made from these.
  swap_ = &mips_ecoff64_swap;
  out_.file.target = &elf64_littlemips_vec;
  start(false);
  external("abcdef");
  external("xyzab");
  const ecoff_symbolic_header h = write();
  EXPECT_EQ(h.magic, 0x1992);
  // 7 + 6 = 13 bytes, which alignment to 4 would also raise to 16. The local strings below tell
  // the two apart: one byte becomes 8, not 4.
  EXPECT_EQ(h.ext_str_bytes, 16);
  EXPECT_EQ(table(h.ext_str_offset, 16), std::string("abcdef\0xyzab\0\0\0\0", 16));
  EXPECT_EQ(h.local_str_bytes, 8) << "the empty string, aligned";
  // Without inputs there are no descriptors or relative files in between, so the symbols follow
  // the strings directly.
  EXPECT_EQ(h.ext_sym_offset, h.ext_str_offset + 16);
}

TEST_F(MdebugMerge, HeaderFileTwiceInOneInputIsCopiedOnce) {
  mdebug_builder b;
  for (int i = 0; i < 2; ++i)
    add_fd(b, {.name = "hdr.h", .syms = {{nullptr, 0, st_file, ecoff_sc_text}}, .merge = true});
  mdebug_input in(&elf32_littlemips_vec, b.image());
  start(false);
  // Reads and adds by hand instead of through `add()`, because the index map that the merge leaves
  // in the input's information is checked afterwards.
  mdebug_info* info = in.read();
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(_tav_mdebug_accum_add_input(acc_, &out_.file, &out_info_, swap_, in.file(), info,
                                          &mips_ecoff32_swap, &ctx_));
  EXPECT_EQ(out_info_.header.fdesc_count, 1);
  EXPECT_EQ(info->file_index_map[0], 0);
  // The second descriptor maps to the copy made for the first, so sharing works within one input
  // as well as between two.
  EXPECT_EQ(info->file_index_map[1], 0);
  const ecoff_symbolic_header h = write();
  EXPECT_EQ(fd(h, 0).sym_count, 1);
}

TEST_F(MdebugMerge, CopiedTablesForTheRuntimeProcedureTable) {
  mdebug_builder a = input_a();
  mdebug_input in(&elf32_littlemips_vec, a.image());
  start(false);
  add(in);
  // Sized from the counts accumulated so far. The copy functions work before anything is written
  // and fill buffers that the caller provides.
  std::vector<uint8_t> procs(out_info_.header.proc_count * swap_->procedure_size);
  ASSERT_TRUE(_tav_mdebug_accum_copy_procedures(acc_, procs.data()));
  ecoff_proc_desc pd{};
  swap_->read_procedure(&out_.file, procs.data(), &pd);
  EXPECT_EQ(pd.address, 0x10u);
  std::vector<uint8_t> syms(out_info_.header.local_sym_count * swap_->local_symbol_size);
  ASSERT_TRUE(_tav_mdebug_accum_copy_symbols(acc_, syms.data()));
  // Filled with a visible character, so a byte the copy leaves out shows in the comparison. The
  // size is still unaligned: 1 for the empty string, then 24 and 14, giving 39.
  std::string strings(out_info_.header.local_str_bytes, '?');
  ASSERT_TRUE(_tav_mdebug_accum_copy_local_strings(acc_, strings.data()));
  EXPECT_EQ(strings, std::string("\0a.c\0main\0stabbed\0dlabel\0hdr.h\0hdr_sym\0", 39));
}

struct bad_input_case {
  const char* label;
  // A plain function pointer, so the lambdas given for it must not capture anything.
  void (*brake)(mdebug_builder&);
};

class MdebugMergeBadInput : public MdebugMerge,
                            public testing::WithParamInterface<bad_input_case> {};

// The input is read while intact, and only then are its descriptors replaced. A refusal therefore
// comes from the checks made while adding and not from the reader. `a` has to live until the add
// is done, as the information points into it.
TEST_P(MdebugMergeBadInput, AddingFails) {
  mdebug_builder a = input_a();
  mdebug_input in(&elf32_littlemips_vec, a.image());
  start(false);
  mdebug_info* info = in.read();
  ASSERT_NE(info, nullptr);
  // The broken descriptors stand in for the ones read.
  GetParam().brake(a);
  info->internal_fdescs = a.fds().data();
  EXPECT_FALSE(_tav_mdebug_accum_add_input(acc_, &out_.file, &out_info_, swap_, in.file(), info,
                                           &mips_ecoff32_swap, &ctx_));
}

// What the input really has: 6 symbols, 3 line bytes, 2 aux words, 1 procedure, 38 bytes of
// strings and no relative files. A relative file count of 1 is thus already too many, even at base
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MdebugMergeBadInput,
    testing::Values(
        bad_input_case{"symbols past their table",
                       [](mdebug_builder& b) { b.fds()[0].sym_count = 1000; }},
        bad_input_case{"lines past their table",
                       [](mdebug_builder& b) { b.fds()[0].line_bytes = 1000; }},
        bad_input_case{"aux entries past their table",
                       [](mdebug_builder& b) { b.fds()[0].aux_count = 9; }},
        bad_input_case{"procedures past their table",
                       [](mdebug_builder& b) { b.fds()[0].proc_first = 7; }},
        bad_input_case{"symbol name past the strings",
                       [](mdebug_builder& b) { b.fds()[0].string_base = 100000; }},
        bad_input_case{"relative files past their table",
                       [](mdebug_builder& b) { b.fds()[0].rel_file_count = 1; }},
        bad_input_case{"relative files at the largest base",
                       [](mdebug_builder& b) {
                         // Base plus count is one more than a signed 32-bit number can hold. A
                         // range check that adds them in that width would overflow and could let
                         // the descriptor through.
                         b.fds()[0].rel_file_base = INT32_MAX;
                         b.fds()[0].rel_file_count = 1;
                       }}),
    name_by_label());

}  // namespace
