// A member x.o of the archive lib.a, with a section .text.
#pragma once

#include "tav/base/tav.h"

struct sample_member {
  char archive_path[6] = "lib.a";
  char member_path[4] = "x.o";
  tav_file archive{};
  tav_file member{};
  tav_sect text{};

  sample_member() {
    archive.path = archive_path;
    member.path = member_path;
    member.container = &archive;
    text.sect_name = ".text";
    text.holder_file = &member;
  }
  sample_member(const sample_member&) = delete;
  sample_member& operator=(const sample_member&) = delete;
};
