// Relocated contents of MIPS input sections through the library's
// relocation engine: the values written, the link's "_gp" for outputs of
// another target, relocatable use, and what each relocation status does to
// the result.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "../text_format_support.h"
#include "link_messages.h"
#include "mips_fixture.h"
#include "tav/elf/elf_mips_records.h"
#include "tav/link/linker.h"
#include "tav/link/linkorder.h"
#include "tav/mips/mips_howto.h"
#include "tav/mips/mips_reloc_contents.h"
#include "tav/mips/mips_reloc_special.h"
#include "tests/unit/case_name.h"

namespace {

using bytes = std::vector<uint8_t>;

// The relocations the input's target hands out: a test sets them.
std::vector<tav_reloc_entry*>& table_of_relocs() {
  // Holds pointers only: the entries belong to the contents_link that registered them. Its
  // constructor and destructor both empty the table, so no pointer outlives its entry or reaches
  // the next test.
  static std::vector<tav_reloc_entry*> table;
  return table;
}
bool refuse_relocs = false;

// Gives the size in bytes, with one slot more than there are relocations for the null that
// fake_read writes at the end; two relocations need three pointers. The -1 stands for a table that
// can't be sized.
int64_t fake_space(tav_file*, tav_sect*) {
  if (refuse_relocs) return -1;
  return static_cast<int64_t>((table_of_relocs().size() + 1) * sizeof(tav_reloc_entry*));
}
// Hands out the test's own entries, not copies, so a test can afterwards see what the engine
// changed in them. The count returned leaves out the closing null.
int64_t fake_read(tav_file*, tav_sect*, tav_reloc_entry** array, tav_sym**) {
  for (size_t i = 0; i < table_of_relocs().size(); ++i) array[i] = table_of_relocs()[i];
  array[table_of_relocs().size()] = nullptr;
  return static_cast<int64_t>(table_of_relocs().size());
}

// Works on a copy, so the library's vector keeps its own relocation readers and the other hooks
// stay as the base has them.
target_vector with_fake_relocs(const target_vector& base) {
  target_vector v = base;
  v.reloc_table_space = fake_space;
  v.read_reloc_table = fake_read;
  return v;
}

const target_vector little_input = with_fake_relocs(elf32_littlemips_vec);
const target_vector big_input = with_fake_relocs(elf32_bigmips_vec);

// The same list as link_messages(), so lines from the callbacks below and from the recording ones
// keep their common order.
std::vector<std::string>& callback_lines() { return link_messages(); }

void record_undefined(link_context*, const char* name, tav_file*, tav_sect*, uint64_t address,
                      bool is_error) {
  callback_lines().push_back("undefined " + std::string(name) + " at " + std::to_string(address) +
                             (is_error ? " error" : ""));
}
void record_dangerous(link_context*, const char* message, tav_file*, tav_sect*, uint64_t address) {
  callback_lines().push_back("dangerous " + std::string(message) + " at " +
                             std::to_string(address));
}

// Starts from recording_ops and replaces two callbacks, which leaves overflow and error reports
// recorded as before. It lives at namespace scope because each link context keeps a pointer to it.
const link_notify_ops contents_ops = [] {
  link_notify_ops ops = recording_ops;
  ops.undefined_reference = record_undefined;
  ops.dangerous_reloc_found = record_dangerous;
  return ops;
}();

// One input section of code or data with its bytes in memory, the
// relocations over it, and the output the link writes.
class contents_link {
 public:
  // Resets the shared state as well: messages, relocation table and refusal flag. Relocations and
  // refuse_relocs therefore have to be set after the link is constructed, and two links can't be
  // in use at once. The last argument of the .text section, 0x20, is its offset in the output
  // section, which the relocatable test sees again.
  explicit contents_link(const target_vector& input_target, bytes code,
                         const target_vector& output_target = elf32_littlemips_vec)
      : in_(input_target), out_(output_target, "out"), code_(std::move(code)) {
    sect_ = in_.section(".text", code_.size(), 0x400000, 0x20);
    sect_->sect_flags |= sf_in_memory | sf_relocs;
    // Points into code_, which must not be resized from here on.
    sect_->mem_contents = code_.data();
    data_ = in_.section(".data", 0x100, 0x10000000);
    piece_.piece_kind = link_piece_kind::input_section;
    piece_.piece_section = sect_;
    piece_.piece_size = code_.size();
    ctx_.notify_ops = &contents_ops;
    ctx_.output_file = out_.get();
    link_messages().clear();
    table_of_relocs().clear();
    refuse_relocs = false;
  }
  ~contents_link() {
    // A link table exists only after define_gp, so most tests have nothing to destroy here.
    if (out_.get()->link_slot != nullptr) _tav_generic_destroy_link_table(out_.get());
    table_of_relocs().clear();
  }

  tav_sect* data() { return data_; }
  tav_sym* symbol(const char* name, tav_sect* home, uint64_t value) {
    return in_.symbol(name, home, value);
  }
  // A relocation of `type` at `site` against `*sym`.
  tav_reloc_entry* reloc(tav_sym** sym, uint64_t site, uint32_t type, uint64_t addend = 0) {
    // The entry keeps `sym` itself, the address of the caller's variable, so that variable has to
    // live until run() is done. Relocations reach the engine in the order of these calls, not by
    // site, which matters for HI16 and LO16 pairs.
    entries_.push_back({sym, site, addend, mips_elf32_howto_for_type(in_.get(), type, false)});
    table_of_relocs().push_back(&entries_.back());
    return &entries_.back();
  }
  // "_gp" of the link table at `value`.
  void define_gp(uint64_t value) {
    // The table hangs on the output file, and the destructor frees it from there. Placing "_gp" in
    // the absolute section makes its value the final address, with no section base added.
    ctx_.link_table = _tav_generic_create_link_table(out_.get());
    link_sym* gp = tav_link_hash_lookup(ctx_.link_table, "_gp", true, true, false);
    gp->sym_kind = link_sym_kind::defined;
    gp->def_section = tav_abs_section;
    gp->def_value = value;
  }
  link_context& ctx() { return ctx_; }
  tav_sect* section() { return sect_; }

  // The relocated bytes, or none.
  std::optional<bytes> run(bool relocatable = false) {
    // The filler differs from the bytes the tests expect, so a byte the engine failed to write
    // shows up in the comparison.
    bytes buffer(code_.size(), 0xcc);
    uint8_t* got = _tav_elf_mips_get_relocated_section_contents(
        out_.get(), &ctx_, &piece_, buffer.data(), relocatable, nullptr);
    if (got == nullptr) return std::nullopt;
    // On success the engine answers the caller's buffer, not a block of its own.
    EXPECT_EQ(got, buffer.data());
    return buffer;
  }

 private:
  mips_input in_;
  mips_input out_;
  bytes code_;
  tav_sect* sect_;
  tav_sect* data_;
  link_order_item piece_{};
  link_context ctx_;
  // A deque, because push_back leaves earlier entries where they are; the relocation table and the
  // tests hold pointers to them.
  std::deque<tav_reloc_entry> entries_;
};

TEST(MipsRelocatedContents, WordsAndHi16Lo16PairsAreApplied) {
  // .word x+4; lui $4,%hi(x); addiu $4,$4,%lo(x), big-endian.
  contents_link link(big_input, {0, 0, 0, 4, 0x3c, 0x04, 0, 0, 0x24, 0x84, 0, 0});
  // .data starts at 0x10000000, so x is at 0x10008010. The word's addend of 4 sits in the section
  // bytes, giving 0x10008014. The high half is (0x10008010 + 0x8000) >> 16 = 0x1001, and adding
  // the signed low half 0x8010, which is -0x7ff0, leads back to x.
  tav_sym* x = link.symbol("x", link.data(), 0x8010);
  link.reloc(&x, 0, 2);
  link.reloc(&x, 4, 5);
  link.reloc(&x, 8, 6);
  auto got = link.run();
  ASSERT_TRUE(got.has_value());
  // x = 0x10008010: the LO16 half is negative, so the HI16 half rounds up.
  EXPECT_EQ(*got, (bytes{0x10, 0x00, 0x80, 0x14, 0x3c, 0x04, 0x10, 0x01, 0x24, 0x84, 0x80, 0x10}));
  EXPECT_TRUE(link_messages().empty());
  // A HI16 waits in a pending list until its LO16 supplies the low half; an empty list shows that
  // the pair was completed.
  EXPECT_EQ(_tav_mips_elf_pending_hi16_count(), 0u);
}

TEST(MipsRelocatedContents, SectionWithoutRelocationsIsItsBytes) {
  contents_link link(little_input, {1, 2, 3, 4});
  auto got = link.run();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (bytes{1, 2, 3, 4}));
}

TEST(MipsRelocatedContents, UnsizedRelocationsGiveNone) {
  contents_link link(little_input, {1, 2, 3, 4});
  // Set after construction, since the constructor clears it.
  refuse_relocs = true;
  EXPECT_FALSE(link.run().has_value());
}

TEST(MipsRelocatedContents, UnpairedHi16IsReportedWithItsSection) {
  contents_link link(big_input, {0x3c, 0x04, 0, 0});
  tav_sym* x = link.symbol("x", link.data(), 0);
  link.reloc(&x, 0, 5);
  captured_messages messages;
  // A missing LO16 is reported but doesn't fail the contents. The leftover HI16 must also leave
  // the pending list, or it would be carried into the next section.
  ASSERT_TRUE(link.run().has_value());
  EXPECT_EQ(_tav_mips_elf_pending_hi16_count(), 0u);
  EXPECT_EQ(messages.only(),
            "in.o: can't find matching LO16 reloc against `x' for R_MIPS_HI16 at 0 in section "
            "`.text'");
}

// GP-relative 16-bit fields: the link's "_gp" holds only for an output of
// another target than the input's.
struct gp_case {
  const char* label;
  const target_vector* input;
  // When false, the output uses elf32_littlemips_vec itself. little_input is a changed copy of
  // that vector and so a separate object, which is why the little-endian rows count as another
  // target too.
  bool output_is_input_target;
  uint32_t type;
  bytes code;
  bytes expected;
};

void PrintTo(const gp_case& c, std::ostream* os) { *os << c.label; }

class MipsRelocatedGp : public ::testing::TestWithParam<gp_case> {};

TEST_P(MipsRelocatedGp, GpRelativeFieldsTakeTheLinksGp) {
  const gp_case& c = GetParam();
  contents_link link(*c.input, c.code,
                     c.output_is_input_target ? *c.input : elf32_littlemips_vec);
  // The symbol lies 0x7ff0 below "_gp"'s value: 0x10000010 - 0x10008000.
  link.define_gp(0x10008000);
  // The distance -0x7ff0 is 0x8010 as a 16-bit field and just fits the signed range, which ends at
  // -0x8000. The rows expect those two bytes in the order of their input.
  tav_sym* x = link.symbol("x", link.data(), 0x10);
  link.reloc(&x, 0, c.type);
  auto got = link.run();
  ASSERT_TRUE(got.has_value()) << link_messages().size();
  EXPECT_EQ(*got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    MipsRelocatedContents, MipsRelocatedGp,
    ::testing::Values(
        // lw $2, %gp_rel(x)($28)
        gp_case{"GPREL16 big endian", &big_input, false, R_MIPS_GPREL16, {0x8f, 0x82, 0, 0},
                {0x8f, 0x82, 0x80, 0x10}},
        gp_case{"GPREL16 little endian", &little_input, false, R_MIPS_GPREL16, {0, 0, 0x82, 0x8f},
                {0x10, 0x80, 0x82, 0x8f}},
        // The microMIPS immediate is the second halfword in either order.
        gp_case{"microMIPS GPREL16 little endian", &little_input, false, R_MICROMIPS_GPREL16,
                {0x5c, 0xfc, 0, 0}, {0x5c, 0xfc, 0x10, 0x80}},
        gp_case{"microMIPS GPREL16 big endian", &big_input, false, R_MICROMIPS_GPREL16,
                {0xfc, 0x5c, 0, 0},
                {0xfc, 0x5c, 0x80, 0x10}},
        // The same target: the relocation's own GP, which this output
        // without a GP value leaves at 0, so the field is the low half of
        // the address (and overflows).
        gp_case{"same target ignores the links gp", &big_input, true, R_MIPS_GPREL16,
                {0x8f, 0x82, 0, 0},
                {0x8f, 0x82, 0x00, 0x10}}),
    [](const auto& info) { return case_name(info.param.label); });

TEST(MipsRelocatedContents, RelocatableUseMovesTheRelocationsToTheOutput) {
  contents_link link(big_input, {0, 0, 0, 4});
  tav_sym* x = link.symbol("x", link.data(), 0x10);
  tav_reloc_entry* r = link.reloc(&x, 0, 2);
  // A stand-alone output section with room for one relocation; the engine stores the pointer in
  // out_relocs and counts it in reloc_total.
  tav_sect out{};
  tav_reloc_entry* out_relocs[1] = {};
  out.out_relocs = out_relocs;
  tav_sect* in = link.section();
  tav_sect* real_out = in->out_section;
  in->out_section = &out;
  auto got = link.run(true);
  // Put back before the checks, because `out` is destroyed before `link` and the input section
  // must not be left pointing at it.
  in->out_section = real_out;
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(out.reloc_total, 1u);
  EXPECT_EQ(out_relocs[0], r);
  EXPECT_EQ(r->site, 0x20u);  // the input's offset in its output section
}

// ---------------------------------------------------------------------------
// Statuses.

tav_reloc_status status_wanted = tav_reloc_ok;
// Null leaves the engine's message untouched, which is how a dangerous status without a text is
// produced.
const char* dangerous_text = nullptr;

// Replaces the howto's calculation: it changes no bytes and answers what the two globals say. A
// plain function pointer carries no state, hence the globals, which each test sets before run()
// and resets afterwards.
tav_reloc_status answer_status(tav_file*, tav_reloc_entry*, tav_sym*, uint8_t*, tav_sect*,
                               tav_file*, const char** message) {
  if (dangerous_text != nullptr) *message = dangerous_text;
  return status_wanted;
}

struct status_case {
  const char* label;
  tav_reloc_status status;
  const char* message;  // set by the special function
  bool contents;        // the operation gives the contents
  std::vector<std::string> reported;
};

void PrintTo(const status_case& c, std::ostream* os) { *os << c.label; }

class MipsRelocatedStatus : public ::testing::TestWithParam<status_case> {};

TEST_P(MipsRelocatedStatus, EachStatusGoesToItsCallback) {
  const status_case& c = GetParam();
  contents_link link(big_input, {0, 0, 0, 0, 0, 0, 0, 0});
  tav_sym* x = link.symbol("x", link.data(), 0);
  // A local copy of the R_MIPS_32 row, so the special function doesn't end up in the shared howto
  // table.
  tav_howto row = *mips_elf32_howto_for_type(nullptr, 2, false);
  row.special_fn = answer_status;
  status_wanted = c.status;
  dangerous_text = c.message;
  // The first relocation is at the higher offset, so the expected lines, 4 before 0, show that the
  // engine follows the table's order and not the offsets.
  tav_reloc_entry* first = link.reloc(&x, 4, 2);
  first->recipe = &row;
  // A relocation after it still runs unless the first one failed the contents.
  tav_reloc_entry* second = link.reloc(&x, 0, 2);
  second->recipe = &row;
  captured_messages assertions;
  auto got = link.run();
  EXPECT_EQ(got.has_value(), c.contents);
  EXPECT_EQ(link_messages(), c.reported);
  // Only EXPECT checks come before this, so the reset is reached even when one of them fails.
  status_wanted = tav_reloc_ok;
  dangerous_text = nullptr;
}

// Statuses that keep the contents report both relocations, at 4 and then at 0. Those that drop
// them report one line, as the engine stops at the first. Error lines are compared as unexpanded
// format strings, because that is how they are recorded. A leftover continue counts as success and
// reports nothing.
INSTANTIATE_TEST_SUITE_P(
    MipsRelocatedContents, MipsRelocatedStatus,
    ::testing::Values(
        status_case{"ok", tav_reloc_ok, nullptr, true, {}},
        status_case{"undefined",
                    tav_reloc_undefined,
                    nullptr,
                    true,
                    {"undefined x at 4 error", "undefined x at 0 error"}},
        status_case{"dangerous",
                    tav_reloc_dangerous,
                    "look out",
                    true,
                    {"dangerous look out at 4", "dangerous look out at 0"}},
        status_case{"overflow",
                    tav_reloc_overflow,
                    nullptr,
                    true,
                    {"overflow R_MIPS_32 against x at 0x4", "overflow R_MIPS_32 against x at 0x0"}},
        status_case{"out of range",
                    tav_reloc_out_of_range,
                    nullptr,
                    false,
                    {"[X]zek: %pB(%pA): relocation \"%pR\" goes out of range"}},
        status_case{"not supported",
                    tav_reloc_not_supported,
                    nullptr,
                    false,
                    {"[X]zek: %pB(%pA): relocation \"%pR\" is not supported"}},
        status_case{"other",
                    tav_reloc_other,
                    nullptr,
                    false,
                    {"[X]zek: %pB(%pA): relocation \"%pR\" returns an unrecognized value %x"}},
        status_case{"continue left over",
                    tav_reloc_continue,
                    nullptr,
                    true,
                    {}}),
    [](const auto& info) { return case_name(info.param.label); });

// The callback still runs, with an empty text, which explains the two spaces in "dangerous  at 0".
// The assertion message comes on top of that, and the contents are still given.
TEST(MipsRelocatedContents, DangerousWithoutAMessageIsAnAssertion) {
  contents_link link(big_input, {0, 0, 0, 0});
  tav_sym* x = link.symbol("x", link.data(), 0);
  tav_howto row = *mips_elf32_howto_for_type(nullptr, 2, false);
  row.special_fn = answer_status;
  status_wanted = tav_reloc_dangerous;
  link.reloc(&x, 0, 2)->recipe = &row;
  captured_messages assertions;
  EXPECT_TRUE(link.run().has_value());
  EXPECT_EQ(link_messages(), (std::vector<std::string>{"dangerous  at 0"}));
  ASSERT_EQ(assertions.all().size(), 1u);
  EXPECT_NE(assertions.only().find("assertion fail"), std::string::npos);
  status_wanted = tav_reloc_ok;
}

TEST(MipsRelocatedContents, RelocationsThatCannotBeAppliedFailTheContents) {
  // Past the end of the section, and without a symbol.
  for (bool without_symbol : {false, true}) {
    contents_link link(big_input, {0, 0, 0, 0});
    tav_sym* x = link.symbol("x", link.data(), 0);
    // Type 2 fills a four-byte word: at offset 2 it would need bytes 2 to 5 of a section that ends
    // after byte 3. The other round uses the valid offset 0, so the null symbol alone causes the
    // failure.
    link.reloc(without_symbol ? nullptr : &x, without_symbol ? 0 : 2, 2);
    EXPECT_FALSE(link.run().has_value());
    // Each round builds a new link, which clears the messages, so the count covers this round
    // alone.
    ASSERT_EQ(link_messages().size(), 1u);
    EXPECT_EQ(link_messages()[0],
              without_symbol ? "[X]zek: %pB(%pA): error: relocation for offset %V has no value"
                             : "[X]zek: %pB(%pA): relocation \"%pR\" goes out of range");
  }
}

}  // namespace
