// Finding inputs and scripts: library directories, architecture suffixes,
// "-l" searches, sysroot prefixes and the directory of built-in scripts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

struct input_file_stmt;

// A library search directory.
struct lib_dir_node {
  lib_dir_node* next;
  const char* name;
  bool from_cmdline;
};

// An architecture suffix tried for "-l" names; `main` adds "" first.
struct arch_suffix_node {
  const char* name;
  arch_suffix_node* next;
};

// A list in the order its nodes were added; it owns the nodes and their
// (malloc'd) names.
template <typename Node>
struct node_list {
  Node* head = nullptr;
  Node** tail = &head;

  void append(Node* node) {
    *tail = node;
    tail = &node->next;
  }
  void clear() {
    while (head != nullptr) {
      Node* next = head->next;
      std::free(const_cast<char*>(head->name));
      delete head;
      head = next;
    }
    tail = &head;
  }
};

extern node_list<lib_dir_node> library_dirs;
extern node_list<arch_suffix_node> arch_suffixes;

void file_add_library_dir(const char* name, bool from_cmdline);
void file_add_arch(const char* name);

// Finds and opens the file of an input statement; true when it has one.
bool file_find_input(input_file_stmt* stmt);
bool file_search_dirs_for_input(const char* arch_suffix, input_file_stmt* stmt,
                                const char* prefix, const char* extension);
// Opens one candidate path and checks that it suits the link; verbose mode
// tells whether the attempt to open it failed or succeeded.
bool file_try_open_input(const char* path, input_file_stmt* stmt);

// A path is absolute when it starts with a separator or a drive prefix.
bool is_absolute_path(const char* path);

// Opens a script file for reading; *sysrooted tells whether it lies inside
// the sysroot. Null when it cannot be opened.
FILE* script_try_open(const char* path, bool* sysrooted);
// Whether the directory holds the built-in scripts ("/zekscripts").
bool is_scripts_dir(const char* dir);
// Finds a script as given, then in the library directories, then in the
// script directory (only there for `default_form`); not found is fatal.
FILE* script_search_open(const char* name, bool default_form, bool* sysrooted);

// Finds a script (as `script_search_open`) and makes it the scanner's
// current source, recording its stream as the user's script handle.
void file_open_command_file(const char* name);
// The same, looking only in the directory of built-in scripts.
void file_open_default_script(const char* name);

// The output's architecture and machine numbers, chosen by name.
extern uint32_t output_arch;
extern uint32_t output_machine;
// An unknown name takes `fallback_arch` when it is not 0, else is fatal.
void file_set_output_machine(const char* name, uint32_t fallback_arch);
