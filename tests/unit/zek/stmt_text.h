// The printed form of statement lists, for comparing in tests.
#pragma once

#include <cstdio>
#include <string>

#include "tests/unit/zek/tree_text.h"
#include "zek/zekinput.h"
#include "zek/zekregion.h"
#include "zek/zekstmt.h"

namespace stmt_text_detail {

// Gives two lowercase hex digits per byte in stored order, so the bytes 00 0a print as "000a". A
// size of zero gives an empty string, and f itself must not be null.
inline std::string fill_text(const fill_spec* f) {
  std::string s;
  char buf[4];
  for (uint32_t i = 0; i < f->size; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", f->bytes[i]);
    s += buf;
  }
  return s;
}

inline std::string spec_text(const char* name, const name_list* excluded, int sort) {
  std::string s;
  if (excluded != nullptr) {
    s += "EXCLUDE(";
    for (const name_list* n = excluded; n; n = n->next)
      s += std::string(n->name) + (n->next ? " " : "");
    s += ")";
  }
  s += name ? name : "<none>";
  if (sort != sort_unset) s += "/" + std::to_string(sort);
  return s;
}

// Joins the tests with "&" and marks negated ones with "!", as in "flags(A&!B)". Null gives an
// empty string, so callers can append the result without a check.
inline std::string flags_text(const section_flags_spec* f) {
  if (f == nullptr) return "";
  std::string s = "flags(";
  for (const section_flag_item* i = f->flag_items; i; i = i->next)
    s += std::string(i->negated ? "!" : "") + i->name + (i->next ? "&" : "");
  return s + ")";
}

// Declared ahead because dump and dump_list call each other: output sections and groups hold
// nested lists.
inline void dump(const script_stmt* s, std::string& out);

// Appends to out without clearing it; a null head adds nothing.
inline void dump_list(const script_stmt* head, std::string& out) {
  for (const script_stmt* s = head; s != nullptr; s = s->next) dump(s, out);
}

// Each case ends its text with "; ", which keeps neighbouring statements apart. The casts drop
// const for stmt_as, but nothing is written through the result.
inline void dump(const script_stmt* s, std::string& out) {
  switch (s->kind) {
    case STMT_ASSIGN:
      out += tree_text(stmt_as<assign_stmt>(const_cast<script_stmt*>(s))->assign_tree) + "; ";
      break;
    case STMT_OUT_SECTION: {
      auto* os = stmt_as<out_sect_stmt>(const_cast<script_stmt*>(s));
      out += std::string(os->name);
      // Optional parts print only when they are set, so expected texts name just what the section
      // was given.
      if (os->addr_tree) out += " addr=" + tree_text(os->addr_tree);
      if (os->sectype) out += " type=" + std::to_string(os->sectype);
      if (os->load_base) out += " at=" + tree_text(os->load_base);
      // Zero counts as a given alignment and prints as "align=0"; only negative values are left
      // out.
      if (os->section_alignment >= 0) out += " align=" + std::to_string(os->section_alignment);
      if (os->subsection_alignment >= 0)
        out += " subalign=" + std::to_string(os->subsection_alignment);
      if (os->constraint) out += " constraint=" + std::to_string(os->constraint);
      if (os->align_lma_with_input) out += " align_with_input";
      out += " {";
      dump_list(os->children.head, out);
      out += "}";
      // A section in the default region prints just like one with no region at all.
      if (os->region && std::string(os->region->name) != "*default*")
        out += " >" + std::string(os->region->name);
      if (os->lma_region) out += " AT>" + std::string(os->lma_region->name);
      for (const phdr_name_node* p = os->phdrs; p; p = p->next) out += std::string(" :") + p->name;
      if (os->fill) out += " =" + fill_text(os->fill);
      if (os->update_dot_tree) out += " then " + tree_text(os->update_dot_tree);
      out += "; ";
      break;
    }
    case STMT_INPUT_FILE: {
      auto* in = stmt_as<input_file_stmt>(const_cast<script_stmt*>(s));
      char flags[16];
      // The "#" form adds 0x to nonzero values only, so no flags print as "0".
      std::snprintf(flags, sizeof flags, "%#x", in->flags);
      out += std::string("input ") + in->display_name + " " + flags + "; ";
      break;
    }
    case STMT_WILD: {
      auto* w = stmt_as<wild_stmt>(const_cast<script_stmt*>(s));
      if (w->keep) out += "KEEP ";
      out += flags_text(w->file_flag_tests);
      // A null file pattern stands for "*". The yes-or-no files_sorted is mapped to a sort kind so
      // that spec_text can print it as it does for sections.
      out += spec_text(w->file_pattern ? w->file_pattern : "*", w->exclude_files,
                       w->files_sorted ? sort_by_name : sort_unset);
      // Without section specs there are no parentheses, which sets a bare file name apart from a
      // file with a section list.
      if (w->section_specs) {
        out += "(";
        for (const section_spec* sp = w->section_specs; sp; sp = sp->next)
          out += flags_text(sp->section_flag_tests) +
                 spec_text(sp->name, sp->exclude_files, sp->sort_kind) + (sp->next ? " " : "");
        out += ")";
      }
      out += "; ";
      break;
    }
    case STMT_DATA: {
      auto* d = stmt_as<data_stmt>(const_cast<script_stmt*>(s));
      out += "data" + std::to_string(d->data_kind) + "(" + tree_text(d->data_tree) + "); ";
      break;
    }
    case STMT_FILL:
      out += "fill(" + fill_text(stmt_as<fill_stmt>(const_cast<script_stmt*>(s))->fill) + "); ";
      break;
    case STMT_GROUP:
      out += "group{";
      dump_list(stmt_as<group_stmt>(const_cast<script_stmt*>(s))->children.head, out);
      out += "}; ";
      break;
    case STMT_TARGET:
      out += std::string("target ") +
             stmt_as<target_stmt>(const_cast<script_stmt*>(s))->target_name + "; ";
      break;
    case STMT_INSERT: {
      auto* i = stmt_as<insert_stmt>(const_cast<script_stmt*>(s));
      out += std::string("insert ") + (i->is_before ? "before " : "after ") + i->where + "; ";
      break;
    }
    case STMT_OBJECT_SYMBOLS: out += "object_symbols; "; break;
    case STMT_CONSTRUCTORS: out += "constructors; "; break;
    // A kind without its own case still shows up by number, so it cannot vanish from a comparison.
    default: out += "kind" + std::to_string(s->kind) + "; "; break;
  }
}

}  // namespace stmt_text_detail

using stmt_text_detail::dump_list;
using stmt_text_detail::fill_text;
