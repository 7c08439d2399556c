// Following an ELF link entry through its indirect and warning links.
#include "tav/elf/elf_link_sym.h"

elf_link_sym* elf_follow_links(elf_link_sym* entry) {
  while (entry->root.sym_kind == link_sym_kind::indirect ||
         entry->root.sym_kind == link_sym_kind::warning)
    entry = reinterpret_cast<elf_link_sym*>(entry->root.link_target);
  return entry;
}
