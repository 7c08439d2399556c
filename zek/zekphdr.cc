// PHDRS: which output sections each program header receives. A statement
// without a header list takes the list of the statement before it, so a
// run of sections follows the one that named its headers.
#include <cstring>

#include "zek/zeklang.h"
#include "zek/zeklayout.h"
#include "zek/zekmisc.h"
#include "zek/zekoutsect.h"

namespace {

constexpr uint32_t pt_interp = 3;

phdr_name_node* next_header_list(const out_sect_stmt* os) {
  for (const out_sect_stmt* n = os->next_out; n != nullptr; n = n->next_out)
    if (n->constraint >= 0 && n->phdrs != nullptr) return n->phdrs;
  report_error(zek_tr("%F%P: no sections assigned to phdrs\n"));
  return nullptr;
}

}  // namespace

void lang_check_phdr_names() {
  phdr_name_node* last = nullptr;
  for (const phdr_entry* entry = phdr_list; entry != nullptr; entry = entry->next) {
    for (out_sect_stmt* os = out_sect_list; os != nullptr; os = os->next_out) {
      if (os->constraint < 0) continue;
      phdr_name_node* list = os->phdrs;
      if (list != nullptr) {
        last = list;
      } else {
        if (os->sectype == 2 || os->section == nullptr ||
            (os->section->sect_flags & sf_alloc) == 0 || entry->type == pt_interp)
          continue;
        list = last != nullptr ? last : next_header_list(os);
      }
      if (os->section == nullptr) continue;
      for (phdr_name_node* n = list; n != nullptr; n = n->next)
        if (std::strcmp(n->name, entry->name) == 0) n->used = 1;
    }
  }
  for (const out_sect_stmt* os = out_sect_list; os != nullptr; os = os->next_out) {
    if (os->constraint < 0 || os->section == nullptr) continue;
    for (const phdr_name_node* n = os->phdrs; n != nullptr; n = n->next)
      if (!n->used && std::strcmp(n->name, "NONE") != 0)
        report_error(zek_tr("%X%P: section `%s' assigned to non-existent phdr `%s'\n"), os->name,
                     n->name);
  }
}
