// A MIPS input for the back-end tests: a file of one MIPS target without a
// system file, with sections whose contents the tests hold, and symbols.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "support/arena.h"
#include "tav/arch/archures.h"
#include "tav/hash/hash.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"

class mips_input {
 public:
  explicit mips_input(const target_vector& target = elf32_littlemips_vec,
                      const char* path = "in.o") {
    file_.path = const_cast<char*>(path);
    file_.target = &target;
    file_.kind = tav_kind_object;
    file_.access = tav_access_read;
    file_.pool = obj_pool_create();
    _tav_section_table_init(&file_.section_index, file_.pool);
    tav_assign_arch_and_machine(&file_, tav_arch_mips, 0);
  }
  ~mips_input() {
    tav_hash_table_release(&file_.section_index);
    obj_pool_destroy(file_.pool);
  }
  mips_input(const mips_input&) = delete;
  mips_input& operator=(const mips_input&) = delete;

  tav_file* get() { return &file_; }

  // A section of `size` bytes placed at `out_addr` in an output section.
  tav_sect* section(const char* name, uint64_t size, uint64_t out_addr = 0,
                    uint64_t out_offset = 0) {
    names_.emplace_back(name);
    tav_sect* s = tav_always_create_section_flagged(&file_, names_.back().c_str(),
                                                    sf_has_contents | sf_alloc);
    s->byte_size = size;
    outputs_.emplace_back();
    tav_sect& out = outputs_.back();
    out.sect_name = "out";
    out.vaddr = out_addr;
    s->out_section = &out;
    s->out_offset = out_offset;
    return s;
  }

  tav_sym* symbol(const char* name, tav_sect* home, uint64_t value, uint32_t flags = symf_local) {
    syms_.push_back(tav_sym{&file_, name, value, flags, home, {nullptr}});
    return &syms_.back();
  }

 private:
  tav_file file_{};
  std::deque<std::string> names_;
  std::deque<tav_sect> outputs_;
  std::deque<tav_sym> syms_;
};
