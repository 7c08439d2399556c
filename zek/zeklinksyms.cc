// Link symbols the layout makes itself: names that must stay undefined or
// defined, the roots of section garbage collection, common symbols, and the
// start, stop, start-of and size-of symbols of sections.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "tav/link/linker.h"
#include "tav/section/section.h"
#include "tav/symbol/syms.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zeklayout.h"
#include "zek/zekmisc.h"
#include "zek/zekpool.h"
#include "zek/zeksize.h"

// Where the entry point falls back to when the entry name is neither a placed symbol nor a number;
// see lang_set_entry_address.
const char* const entry_section_name = ".text";
undef_name_node* required_name_list;
// Symbols the target hook really provided. lang_undo_unplaced_start_stop and
// lang_finish_start_stop revisit only these.
std::vector<link_sym*> start_stop_syms;
bool common_map_header_done;

namespace {

void print_common_line(const char* name, uint64_t size, tav_sect* section) {
  if (!common_map_header_done) {
    common_map_header_done = true;
    report_map(zek_tr("\nAllocating common symbols\n"));
    report_map(zek_tr("Common symbol       size              file\n\n"));
  }
  // The demangled text is a heap copy and may be null, in which case the raw name is shown. Its
  // length is taken before the free, because the column arithmetic below still needs it.
  char* demangled = tav_demangle_symbol_name(link_ctx.output_file, name, 3);
  const char* shown = demangled != nullptr ? demangled : name;
  size_t column = std::strlen(shown);
  report_map("%s", shown);
  std::free(demangled);
  if (column > 18) {
    report_map("\n");
    column = 0;
  }
  // Sizes start at column 20 with at least one space before them: a 5-character name gets 15
  // spaces, an 18-character name 2, and a 19-character name sits on its own line with 20 spaces
  // below it.
  do {
    report_map(" ");
  } while (++column < 20);
  char digits[24];
  // A size beyond 32 bits is printed with all 16 digits; a smaller one is padded on the right
  // instead, so 0x40 is followed by 14 spaces and the file column stays aligned.
  if (size > 0xffffffffu)
    std::snprintf(digits, sizeof digits, "%016" PRIx64, size);
  else
    std::snprintf(digits, sizeof digits, "%" PRIx64, size);
  report_map("0x%s", digits);
  for (size_t n = std::strlen(digits); n < 16; ++n) report_map(" ");
  report_map("%pB\n", section->holder_file);
}

bool defined(const link_sym* h) {
  return h->sym_kind == link_sym_kind::defined || h->sym_kind == link_sym_kind::defined_weak;
}

// The two "%s" in the format are counted although they vanish, so the buffer is always long
// enough: "%s__start_%s" with an empty prefix and "foo" reserves 16 bytes for the 12 that
// "__start_foo" needs.
void define_named(const char* format, const char* prefix, const char* name, tav_sect* section) {
  size_t size = std::strlen(format) + std::strlen(prefix) + std::strlen(name) + 1;
  char* text = static_cast<char*>(layout_alloc(size));
  std::snprintf(text, size, format, prefix, name);
  lang_define_start_stop(text, section);
}

// Compares against ASCII ranges, so the locale that main sets has no influence. An empty name
// fails, and ".text" fails at its dot.
bool is_c_identifier(const char* name) {
  if (*name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

}  // namespace

void lang_enter_undef_symbol(const char* name) {
  link_sym* h = tav_link_hash_lookup(link_ctx.link_table, name, true, false, true);
  // h is dereferenced next, so this relies on the %F report not returning.
  if (h == nullptr) report_error(zek_tr("%F%P: tav_link_hash_lookup failed: %E\n"));
  // Only a fresh entry is made undefined; a name the table already knows keeps its state, which
  // makes repeated calls harmless.
  if (h->sym_kind != link_sym_kind::new_entry) return;
  h->sym_kind = link_sym_kind::undefined;
  h->ref_file = nullptr;
  h->nonplugin_regular = 1;
  tav_link_note_undefined(link_ctx.link_table, h);
}

// Besides asking for the symbol, keeps a private copy of the name, so the caller's string need not
// outlive the call. lang_check_required_symbols reads the list after definitions are settled.
void lang_add_required(const char* name) {
  lang_add_undef(name, true);
  auto* n = layout_new<undef_name_node>();
  *n = undef_name_node{required_name_list, layout_strdup(name)};
  required_name_list = n;
}

// Stores the pointer itself, unlike lang_add_required, so the name must live as long as the root
// list.
void lang_add_gc_root(const char* name) {
  auto* n = layout_new<link_name_node>();
  *n = link_name_node{link_ctx.gc_roots, name};
  link_ctx.gc_roots = n;
}

// Walk callback that returns true for skipped and allocated symbols alike. `pass` points to an
// alignment power that filters the symbols, or is null to take every common one. A symbol
// allocated in one walk is no longer common, so later walks pass over it.
bool lang_allocate_common(link_sym* h, void* pass) {
  if (h->sym_kind != link_sym_kind::common) return true;
  if (pass != nullptr) {
    uint32_t power = h->common_info->align_power;
    uint32_t limit = *static_cast<const uint32_t*>(pass);
    bool descending = link_opts.sort_common == 2;
    // With power 3, the descending walks skip the symbol at limit 4 and take it at 3; the
    // ascending ones skip it at 0, 1 and 2 and take it at 3.
    if (descending ? power < limit : power > limit) return true;
  }
  // Allocation turns the common fields into the definition.
  uint64_t size = h->common_size;
  tav_sect* section = h->common_info->common_section;
  tav_file* out = link_ctx.output_file;
  if (!out->target->allocate_common_symbol(out, &link_ctx, h))
    report_error(zek_tr("%F%P: could not define common symbol `%pT': %E\n"), link_sym_name(h));
  if (link_opts.map_file != nullptr) print_common_line(link_sym_name(h), size, section);
  return true;
}

// A relocatable link leaves commons as they are unless allocation is forced.
void lang_allocate_commons() {
  if (link_ctx.no_define_common || (link_is_relocatable(link_ctx) && !link_opts.force_common_alloc))
    return;
  // Alignment powers per walk; the last ascending walk takes the rest.
  static constexpr uint32_t descending[] = {4, 3, 2, 1, 0};
  static constexpr uint32_t ascending[] = {0, 1, 2, 3, 4, ~uint32_t{0}};
  link_sym_table* table = link_ctx.link_table;
  if (link_opts.sort_common == 0) {
    tav_link_hash_walk(table, lang_allocate_common, nullptr);
    return;
  }
  // Powers of 4 and above share the first descending walk, and those above 4 the last ascending
  // one; within a walk the order is that of the table.
  for (uint32_t pass : link_opts.sort_common == 2 ? std::span<const uint32_t>(descending)
                                                  : std::span<const uint32_t>(ascending))
    tav_link_hash_walk(table, lang_allocate_common, &pass);
}

void lang_define_start_stop(const char* name, tav_sect* section) {
  link_sym* h = link_ctx.output_file->target->provide_start_stop(&link_ctx, name, section);
  if (h != nullptr) start_stop_syms.push_back(h);
}

// The start and stop symbols of input sections whose names are C
// identifiers.
void lang_define_input_start_stop() {
  // A target without a prefix character has 0 here, which makes the prefix an empty string; with
  // '_' the section "foo" gives "___start_foo".
  const char prefix[2] = {static_cast<char>(link_ctx.output_file->target->symbol_prefix_char),
                          '\0'};
  for (tav_file* f = link_ctx.input_files; f != nullptr; f = static_cast<tav_file*>(f->link_slot)) {
    for (tav_sect* s = f->first_section; s != nullptr; s = s->next_sect) {
      if (!is_c_identifier(s->sect_name)) continue;
      define_named("%s__start_%s", prefix, s->sect_name, s);
      define_named("%s__stop_%s", prefix, s->sect_name, s);
    }
  }
}

// Start and stop symbols whose section did not reach an output section of
// its own name are not defined after all.
void lang_undo_unplaced_start_stop() {
  // Must run before lang_finish_start_stop, which replaces def_section: here it still has to be
  // the input section the symbol was provided for.
  for (link_sym* h : start_stop_syms) {
    if (h->script_defined || !defined(h)) continue;
    tav_sect* s = h->def_section;
    tav_sect* o = s->out_section;
    // An input section "foo" placed in output section "foo" keeps its symbols; placed in ".data",
    // or discarded, it loses them.
    if (o == nullptr || o->holder_file != link_ctx.output_file ||
        std::strcmp(o->sect_name, s->sect_name) != 0) {
      h->sym_kind = link_sym_kind::undefined;
      h->ref_file = nullptr;
    }
  }
}

// These names take no target prefix, so they always begin with a dot, by which
// lang_finish_start_stop tells them from the other pair.
void lang_define_output_start_stop() {
  for (tav_sect* o = link_ctx.output_file->first_section; o != nullptr; o = o->next_sect) {
    define_named("%s.startof.%s", "", o->sect_name, o);
    define_named("%s.sizeof.%s", "", o->sect_name, o);
  }
}

// Gives the recorded symbols their final section and value, so output sizes must be settled by
// now. Symbols set back to undefined are skipped.
void lang_finish_start_stop() {
  size_t lead = link_ctx.output_file->target->symbol_prefix_char != 0 ? 1 : 0;
  for (link_sym* h : start_stop_syms) {
    if (h->sym_kind != link_sym_kind::defined || h->script_defined) continue;
    const char* name = link_sym_name(h);
    tav_sect* o = h->def_section->out_section;
    if (o == nullptr) continue;
    if (name[0] != '.') {
      h->def_section = o;
      // After the optional prefix, "__start_" has 'a' at index 4 and "__stop_" has 'o'. A stop
      // symbol gets the section's size as its offset and so lies just past the end.
      if (std::strlen(name) > lead + 4 && name[lead + 4] == 'o')
        h->def_value = to_addr_units(o->byte_size);
    } else if (name[1] != '\0' && name[2] == 'i') {
      h->def_section = tav_abs_section;
      h->def_value = to_addr_units(o->byte_size);
    }
  }
}

void lang_check_required_symbols() {
  for (const undef_name_node* n = required_name_list; n != nullptr; n = n->next) {
    link_sym* h = tav_link_hash_lookup(link_ctx.link_table, n->name, false, false, true);
    // A symbol that is still common counts as missing, so commons must be allocated before this
    // check.
    if (h == nullptr || !defined(h))
      report_error(zek_tr("%X%P: required symbol `%s' not defined\n"), n->name);
  }
}

// Tries the entry name as a placed symbol, then as a number, and finally falls back to the start
// of .text.
void lang_set_entry_address() {
  bool warn = true;
  bool relocatable = link_is_relocatable(link_ctx);
  // In these links a missing entry is normal, so a warning is due only if the user named one.
  if ((relocatable && !link_ctx.gc_sections) || link_is_shared(link_ctx)) warn = entry_from_cmdline;
  if (relocatable && link_ctx.gc_sections && !entry_from_cmdline && !undef_from_cmdline)
    report_error(zek_tr("%F%P: gc-sections requires either an entry or an undefined symbol\n"));
  const char* name = undef_name_list.name;
  if (name == nullptr) {
    name = default_entry_name;
    warn = false;
  }
  tav_file* out = link_ctx.output_file;
  link_sym* h = tav_link_hash_lookup(link_ctx.link_table, name, false, false, true);
  if (h != nullptr && defined(h) && h->def_section != nullptr &&
      h->def_section->out_section != nullptr) {
    const tav_sect* s = h->def_section;
    // For example, an output section at 0x80010000, an input offset of 0x200 and a symbol value of
    // 0x10 give 0x80010210.
    if (!tav_set_entry_address(out, s->out_section->vaddr + s->out_offset + h->def_value))
      report_error(zek_tr("%F%P: %s: can't set start address\n"), name);
    return;
  }
  const char* end = nullptr;
  uint64_t address = tav_parse_address(name, &end, 0);
  // The name is an address only if something was parsed and nothing is left over.
  if (end == name || *end != '\0') {
    const tav_sect* text = tav_find_section_named(out, entry_section_name);
    if (text == nullptr) {
      if (warn)
        report_error(zek_tr("%P: warning: cannot find entry symbol %s; not setting start "
                            "address\n"),
                     name);
      return;
    }
    address = text->vaddr;
    if (warn)
      report_error(zek_tr("%P: warning: cannot find entry symbol %s; defaulting to %V\n"), name,
                   address);
  }
  if (!tav_set_entry_address(out, address)) report_error(zek_tr("%F%P: can't set start address\n"));
}
