// A MIPS input held in memory with its `.mdebug` at the start of the file,
// and sections placed in an output as a link would.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/arena.h"
#include "tav/debug/ecoff.h"
#include "tav/hash/hash.h"
#include "tav/mips/mips_mdebug.h"
#include "tav/section/section.h"
#include "tav/io/tavio.h"

class mdebug_input {
 public:
  mdebug_input(const target_vector* target, const std::vector<uint8_t>& bytes) {
    buffer_ = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
    if (!bytes.empty()) std::memcpy(buffer_, bytes.data(), bytes.size());
    memory_ = {bytes.size(), buffer_, bytes.size()};
    file_.path = const_cast<char*>("in.o");
    file_.target = target;
    file_.io = &memory_file_ops;
    file_.stream = &memory_;
    file_.kind = tav_kind_object;
    file_.access = tav_access_read;
    file_.file_flags = ff_in_memory;
    file_.pool = obj_pool_create();
    _tav_section_table_init(&file_.section_index, file_.pool);
    mdebug_ = tav_create_section_flagged(&file_, ".mdebug", sf_has_contents | sf_debugging);
    mdebug_->byte_size = bytes.size();
  }
  ~mdebug_input() {
    _tav_mips_elf_free_mdebug(&info_);
    tav_hash_table_release(&file_.section_index);
    obj_pool_destroy(file_.pool);
    std::free(buffer_);
  }
  mdebug_input(const mdebug_input&) = delete;
  mdebug_input& operator=(const mdebug_input&) = delete;

  // A section at 0 that goes `out_offset` into an output section at `out_address`.
  void placed(const char* name, tav_sect* out, uint64_t out_offset) {
    tav_sect* s = tav_create_section_flagged(&file_, name, sf_has_contents | sf_alloc);
    s->out_section = out;
    s->out_offset = out_offset;
  }
  tav_file* file() { return &file_; }
  // The information read from the section; null when it cannot be read.
  mdebug_info* read() { return _tav_mips_elf_read_mdebug(&file_, mdebug_, &info_) ? &info_ : nullptr; }

 private:
  uint8_t* buffer_;
  memory_file memory_;
  tav_file file_{};
  tav_sect* mdebug_ = nullptr;
  mdebug_info info_{};
};

