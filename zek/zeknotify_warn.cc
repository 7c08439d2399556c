// Warning symbols: the text is reported at the first relocation that uses
// the symbol, looked for in the warning's own file first.
#include <cstring>
#include <vector>

#include "tav/link/linker.h"
#include "tav/reloc/reloc.h"
#include "tav/base/targets.h"
#include "zek/zekctx.h"
#include "zek/zekmisc.h"
#include "zek/zeknotify.h"

namespace {

// Reports the warning at the first relocation against `symbol` in `file`;
// false when it has none.
bool warn_at_reloc(tav_file* file, const char* symbol, const char* text) {
  // The relocation reader below is given file->out_symbols, so the symbols have to be loaded
  // first.
  if (!tav_generic_load_symbols(file)) {
    report_error(zek_tr("%F%P: %pB: could not read symbols: %E\n"), file);
  }
  std::vector<tav_reloc_entry*> relocs;
  for (tav_sect* section = file->first_section; section != nullptr;
       section = section->next_sect) {
    int64_t space = file->target->reloc_table_space(file, section);
    if (space < 0) report_error(zek_tr("%F%P: %pB: could not read relocs: %E\n"), file);
    if (space == 0) continue;
    // The space is in bytes: 24 with 8-byte pointers gives 3 slots, plus a spare one. All start
    // null, so a short table ends the scan at the first empty slot.
    relocs.assign(static_cast<size_t>(space) / sizeof(tav_reloc_entry*) + 1, nullptr);
    int64_t count = file->target->read_reloc_table(file, section, relocs.data(),
                                                   file->out_symbols);
    if (count < 0) report_error(zek_tr("%F%P: %pB: could not read relocs: %E\n"), file);
    for (int64_t i = 0; i < count && static_cast<size_t>(i) < relocs.size(); ++i) {
      const tav_reloc_entry* r = relocs[static_cast<size_t>(i)];
      if (r == nullptr) break;
      // A relocation may have no symbol, and a symbol no name; neither can match.
      const tav_sym* target = r->sym_slot != nullptr ? *r->sym_slot : nullptr;
      if (target != nullptr && target->sym_name != nullptr &&
          std::strcmp(target->sym_name, symbol) == 0) {
        report_error("%P: %C: %s%s\n", file, section, r->site, zek_tr("warning: "), text);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// Reports at the most exact place available: the given address, else the first relocation using
// the symbol, else the file, else no place at all.
void warning_symbol_hit(link_context* ctx, const char* text, const char* symbol, tav_file* file,
                        tav_sect* section, uint64_t address) {
  // This one text is silent unless its own option was given.
  if (!link_opts.warn_multiple_gp && std::strcmp(text, "using multiple gp values") == 0) return;
  const char* prefix = zek_tr("warning: ");
  if (section != nullptr) {
    report_error("%P: %C: %s%s\n", file, section, address, prefix, text);
  } else if (file == nullptr) {
    report_error("%P: %s%s\n", prefix, text);
  } else if (symbol == nullptr || *symbol == '\0') {
    report_error("%P: %pB: %s%s\n", file, prefix, text);
  } else {
    // The search stops at the first hit, so the warning is printed once. The file already searched
    // is passed over in the walk through all inputs.
    if (warn_at_reloc(file, symbol, text)) return;
    for (tav_file* other = ctx->input_files; other != nullptr;
         other = static_cast<tav_file*>(other->link_slot)) {
      if (other != file && warn_at_reloc(other, symbol, text)) return;
    }
    report_error("%P: %pB: %s%s\n", file, prefix, text);
  }
}
