// Unit headers, abbreviation tables, attribute values and address ranges
// of DWARF 2-5 `.debug_info`.
#include <cstdlib>
#include <cstring>

#include "tav/debug/debug_bytes.h"
#include "tav/debug/dwarf2_records.h"
#include "tav/debug/dwarf_codes.h"
#include "tav/elf/elf_backend.h"
#include "tav/base/file_alloc.h"
#include "tav/base/tav_alloc.h"

namespace {

// Turns the raw bytes of a unit into a record with its name, directory, line program offset and
// address ranges. The header gives the sizes of addresses and offsets and the place of the
// abbreviation table; that table then says which attributes the first entry has and in what form,
// and the attribute reader decodes them in that order. Strings are fetched from other sections,
// which are loaded through the shared state when first needed. Units, ranges and table entries
// live in the file's arena, whereas attribute lists are on the heap and need an explicit free.
constexpr const char* source_name = "tav/debug/dwarf2_unit";

// Files without an ELF backend are treated as not extending the sign, so their addresses are
// widened with zeros.
bool sign_extends_addresses(const tav_file* file) {
  const elf_backend_hooks* backend = tav_elf_file_backend(file);
  return backend != nullptr && (backend->backend_flag_bits & elf_flag_sign_extend_vma) != 0;
}

// A block of `size` bytes at p; the empty block when they do not fit.
void read_block(dwarf2_attr* attr, const uint8_t*& p, const uint8_t* end, uint64_t size,
                bool size_read) {
  // On failure the cursor goes to the end, so that the attributes after a cut-off block are not
  // decoded from the middle of its data.
  if (!size_read || size > bytes_left(p, end)) {
    attr->blk = {0, nullptr};
    p = end;
    return;
  }
  attr->blk = {static_cast<uint32_t>(size), p};
  p += size;
}

// A fixed-size length field: false when it does not fit (the cursor then
// stays for read_block to move to the end).
uint64_t read_block_length(const tav_file* file, const uint8_t*& p, const uint8_t* end,
                           uint32_t n, bool* read) {
  *read = bytes_left(p, end) >= n;
  return *read ? dbg_read_u(file, p, end, n) : 0;
}

// The string at `offset` of a section buffer, null when outside it or empty.
const char* section_string(const dwarf2_section_buffer& buffer, uint64_t offset) {
  // The bound covers only the start of the string; its end is covered by the zero byte that
  // dwarf2_read_section stores after the contents.
  if (buffer.data == nullptr || offset >= buffer.size) return nullptr;
  const char* s = reinterpret_cast<const char*>(buffer.data + offset);
  return *s != '\0' ? s : nullptr;
}

// Loads the string section at the first use and keeps it in the given buffer. The result points
// into that buffer and is valid as long as the state's contents are.
const char* debug_string(dwarf2_unit* unit, uint32_t row, dwarf2_section_buffer* buffer,
                         uint64_t offset) {
  dwarf2_file_state* state = unit->state;
  if (!dwarf2_read_section(state, state->debug_file, row, state->symbols, offset, buffer))
    return nullptr;
  return section_string(*buffer, offset);
}

// The alternate file is read without symbols, so its strings are taken unrelocated. A missing file
// yields null, as a bad offset does, and the attribute simply has no text.
const char* alt_string(dwarf2_unit* unit, uint64_t offset) {
  dwarf2_file_state* state = unit->state;
  tav_file* alt = dwarf2_alt_file(state);
  if (alt == nullptr ||
      !dwarf2_read_section(state, alt, dbg_str_alt, nullptr, offset, &state->alt_str))
    return nullptr;
  return section_string(state->alt_str, offset);
}

// Adds a range next to the first, or widens one it touches.
bool add_range(tav_file* file, dwarf2_addr_range* first, uint64_t low, uint64_t high) {
  // An empty range covers no address and is dropped, which also keeps it from using up the first
  // slot.
  if (low == high) return true;
  // A high end of 0 marks the embedded first range as unused, so the first real range is stored
  // there without an allocation.
  if (first->high == 0) {
    first->low = low;
    first->high = high;
    return true;
  }
  // With 0x100-0x180 present, adding 0x180-0x1c0 leaves one range, 0x100-0x1c0. The search stops
  // at the first neighbour, so two ranges that come to touch each other this way stay separate.
  for (dwarf2_addr_range* r = first; r != nullptr; r = r->next) {
    if (r->high == low) {
      r->high = high;
      return true;
    }
    if (r->low == high) {
      r->low = low;
      return true;
    }
  }
  auto* added = static_cast<dwarf2_addr_range*>(tav_file_alloc(file, sizeof(dwarf2_addr_range)));
  if (added == nullptr) return false;
  *added = {.next = first->next, .low = low, .high = high};
  // New ranges go in behind the first one, whose address is fixed because it is embedded in its
  // owner.
  first->next = added;
  return true;
}

// Appends one specification to the abbreviation's heap list.
bool append_spec(dwarf2_abbrev* abbrev, const dwarf2_attr_spec& spec) {
  // The capacity is not stored but follows from the count: the array grows by four entries when
  // the count is 0, 4, 8 and so on. Changing the step in one place only would overrun the array.
  if (abbrev->attr_count % 4 == 0) {
    void* grown = tav_checked_realloc_array(abbrev->attrs, abbrev->attr_count + 4,
                                            sizeof(dwarf2_attr_spec));
    // On failure the old array is still attached to the abbreviation, and the caller has to free
    // it.
    if (grown == nullptr) return false;
    abbrev->attrs = static_cast<dwarf2_attr_spec*>(grown);
  }
  abbrev->attrs[abbrev->attr_count++] = spec;
  return true;
}

// The DW_AT_comp_dir text without a "machine:" prefix ("host.:/dir").
const char* strip_machine_prefix(const char* dir) {
  if (dir == nullptr) return nullptr;
  const char* colon = std::strchr(dir, ':');
  // The dot before the colon and the slash after it are both required. "host.:/dir" becomes
  // "/dir", while a drive path such as "C:/dir" is left as it is.
  if (colon != nullptr && colon != dir && colon[-1] == '.' && colon[1] == '/') return colon + 1;
  return dir;
}

// What the unit's first DIE, at p, says of the unit.
bool read_unit_die(dwarf2_unit* unit, const dwarf2_abbrev* abbrev, const uint8_t* p) {
  // The attributes must be read strictly in the order of the abbreviation, because each value
  // starts where the previous one ended. That is why even unused ones are decoded.
  const uint8_t* const end = unit->end;
  uint64_t low = 0;
  uint64_t high = 0;
  bool high_relative = false;
  for (uint32_t i = 0; i < abbrev->attr_count; ++i) {
    dwarf2_attr attr;
    p = dwarf2_read_attribute(&attr, &abbrev->attrs[i], unit, p, end);
    // Null means a form of unknown size, after which no further attribute can be located, so the
    // whole unit is given up.
    if (p == nullptr) return false;
    if (attr.form == 0) continue;
    switch (attr.name) {
      case dw_at_stmt_list:
        unit->has_line_program = true;
        unit->line_offset = dwarf2_attr_number(attr);
        break;
      case dw_at_name:
        if (const char* s = dwarf2_attr_string(attr)) unit->name = s;
        break;
      case dw_at_low_pc:
        low = dwarf2_attr_number(attr);
        // Range list entries of this unit are relative to this address, so it is kept separately
        // from the unit's own range.
        if (abbrev->tag == dw_tag_compile_unit) unit->base_address = low;
        break;
      case dw_at_high_pc:
        high = dwarf2_attr_number(attr);
        // Any form other than an address makes the high value a length. It is only noted here,
        // because the low address may come later in the attribute order.
        high_relative = attr.form != dw_form_addr;
        break;
      case dw_at_ranges:
        if (!dwarf2_read_range_list(unit, &unit->ranges, dwarf2_attr_number(attr))) return false;
        break;
      case dw_at_comp_dir:
        if (dwarf2_is_string_form(attr.form)) {
          unit->comp_dir = strip_machine_prefix(attr.str);
        } else {
          _tav_report_error(
              tav_tr("DWARF error: DW_AT_comp_dir attribute encountered with a non-string form"));
        }
        break;
      case dw_at_language: unit->lang = static_cast<uint32_t>(dwarf2_attr_number(attr)); break;
      default: break;
    }
  }
  // With a low address of 0x1000 and a length of 0x40 the range ends at 0x1040.
  if (high_relative) high += low;
  // A unit without a high address adds no range here. If it has no range list either, its ranges
  // stay unknown and lookups treat it as a possible home for any address.
  if (high != 0 && !dwarf2_add_range(unit, &unit->ranges, low, high)) return false;
  // After the last attribute the cursor stands at the entry that follows, which is where a later
  // walk through the unit's entries begins.
  unit->first_child = p;
  return true;
}

}  // namespace

bool dwarf2_is_string_form(uint32_t form) {
  return form == dw_form_string || form == dw_form_strp || form == dw_form_line_strp ||
         form == dw_form_kiv_strp_alt;
}

bool dwarf2_is_block_form(uint32_t form) {
  return form == dw_form_block1 || form == dw_form_block2 || form == dw_form_block4 ||
         form == dw_form_block || form == dw_form_exprloc;
}

// Yields 0 for strings, blocks and values that could not be read, so callers can use the result
// without testing the form but cannot tell such a case from a real 0.
uint64_t dwarf2_attr_number(const dwarf2_attr& attr) {
  if (attr.form == 0 || dwarf2_is_string_form(attr.form) || dwarf2_is_block_form(attr.form))
    return 0;
  return attr.u;
}

// Takes the cursor by value, so callers must advance by the address size themselves. It returns 0
// when too few bytes are left.
uint64_t dwarf2_read_address(dwarf2_unit* unit, const uint8_t* p, const uint8_t* end) {
  const uint32_t size = unit->addr_size;
  if (bytes_left(p, end) < size) return 0;
  const target_vector* t = unit->file->target;
  // Sign extension makes 32-bit addresses match targets that keep them widened: 0x80001000 is
  // returned as 0xffffffff80001000.
  const bool sign = sign_extends_addresses(unit->file);
  switch (size) {
    case 2: return sign ? static_cast<uint64_t>(t->data_read_s16(p)) : t->data_read_u16(p);
    case 4: return sign ? static_cast<uint64_t>(t->data_read_s32(p)) : t->data_read_u32(p);
    case 8: return sign ? static_cast<uint64_t>(t->data_read_s64(p)) : t->data_read_u64(p);
    // Cannot be reached for units made by dwarf2_read_unit, which refuses sizes other than 2, 4
    // and 8.
    default: _tav_fatal_internal_error(source_name, __LINE__, "dwarf2_read_address");
  }
}

// Decodes one value and returns the cursor after it. Null is returned only for an unknown form;
// data that ends too early gives a form of 0 instead, which callers skip while going on with the
// next attribute.
const uint8_t* dwarf2_read_attribute(dwarf2_attr* attr, const dwarf2_attr_spec* spec,
                                     dwarf2_unit* unit, const uint8_t* p, const uint8_t* end) {
  tav_file* file = unit->file;
  uint32_t form = spec->form;
  int64_t implicit = spec->implicit_const;
  attr->name = spec->name;
  attr->form = form;
  attr->u = 0;
  // An indirect form names the real one in the data; each step takes a
  // byte, so the loop ends with the data.
  for (;;) {
    // A present flag is let through at the very end because it occupies no bytes: its existence is
    // its value.
    if (p >= end && form != dw_form_flag_present) {
      dwarf2_error("DWARF error: info pointer extends beyond end of attributes");
      attr->form = 0;
      return p;
    }
    if (form != dw_form_indirect) break;
    form = static_cast<uint32_t>(dbg_read_uleb(file, p, end));
    // When the form itself comes from the data, the constant follows it there, and it replaces the
    // one from the abbreviation.
    if (form == dw_form_implicit_const) implicit = dbg_read_sleb(file, p, end);
    attr->form = form;
  }

  bool size_read = false;
  uint64_t size = 0;
  switch (form) {
    case dw_form_addr:
      attr->u = dwarf2_read_address(unit, p, end);
      dbg_skip(p, end, unit->addr_size);
      break;
    case dw_form_ref_addr:
      // Version 2 stores these references with the size of an address, later versions with the
      // size of an offset. The wrong choice would shift all following attributes.
      if (unit->version == 2) {
        attr->u = dwarf2_read_address(unit, p, end);
        dbg_skip(p, end, unit->addr_size);
      } else {
        attr->u = dbg_read_u(file, p, end, unit->offset_size);
      }
      break;
    case dw_form_block2:
      size = read_block_length(file, p, end, 2, &size_read);
      read_block(attr, p, end, size, size_read);
      break;
    case dw_form_block4:
      size = read_block_length(file, p, end, 4, &size_read);
      read_block(attr, p, end, size, size_read);
      break;
    case dw_form_block1:
      size = read_block_length(file, p, end, 1, &size_read);
      read_block(attr, p, end, size, size_read);
      break;
    case dw_form_block:
    case dw_form_exprloc:
      size = dbg_read_uleb(file, p, end);
      // The length has a variable size, so there is no fixed field to test beforehand; read_block
      // still compares the length with the bytes that remain.
      read_block(attr, p, end, size, true);
      break;
    case dw_form_data1:
    case dw_form_flag:
    case dw_form_ref1: attr->u = dbg_read_u(file, p, end, 1); break;
    case dw_form_data2:
    case dw_form_ref2: attr->u = dbg_read_u(file, p, end, 2); break;
    case dw_form_data4:
    case dw_form_ref4: attr->u = dbg_read_u(file, p, end, 4); break;
    case dw_form_data8:
    case dw_form_ref8:
    case dw_form_ref_sig8: attr->u = dbg_read_u(file, p, end, 8); break;
    case dw_form_string: {
      const char* s = dbg_read_string(p, end);
      // Empty strings become null, as in section_string, so that callers need only one test for a
      // missing text.
      attr->str = s != nullptr && *s != '\0' ? s : nullptr;
      break;
    }
    case dw_form_sdata: attr->s = dbg_read_sleb(file, p, end); break;
    case dw_form_udata:
    case dw_form_ref_udata: attr->u = dbg_read_uleb(file, p, end); break;
    case dw_form_strp:
      attr->str = debug_string(unit, dbg_str, &unit->state->str,
                               dbg_read_u(file, p, end, unit->offset_size));
      break;
    case dw_form_line_strp:
      attr->str = debug_string(unit, dbg_line_str, &unit->state->line_str,
                               dbg_read_u(file, p, end, unit->offset_size));
      break;
    case dw_form_kiv_strp_alt:
      attr->str = alt_string(unit, dbg_read_u(file, p, end, unit->offset_size));
      break;
    case dw_form_sec_offset:
    case dw_form_kiv_ref_alt: attr->u = dbg_read_u(file, p, end, unit->offset_size); break;
    case dw_form_flag_present: attr->u = 1; break;
    case dw_form_implicit_const:
      // Reported as an ordinary signed constant, so code that uses the attribute need not know
      // that the value came from the abbreviation.
      attr->form = dw_form_sdata;
      attr->s = implicit;
      break;
    default:
      dwarf2_error("DWARF error: invalid or unhandled FORM value: %#x", form);
      return nullptr;
  }
  return p;
}

// Null tells that the number is not in the table, which the table reader also uses to recognise a
// repeated number.
dwarf2_abbrev* dwarf2_lookup_abbrev(dwarf2_abbrev** table, uint64_t number) {
  for (dwarf2_abbrev* a = table[number % dwarf2_abbrev_buckets]; a != nullptr; a = a->next)
    if (a->number == number) return a;
  return nullptr;
}

// Frees only the attribute lists, as the entries and the bucket array belong to the arena. Each
// list is reset, so a second call on the same table frees nothing twice.
void dwarf2_free_abbrevs(dwarf2_abbrev** table) {
  if (table == nullptr) return;
  for (uint32_t i = 0; i < dwarf2_abbrev_buckets; ++i)
    for (dwarf2_abbrev* a = table[i]; a != nullptr; a = a->next) {
      std::free(a->attrs);
      a->attrs = nullptr;
      a->attr_count = 0;
    }
}

dwarf2_abbrev** dwarf2_read_abbrevs(tav_file* file, uint64_t offset, dwarf2_file_state* state) {
  if (!dwarf2_read_section(state, file, dbg_abbrev, state->symbols, offset, &state->abbrev))
    return nullptr;
  // Needed for offset 0 in an empty section, which dwarf2_read_section lets pass.
  if (offset >= state->abbrev.size) return nullptr;
  auto* table = static_cast<dwarf2_abbrev**>(
      tav_file_alloc_array_zeroed(file, dwarf2_abbrev_buckets, sizeof(dwarf2_abbrev*)));
  if (table == nullptr) return nullptr;

  const uint8_t* p = state->abbrev.data + offset;
  const uint8_t* end = state->abbrev.data + state->abbrev.size;
  // A table that starts with 0 is valid and comes back empty, which is different from the null of
  // a failure.
  uint64_t number = dbg_read_uleb(file, p, end);
  while (number != 0) {
    auto* abbrev = static_cast<dwarf2_abbrev*>(tav_file_alloc_zeroed(file, sizeof(dwarf2_abbrev)));
    if (abbrev == nullptr) {
      dwarf2_free_abbrevs(table);
      return nullptr;
    }
    abbrev->number = static_cast<uint32_t>(number);
    abbrev->tag = static_cast<uint32_t>(dbg_read_uleb(file, p, end));
    abbrev->has_children = dbg_read_u8(file, p, end) != 0;
    for (;;) {
      const auto name = static_cast<uint32_t>(dbg_read_uleb(file, p, end));
      const auto form = static_cast<uint32_t>(dbg_read_uleb(file, p, end));
      // This form keeps its value in the abbreviation table, so it must be consumed here or the
      // next name would be read from the wrong place.
      const int64_t constant = form == dw_form_implicit_const ? dbg_read_sleb(file, p, end) : -1;
      // The list ends with a pair of zeros. The test comes after both reads so that the second
      // zero is consumed as well.
      if (name == 0) break;
      if (!append_spec(abbrev, {.name = name, .form = form, .implicit_const = constant})) {
        // The entry is not yet linked into its bucket, so freeing the table would miss its
        // attribute list.
        std::free(abbrev->attrs);
        dwarf2_free_abbrevs(table);
        return nullptr;
      }
    }
    dwarf2_abbrev** bucket = &table[number % dwarf2_abbrev_buckets];
    abbrev->next = *bucket;
    *bucket = abbrev;
    // Tables that are not ended by 0 stop at the first repeated number.
    if (p >= end) break;
    number = dbg_read_uleb(file, p, end);
    if (dwarf2_lookup_abbrev(table, number) != nullptr) break;
  }
  return table;
}

bool dwarf2_add_range(dwarf2_unit* unit, dwarf2_addr_range* first, uint64_t low, uint64_t high) {
  return add_range(unit->file, first, low, high);
}

// Reads pairs of addresses until a pair of zeros and adds them to the given list. A list that runs
// out of data before the closing pair is a failure, though the ranges found until then stay added.
bool dwarf2_read_range_list(dwarf2_unit* unit, dwarf2_addr_range* first, uint64_t offset) {
  dwarf2_file_state* state = unit->state;
  // Offset 0 is passed so that only the loading is checked; the actual offset is tested separately
  // below.
  if (!dwarf2_read_section(state, state->debug_file, dbg_ranges, state->symbols, 0,
                           &state->ranges))
    return false;
  if (offset > state->ranges.size) return false;
  const uint8_t* p = state->ranges.data + offset;
  const uint8_t* end = state->ranges.data + state->ranges.size;
  const uint32_t size = unit->addr_size;
  // For 4-byte addresses this is 0xffffffff. Eight bytes are handled apart because shifting a
  // 64-bit value by 64 is undefined.
  const uint64_t all_ones = size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (size * 8)) - 1;
  uint64_t base = unit->base_address;
  while (bytes_left(p, end) >= 2 * uint64_t{size}) {
    const uint64_t low = dwarf2_read_address(unit, p, end);
    p += size;
    const uint64_t high = dwarf2_read_address(unit, p, end);
    p += size;
    if (low == 0 && high == 0) return true;
    // A low value of all ones is no address but announces a new base in the high value. Both are
    // masked because sign extension may have filled the upper bits of a shorter address.
    if ((low & all_ones) == all_ones && (high & all_ones) != all_ones) {
      base = high;
      continue;
    }
    // With a base of 0x1000 the pair 0x10, 0x30 adds the range 0x1010-0x1030.
    if (!dwarf2_add_range(unit, first, base + low, base + high)) return false;
  }
  return false;
}

// The high end is exclusive, so for 0x1000-0x1040 the address 0x103f is inside and 0x1040 is not.
// Units marked with an error hold nothing.
bool dwarf2_unit_may_hold(const dwarf2_unit* unit, uint64_t address) {
  if (unit->error) return false;
  for (const dwarf2_addr_range* r = &unit->ranges; r != nullptr; r = r->next)
    if (r->low <= address && address < r->high) return true;
  return false;
}

// Expects the state's read position just after the length field, while start points at the unit's
// first byte. The position is not moved here; the caller does that on success and stops reading
// for good on null.
dwarf2_unit* dwarf2_read_unit(dwarf2_file_state* state, uint64_t length, const uint8_t* start,
                              uint8_t offset_size) {
  tav_file* file = state->debug_file;
  const uint8_t* p = state->info_ptr;
  const uint8_t* const end = p + length;

  const uint32_t version = dbg_read_u16(file, p, end);
  if (version < 2 || version > 5) {
    // Version 0 is padding.
    if (version != 0)
      dwarf2_error(
          "DWARF error: found dwarf version '%u', this reader only handles version 2, 3, 4 "
          "and 5 information",
          version);
    return nullptr;
  }
  uint8_t unit_type = 0;
  uint8_t addr_size = 0;
  uint64_t abbrev_offset = 0;
  // Version 5 adds a unit type and puts the address size before the abbreviation offset; in
  // earlier versions the offset comes first.
  if (version == 5) {
    unit_type = dbg_read_u8(file, p, end);
    addr_size = dbg_read_u8(file, p, end);
    abbrev_offset = dbg_read_u(file, p, end, offset_size);
  } else {
    abbrev_offset = dbg_read_u(file, p, end, offset_size);
    addr_size = dbg_read_u8(file, p, end);
  }
  // Type units have an 8-byte signature and an offset to the type between the header and the first
  // entry. Both must be skipped for the abbreviation number to be read from the right place.
  if (unit_type == dw_ut_type) {
    dbg_skip(p, end, 8);
    dbg_skip(p, end, offset_size);
  }
  if (addr_size > 8) {
    dwarf2_error(
        "DWARF error: found address size '%u', this reader can not handle sizes greater than "
        "'%u'",
        static_cast<uint32_t>(addr_size), 8u);
    return nullptr;
  }
  // The other functions here rely on this check: addresses are read only in these three sizes, and
  // a size of 0 would keep the range list loop from advancing.
  if (addr_size != 2 && addr_size != 4 && addr_size != 8) {
    // Not a catalogue message.
    _tav_report_error(
        "DWARF error: found address size '%u', this reader can only handle address sizes '2', "
        "'4' and '8'",
        static_cast<uint32_t>(addr_size));
    tav_set_error(tav_err_bad_input_value);
    return nullptr;
  }

  dwarf2_abbrev** abbrevs = dwarf2_read_abbrevs(file, abbrev_offset, state);
  if (abbrevs == nullptr) return nullptr;
  const uint64_t number = dbg_read_uleb(file, p, end);
  // Number 0 is an empty entry, so the unit is dropped without a message; a nonzero number missing
  // from the table is reported.
  const dwarf2_abbrev* abbrev = number != 0 ? dwarf2_lookup_abbrev(abbrevs, number) : nullptr;
  if (number != 0 && abbrev == nullptr)
    dwarf2_error("DWARF error: could not find abbrev number %u", static_cast<uint32_t>(number));
  auto* unit = abbrev != nullptr
                   ? static_cast<dwarf2_unit*>(tav_file_alloc_zeroed(file, sizeof(dwarf2_unit)))
                   : nullptr;
  if (unit != nullptr) {
    unit->file = file;
    unit->version = static_cast<uint8_t>(version);
    unit->addr_size = addr_size;
    unit->offset_size = offset_size;
    unit->abbrevs = abbrevs;
    unit->end = end;
    unit->state = state;
    unit->start = start;
    // The fields set above must be complete before this call, since decoding attributes depends on
    // the version, the sizes and the state.
    if (read_unit_die(unit, abbrev, p)) return unit;
  }
  // The unit is dropped; its table's lists are on the heap.
  dwarf2_free_abbrevs(abbrevs);
  return nullptr;
}
