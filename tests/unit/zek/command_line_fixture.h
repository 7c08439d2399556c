// The linker's state before a command line is read, and the parse of a
// command line whose texts live as long as the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/link_state.h"
#include "zek/zekoptions.h"

class CommandLineFixture : public testing::Test {
 protected:
  void SetUp() override { reset_link_state(); }

  // Parses "zek" followed by the arguments.
  void parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zek");
    texts_ = std::move(args);
    argv_.clear();
    for (std::string& t : texts_) argv_.push_back(t.data());
    argv_.push_back(nullptr);
    parse_command_line(static_cast<int>(texts_.size()), argv_.data(), false);
  }

  std::vector<std::string> texts_;
  std::vector<char*> argv_;
};
