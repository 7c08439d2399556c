// An output file without a system file behind it, whose sections the tests
// place by hand, an input file beside it, the script state of a fresh link,
// and the capture of the linker's messages.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tav/file/opncls.h"
#include "tav/section/section.h"
#include "tav/base/targets.h"
#include "tests/unit/zek/script_fixture.h"
#include "zek/zekctx.h"
#include "zek/zekemul.h"
#include "zek/zekoutsect.h"
#include "zek/zekregion.h"

class LayoutTest : public ScriptFixture {
 protected:
  void SetUp() override {
    // Other tests' tables stay reachable through the saved context.
    saved_ctx = link_ctx;
    link_ctx = link_context{};
    ScriptFixture::SetUp();
    templ.target = &binary_vec;
    out = tav_new_detached_object("out.bin", &templ);
    ASSERT_NE(out, nullptr);
    link_ctx.output_file = out;
    link_ctx.link_table = out->target->create_link_table(out);
    ASSERT_NE(link_ctx.link_table, nullptr);
    in = tav_new_detached_object("in.o", &templ);
    ASSERT_NE(in, nullptr);
    link_ctx.input_files = in;
    saved_emulation = emu_use(&hooks);
  }

  void TearDown() override {
    emu_use(saved_emulation);
    tav_file_finish(in);
    tav_file_finish(out);
    link_ctx = saved_ctx;
    ScriptFixture::TearDown();
    mem_region_list = nullptr;
  }

  tav_sect* out_section(const char* name, uint32_t flags, uint64_t vma, uint64_t size,
                        uint64_t lma) {
    tav_sect* s = tav_always_create_section(out, name);
    s->sect_flags = flags;
    s->vaddr = vma;
    s->load_addr = lma;
    s->byte_size = size;
    s->out_section = s;
    return s;
  }
  tav_sect* out_section(const char* name, uint32_t flags, uint64_t vma, uint64_t size) {
    return out_section(name, flags, vma, size, vma);
  }

  static out_sect_stmt* stmt(const char* name) { return lang_find_out_sect_stmt(name, 0, false); }
  // The output section of the statement of that name.
  tav_sect* init_out(const char* name, uint32_t flags) {
    out_sect_stmt* os = stmt(name);
    tav_sect* s = out_section(name, flags, 0, 0);
    os->section = s;
    s->user_stmt = os;
    return s;
  }

  tav_sect* in_section(const char* name, uint32_t flags, uint64_t size, uint32_t align_power) {
    tav_sect* s = tav_always_create_section(in, name);
    s->sect_flags = flags;
    s->byte_size = size;
    s->sect_align_power = align_power;
    return s;
  }

  mem_region* region(const char* name, uint64_t origin, uint64_t length) {
    mem_region* r = lang_lookup_region(name, true);
    r->origin = origin;
    r->length = length;
    r->current = origin;
    return r;
  }

  template <typename Fn>
  static std::string messages_of(Fn fn) {
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
  }

  link_context saved_ctx;
  // The emulation in force: every hook empty until a test fills it.
  emulation_hooks hooks{};
  const emulation_hooks* saved_emulation = nullptr;
  tav_file templ{};
  tav_file* out = nullptr;
  tav_file* in = nullptr;
};

inline constexpr uint32_t loaded_code =
    sf_alloc | sf_load | sf_read_only | sf_code | sf_has_contents;
inline constexpr uint32_t loaded_data = sf_alloc | sf_load | sf_data | sf_has_contents;
