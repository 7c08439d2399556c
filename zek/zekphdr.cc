// PHDRS: which output sections each program header receives. A statement
// without a header list takes the list of the statement before it, so a
// run of sections follows the one that named its headers.
#include <cstring>
#include <vector>

#include "zek/zekctx.h"
#include "zek/zekeval.h"
#include "zek/zeklang.h"
#include "zek/zeklayout.h"
#include "zek/zekmisc.h"
#include "zek/zekoutsect.h"

namespace {

// Turns each entry of phdr_list into one tav_record_phdr call on the output file, together with
// the sections whose header names match it. The walk over the output statements is repeated for
// each entry and marks the name nodes that matched. A last walk reports names left unmarked, so it
// has to come after all entries are handled.
constexpr uint32_t pt_interp = 3;

// Serves allocated sections that stand before the first header list: they borrow the nearest list
// after them.
phdr_name_node* next_header_list(const out_sect_stmt* os) {
  for (const out_sect_stmt* n = os->next_out; n != nullptr; n = n->next_out)
    if (n->constraint >= 0 && n->phdrs != nullptr) return n->phdrs;
  report_error(zek_tr("%F%P: no sections assigned to phdrs\n"));
  return nullptr;
}

}  // namespace

void lang_check_phdr_names() {
  phdr_name_node* last = nullptr;
  std::vector<tav_sect*> sections;
  for (const phdr_entry* entry = phdr_list; entry != nullptr; entry = entry->next) {
    sections.clear();
    for (out_sect_stmt* os = out_sect_list; os != nullptr; os = os->next_out) {
      if (os->constraint < 0) continue;
      phdr_name_node* list = os->phdrs;
      if (list != nullptr) {
        last = list;
      } else {
        // Inheriting is for allocated sections whose sectype is not 2. A pt_interp entry takes no
        // inherited section, so a statement has to name that header itself.
        if (os->sectype == 2 || os->section == nullptr ||
            (os->section->sect_flags & sf_alloc) == 0 || entry->type == pt_interp)
          continue;
        list = last != nullptr ? last : next_header_list(os);
      }
      // Tested only after `last` is set, so a statement without a section still hands its header
      // list on.
      if (os->section == nullptr) continue;
      for (phdr_name_node* n = list; n != nullptr; n = n->next) {
        if (std::strcmp(n->name, entry->name) != 0) continue;
        sections.push_back(os->section);
        n->used = 1;
      }
    }
    const bool flags_given = entry->flags_tree != nullptr;
    const bool at_given = entry->at_tree != nullptr;
    const auto flags =
        static_cast<uint32_t>(flags_given ? xpr_eval_int(entry->flags_tree, 0, "phdr flags") : 0);
    const uint64_t at = at_given ? xpr_eval_vma(entry->at_tree, 0, "phdr load address") : 0;
    if (!tav_record_phdr(link_ctx.output_file, entry->type, flags_given, flags, at_given, at,
                         entry->filehdr != 0, entry->phdrs != 0,
                         static_cast<uint32_t>(sections.size()), sections.data()))
      report_error(zek_tr("%F%P: tav_record_phdr failed: %E\n"));
  }
  for (const out_sect_stmt* os = out_sect_list; os != nullptr; os = os->next_out) {
    if (os->constraint < 0 || os->section == nullptr) continue;
    // NONE may stay unmatched: it keeps a section, and those that inherit its list, out of the
    // headers.
    for (const phdr_name_node* n = os->phdrs; n != nullptr; n = n->next)
      if (!n->used && std::strcmp(n->name, "NONE") != 0)
        report_error(zek_tr("%X%P: section `%s' assigned to non-existent phdr `%s'\n"), os->name,
                     n->name);
  }
}
