// Symbols the emulation looks after before dynamic sizing: the symbols the
// script assigns, which may have to be dynamic, and __ehdr_start, which
// must not be taken for an undefined dynamic symbol.
#include <cstring>

#include "tav/elflink/elf_link_services.h"
#include "tav/elflink/elf_link_table.h"
#include "tav/section/section.h"
#include "zek/emul/mips_emu.h"
#include "zek/zekctx.h"
#include "zek/zekexp.h"
#include "zek/zeklang.h"
#include "zek/zekmisc.h"

namespace {

constexpr char ehdr_start_name[] = "__ehdr_start";

void note_assignment(const char* name, bool provide, bool hidden) {
  if (!tav_elf_note_script_assignment(link_ctx.output_file, &link_ctx, name, provide, hidden))
    report_error(zek_tr("%F%P: failed to record assignment to %s: %E\n"), name);
}

// The parser bounds the depth of expression trees.
void note_tree(const expr_node* t) {
  while (t != nullptr) {
    switch (t->expr_class) {
      case XC_BINARY:
        note_tree(t->binary.lhs);
        t = t->binary.rhs;
        break;
      case XC_TERNARY:
        note_tree(t->ternary.cond);
        note_tree(t->ternary.then_tree);
        t = t->ternary.else_tree;
        break;
      case XC_UNARY: t = t->unary.operand; break;
      case XC_ASSIGN:
      case XC_PROVIDE:
      case XC_PROVIDED:
        if (std::strcmp(t->assign.dest, ".") != 0)
          note_assignment(t->assign.dest, t->expr_class != XC_ASSIGN, t->assign.hidden != 0);
        t = t->assign.src;
        break;
      default: return;
    }
  }
}

void note_statement(script_stmt* s) {
  if (s->kind == STMT_ASSIGN) note_tree(stmt_as<assign_stmt>(s)->assign_tree);
}

// __ehdr_start as it was before it stood in for a defined symbol.
struct saved_entry {
  elf_link_sym* entry = nullptr;
  link_sym_kind kind{};
  link_sym* undef_next = nullptr;
  tav_sect* section = nullptr;
  uint64_t value = 0;
};

saved_entry ehdr_start;

}  // namespace

void mips_emu_note_script_assignments() { lang_walk_all_statements(note_statement); }

void mips_emu_hold_ehdr_start() {
  ehdr_start = saved_entry{};
  auto* entry = reinterpret_cast<elf_link_sym*>(
      tav_link_hash_lookup(link_ctx.link_table, ehdr_start_name, false, false, true));
  if (entry == nullptr) return;
  link_sym& root = entry->root;
  switch (root.sym_kind) {
    case link_sym_kind::new_entry:
    case link_sym_kind::undefined:
    case link_sym_kind::undefined_weak:
    case link_sym_kind::common: break;
    default: return;
  }
  elf_link_hide(&link_ctx, entry, true);
  if (elf_visibility(entry->elf_other) != STV_INTERNAL)
    entry->elf_other = static_cast<uint8_t>((entry->elf_other & ~elf_visibility_mask) | STV_HIDDEN);
  // The two words of the entry's kind-dependent state, whatever its kind.
  ehdr_start = saved_entry{entry, root.sym_kind, root.undef_next, root.def_section, root.def_value};
  root.sym_kind = link_sym_kind::defined;
  root.def_section = tav_abs_section;
  root.def_value = 0;
}

void mips_emu_release_ehdr_start() {
  if (ehdr_start.entry == nullptr) return;
  link_sym& root = ehdr_start.entry->root;
  root.sym_kind = ehdr_start.kind;
  root.undef_next = ehdr_start.undef_next;
  root.def_section = ehdr_start.section;
  root.def_value = ehdr_start.value;
  ehdr_start = saved_entry{};
}
