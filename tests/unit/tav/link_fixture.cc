/*
 * Backs generic linker tests with an object format kept in memory and callbacks that write down
 * what they are told. A file's symbols come from a map keyed by its pointer, and a section's bytes
 * from a store reached through the section. LinkFixture::SetUp makes the output, the input and
 * then the link table, and TearDown takes them apart. Callbacks append text lines to one shared
 * event list, which SetUp empties.
 */
#include "link_fixture.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <deque>

#include "section_fixture.h"
#include "tav/hash/hash.h"
#include "tav/link/linkorder.h"
#include "tav/file/opncls.h"
#include "tav/reloc/reloc.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"

namespace link_test {

std::map<const tav_file*, std::vector<tav_sym*>> file_symbols;
// A deque, because sections keep pointers to its elements and appending leaves those valid.
std::deque<stored_bytes> section_stores;
std::vector<std::string> events;
bool accept_members = true;

namespace {

// A file not yet in the map gets an empty list here, so the result is still one pointer, for the
// terminating null.
int64_t test_symbol_space(tav_file* file) {
  return static_cast<int64_t>((file_symbols[file].size() + 1) * sizeof(tav_sym*));
}

int64_t test_read_symbols(tav_file* file, tav_sym** array) {
  const std::vector<tav_sym*>& symbols = file_symbols[file];
  for (size_t i = 0; i < symbols.size(); ++i) array[i] = symbols[i];
  array[symbols.size()] = nullptr;
  return static_cast<int64_t>(symbols.size());
}

// Copies the stored bytes as they are and applies no relocation. Their number sets the length, so
// buffer must have room for them all.
uint8_t* test_relocated_bytes(tav_file*, link_context*, link_order_item* piece, uint8_t* buffer,
                              bool, tav_sym**) {
  const std::vector<uint8_t>& bytes = bytes_of(piece->piece_section);
  std::copy(bytes.begin(), bytes.end(), buffer);
  return buffer;
}

const target_vector* test_probe(tav_file*) { return &test_vec; }

// Knows a single code and answers null for others.
const tav_howto* test_recipe(tav_file*, uint32_t code) {
  return code == TAV_RELOC_CTOR ? &tav_generic_32_howto : nullptr;
}

}  // namespace

target_vector test_vector() {
  target_vector v = fixture_vector(srec_vec);
  v.target_name = "link-test";
  v.data_order = tav_order_little;
  v.probe_object = test_probe;
  v.symbol_table_space = test_symbol_space;
  v.read_symbol_table = test_read_symbols;
  v.relocated_section_bytes = test_relocated_bytes;
  v.recipe_by_code = test_recipe;
  return v;
}

namespace {

// A null name becomes "(null)", since a std::string cannot be built from a null pointer.
std::string describe(const char* what, const char* name) {
  return std::string(what) + " " + (name != nullptr ? name : "(null)");
}

const char* name_of(const link_sym* entry) {
  return entry != nullptr ? link_sym_name(entry) : nullptr;
}

bool on_member(link_context*, tav_file* member, const char* name, tav_file**) {
  events.push_back(describe("member", member->path) + " " + name);
  return accept_members;
}
// A symbol foo with value 16 is logged as "multiple foo 16".
void on_multiple(link_context*, link_sym* entry, tav_file*, tav_sect*, uint64_t value) {
  events.push_back(describe("multiple", name_of(entry)) + " " + std::to_string(value));
}
void on_common(link_context*, link_sym* entry, tav_file*, uint32_t kind, uint64_t size) {
  events.push_back(describe("common", name_of(entry)) + " " + std::to_string(kind) + " " +
                   std::to_string(size));
}
void on_set(link_context*, link_sym* entry, uint32_t code, tav_file*, tav_sect*, uint64_t) {
  events.push_back(describe("set", name_of(entry)) + " " + std::to_string(code));
}
void on_ctor(link_context*, bool is_constructor, const char* name, tav_file*, tav_sect*, uint64_t) {
  events.push_back(describe(is_constructor ? "ctor" : "dtor", name));
}
void on_warning(link_context*, const char* text, const char* symbol, tav_file* file, tav_sect*,
                uint64_t) {
  events.push_back(describe("warning", text) + " " + (symbol != nullptr ? symbol : "(null)") + " " +
                   (file != nullptr ? file->path : "(null)"));
}
void on_undefined(link_context*, const char* name, tav_file*, tav_sect*, uint64_t, bool) {
  events.push_back(describe("undefined", name));
}
void on_overflow(link_context*, link_sym*, const char* name, const char*, uint64_t, tav_file*,
                 tav_sect*, uint64_t) {
  events.push_back(describe("overflow", name));
}
void on_dangerous(link_context*, const char* message, tav_file*, tav_sect*, uint64_t) {
  events.push_back(describe("dangerous", message));
}
void on_dropped(link_context*, const char* name, tav_file*, tav_sect*, uint64_t) {
  events.push_back(describe("dropped", name));
}
bool on_notice(link_context*, link_sym* entry, link_sym*, tav_file*, tav_sect*, uint64_t,
               uint32_t) {
  events.push_back(describe("notice", name_of(entry)));
  return true;
}
// Logs the format unexpanded and fills three slots of recording_ops.
void on_report(const char* format, ...) { events.push_back(describe("report", format)); }
// Answers false and logs nothing.
bool on_split(link_context*, tav_file*, tav_sect*, tav_sect*, bool) { return false; }

}  // namespace

target_vector test_vec = test_vector();

// Filled by position, so the order must follow the members of link_notify_ops.
const link_notify_ops recording_ops = {
    on_member,  on_multiple,  on_common,   on_set,       on_ctor,
    on_warning, on_undefined, on_overflow, on_dangerous, on_dropped,
    on_notice,  on_report,    on_report,   on_report,    on_split,
};

// The store is made on first use and hung on sect_format_data, so later calls reach the same
// bytes.
std::vector<uint8_t>& bytes_of(tav_sect* section) {
  if (section->sect_format_data == nullptr) {
    section_stores.emplace_back();
    section->sect_format_data = &section_stores.back();
  }
  return fixture_file::stored(section);
}

// Target and kind are set directly, so the file counts as an object without being probed. The path
// is a copy, so name may be short-lived.
tav_file* make_file(const char* name, const target_vector* target) {
  tav_file* file = _tav_new_file_object();
  file->path = strdup(name);
  file->target = target;
  file->kind = tav_kind_object;
  file->access = tav_access_update;
  return file;
}

// The map is keyed by address, so without the erase a later file at the same address would inherit
// these symbols.
void free_file(tav_file* file) {
  file_symbols.erase(file);
  _tav_free_file_object(file);
}

tav_sect* make_section(tav_file* file, const char* name, uint32_t flags, uint64_t size) {
  tav_sect* section = tav_create_section_flagged(file, name, flags);
  section->byte_size = size;
  return section;
}

// Only the pointer to name is kept, so the string must outlive the symbol. Symbols are read back
// in the order of these calls.
tav_sym* add_symbol(tav_file* file, const char* name, uint32_t flags, tav_sect* section,
                    uint64_t value) {
  tav_sym* sym = _tav_generic_new_symbol_record(file);
  sym->sym_name = name;
  sym->sym_flags = flags;
  sym->home_section = section;
  sym->sym_value = value;
  file_symbols[file].push_back(sym);
  return sym;
}

namespace {

name_hash_entry* plain_entry(name_hash_entry* entry, name_hash_table* table, const char*) {
  return tav_hash_base_entry(entry, table);
}

}  // namespace

std::vector<int> assertion_log::lines;

// A handler without captures can reach only static data, hence the static lines. Starting another
// log empties them.
assertion_log::assertion_log() {
  lines.clear();
  previous_ = tav_install_assert_handler(
      [](const char*, const char*, const char*, int line) { lines.push_back(line); });
}

// Puts back the handler found at construction, so nested logs must end in reverse order.
assertion_log::~assertion_log() { tav_install_assert_handler(previous_); }

std::vector<std::string> message_log::formats;

// Stores the format alone; the va_list stays unread.
message_log::message_log() {
  formats.clear();
  previous_ =
      tav_install_error_handler([](const char* format, va_list) { formats.push_back(format); });
}

message_log::~message_log() { tav_install_error_handler(previous_); }

// The table starts empty, so each lookup has to create its name.
name_table::name_table(std::initializer_list<const char*> names) {
  EXPECT_TRUE(tav_hash_table_init_sized(&table, plain_entry, sizeof(name_hash_entry), 61));
  for (const char* name : names) EXPECT_NE(tav_hash_lookup(&table, name, true, true), nullptr);
}

name_table::~name_table() { tav_hash_table_release(&table); }

void LinkFixture::SetUp() {
  events.clear();
  accept_members = true;
  info.notify_ops = &recording_ops;
  output = make_output();
  input = make_file("in.o");
  text = make_section(input, ".text", sf_alloc | sf_load | sf_code | sf_has_contents, 16);
  info.output_file = output;
  info.link_table = _tav_generic_create_link_table(output);
  ASSERT_NE(info.link_table, nullptr);
}

// The table goes first, since it is destroyed through output, which is released last. Files a test
// puts in extra_files are freed here.
void LinkFixture::TearDown() {
  _tav_generic_destroy_link_table(output);
  for (tav_file* file : extra_files) free_file(file);
  free_file(input);
  release_output();
}

// Stops at undef_tail even if that entry has a next pointer. A null head gives an empty list.
std::vector<const link_sym*> LinkFixture::undefined_list() const {
  std::vector<const link_sym*> list;
  for (const link_sym* e = info.link_table->undef_head; e != nullptr; e = e->undef_next) {
    list.push_back(e);
    if (e == info.link_table->undef_tail) break;
  }
  return list;
}

}  // namespace link_test
