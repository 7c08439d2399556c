// The sections that a set of wildcard statements select, found in one pass
// over the linked inputs: each input section's name is looked up once in an
// index of the statements' section patterns, instead of every statement
// walking every input.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zek/zekwild.h"

class wild_index {
 public:
  // A statement may be given more than once. Statements whose file pattern
  // is a plain name stay with walk_wild, which looks the file up.
  explicit wild_index(std::span<wild_stmt* const> wilds);

  // Calls `callback` as walk_wild(w, callback, data) would, from one
  // selection for all statements, made at the first walk and again when
  // inputs have joined the link since.
  void walk(wild_stmt* w, wild_callback callback, void* data);

 private:
  enum class match : uint8_t {
    any,      // every section, named or not: no pattern, or no section list
    exact,    // a plain name, compared whole
    head,       // "head*": every name that begins with the head
    head_tail,  // "head*tail" with a literal tail: begins with the head, ends with the tail
    pattern,    // any other shell pattern, tried on names that begin with its literal head
  };
  // One section pattern of one statement. Entries are numbered in statement
  // order and, within a statement, in the order of its section patterns.
  struct entry {
    uint32_t slot;
    match kind;
    section_spec* section_pattern;  // none for a statement without a section list
    std::string_view tail;
  };
  // A node of the trie over the literal heads of the patterns.
  struct node {
    char ch;
    uint32_t child;    // first child; 0 for none, as the root is no child
    uint32_t sibling;  // next child of the same parent
    uint32_t row;      // where a node with many children has them by character in rows_, plus 1
    std::vector<uint32_t> entries;
  };
  struct pick {
    section_spec* section_pattern;
    tav_sect* section;
    input_file_stmt* file;
  };

  void add_entry(uint32_t slot, section_spec* section_pattern);
  uint32_t node_for(std::string_view head);
  void make_rows();
  uint32_t child(uint32_t n, char ch) const;
  void select();
  void select_file(input_file_stmt* linked, input_file_stmt* walked, tav_file* file);
  const std::vector<uint32_t>& claims_of(const char* name, size_t position);
  void find_claims(const char* name);
  bool file_chosen(uint32_t slot, const input_file_stmt* linked);

  std::unordered_map<const wild_stmt*, uint32_t> slots_;
  std::vector<wild_stmt*> wilds_;
  std::vector<entry> entries_;
  std::vector<uint32_t> any_;
  std::vector<node> nodes_;
  std::vector<uint32_t> rows_;
  std::vector<std::vector<pick>> picks_;
  // The file tests of each statement, for the linked input being selected.
  std::vector<uint32_t> tested_at_;
  std::vector<bool> chosen_;
  uint32_t linked_number_ = 0;
  std::vector<uint32_t> claims_;
  // The last name seen at each place in a file's list of sections.
  struct known_name {
    bool valid = false;
    std::string name;
    std::vector<uint32_t> claims;
  };
  std::vector<known_name> claims_by_position_;
  input_file_stmt** selected_tail_ = nullptr;
};
