// A writable file held in memory, for tests that write through the
// library's file I/O.
#pragma once

#include <cstdlib>
#include <string>

#include "tav/io/tavio.h"

namespace file_io_support {

struct memory_output {
  memory_file memory{0, nullptr, 0};
  tav_file file{};

  memory_output() {
    file.path = const_cast<char*>("out.o");
    file.io = &memory_file_ops;
    file.stream = &memory;
    file.access = tav_access_write;
    file.file_flags = ff_in_memory;
  }
  ~memory_output() { std::free(memory.buffer); }
  memory_output(const memory_output&) = delete;
  memory_output& operator=(const memory_output&) = delete;

  std::string bytes() const {
    return std::string(reinterpret_cast<const char*>(memory.buffer), memory.size);
  }
};

}  // namespace file_io_support
