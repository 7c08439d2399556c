// Constructor sets: the elements that set and constructor entries of the
// inputs collect, and the tables laid out for them into the statements that
// CONSTRUCTORS stands for.
#pragma once

#include <cstdint>

struct link_sym;
struct tav_sect;

struct set_element {
  set_element* next;
  const char* name;  // symbol name, or none
  tav_sect* section;
  uint64_t value;
};

struct set_table {
  set_table* next;
  link_sym* set_symbol;
  uint32_t reloc_code;
  uint32_t count;
  set_element* elements;
};

// The sets, newest first.
extern set_table* set_table_list;
// `set_tables_build` has run; the map file has the sets' header.
extern bool set_tables_built;
extern bool set_map_header_done;

// Adds an element to the set of `set_symbol`, refusing (with a message that
// fails the link) one that disagrees with the set's relocation code or
// object format.
void set_table_add(link_sym* set_symbol, uint32_t reloc_code, const char* name,
                   tav_sect* section, uint64_t value);

// The init priority in a name of the form [_...]GLOBAL_?I?N..., else -1.
int set_init_priority(const char* name);

// Once, after every input is loaded: the statements of every set that
// nothing else defines, listed in the map file.
void set_tables_build();
