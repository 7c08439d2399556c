// A bare object file and sections held in memory, for tests that need a
// file's byte order, address width and arena but no file on disk.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "support/arena.h"
#include "tav/arch/archures.h"
#include "tav/base/targets.h"
#include "tav/base/tav.h"

struct object_fixture {
  tav_file file{};
  arch_record arch = arch_unknown_record;
  std::deque<tav_sect> sections;  // stable addresses
  std::deque<std::vector<uint8_t>> contents;

  explicit object_fixture(const target_vector* target, uint32_t address_bits = 32) {
    arch.addr_bits = address_bits;
    file.target = target;
    file.machine = &arch;
    file.kind = tav_kind_object;
    file.access = tav_access_read;
    file.pool = obj_pool_create();
  }
  ~object_fixture() { obj_pool_destroy(file.pool); }
  object_fixture(const object_fixture&) = delete;
  object_fixture& operator=(const object_fixture&) = delete;

  // A section whose contents are `bytes`, its own output section unless
  // another is given.
  tav_sect* section(const char* name, std::vector<uint8_t> bytes, tav_sect* out = nullptr) {
    tav_sect& s = sections.emplace_back();
    std::vector<uint8_t>& held = contents.emplace_back(std::move(bytes));
    s.sect_name = name;
    s.sect_flags = sf_has_contents | sf_in_memory | sf_alloc | sf_load;
    s.byte_size = held.size();
    s.mem_contents = held.data();
    s.holder_file = &file;
    s.out_section = out != nullptr ? out : &s;
    return &s;
  }
};
