// ELF outputs held in memory for the tests of the writing half: sections
// placed by hand, the map of segments as text, and the page size of the
// generic back ends set for one test and put back after it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../text_format_support.h"
#include "tav/elf/elf_backend.h"
#include "tav/elf/elf_file_data.h"
#include "tav/elf/elf_section_data.h"
#include "tav/elf/elf_segment_map.h"

namespace elf_write_test {

// "TYPE[a b] FH PH" for each record: its sections and header flags.
inline std::vector<std::string> map_summary(tav_file* file) {
  std::vector<std::string> out;
  for (const elf_segment_map* m = elf_tdata(file)->output_data->segment_map; m != nullptr;
       m = m->next) {
    const char* name = elf_segment_type_name(m->p_type);
    std::string line = name != nullptr ? name : std::to_string(m->p_type);
    line += "[";
    for (uint32_t i = 0; i < m->section_count; ++i)
      line += (i != 0 ? " " : "") + std::string(m->sections[i]->sect_name);
    line += "]";
    if (m->has_file_header) line += " FH";
    if (m->has_phdrs) line += " PH";
    out.push_back(line);
  }
  return out;
}

// An output of a generic ELF target whose back end has `page` as its
// largest page size while the fixture lives.
class paged_output {
 public:
  paged_output(const char* target, uint64_t page, uint32_t file_flags)
      : out_(target, "out.elf"), backend_(tav_elf_backend_of(out_.get()->target)) {
    saved_page_ = backend_->largest_page_size;
    elf_family_store_page(out_.get()->target, &elf_backend_hooks::largest_page_size, page);
    out_.get()->file_flags |= file_flags;
  }
  ~paged_output() {
    elf_family_store_page(out_.get()->target, &elf_backend_hooks::largest_page_size, saved_page_);
  }
  paged_output(const paged_output&) = delete;
  paged_output& operator=(const paged_output&) = delete;

  tav_file* file() { return out_.get(); }
  memory_output& out() { return out_; }
  tav_sect* section(const char* name, uint64_t vma, uint64_t size, uint32_t flags,
                    uint64_t lma = ~uint64_t{0}, uint32_t align_power = 0) {
    tav_sect* s = out_.empty_section(name, vma, size, flags);
    s->load_addr = lma == ~uint64_t{0} ? vma : lma;
    s->sect_align_power = align_power;
    return s;
  }

 private:
  memory_output out_;
  elf_backend_hooks* backend_;
  uint64_t saved_page_;
};

inline constexpr uint32_t code = sf_alloc | sf_load | sf_has_contents | sf_read_only | sf_code;
inline constexpr uint32_t rodata = sf_alloc | sf_load | sf_has_contents | sf_read_only;
inline constexpr uint32_t data = sf_alloc | sf_load | sf_has_contents;
inline constexpr uint32_t bss = sf_alloc;
inline constexpr uint32_t tdata = data | sf_thread_local;
inline constexpr uint32_t tbss = sf_alloc | sf_thread_local;
inline constexpr uint32_t executable = ff_executable | ff_demand_paged;

}  // namespace elf_write_test
