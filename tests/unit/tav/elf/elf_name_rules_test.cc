// Rules over symbol names alone: the two hashes of the dynamic hash
// sections and the local-label test.
#include <gtest/gtest.h>

#include <string>

#include "tav/elf/elf_name_hash.h"
#include "tav/elf/elf_symbols.h"
#include "tests/unit/case_name.h"

namespace {

struct hash_row {
  const char* label;
  std::string name;
  uint32_t sysv;
  uint32_t kiv;
};

// Worked by hand from the two definitions.
const hash_row hash_rows[] = {
    {"empty", "", 0, 5381},
    {"printf", "printf", 0x077905a6, 0x156b2bb8},
    {"one letter", "a", 0x61, 5381u * 33 + 'a'},
    // "abcdefgh": the top nibble first fills at the eighth byte.
    {"top nibble folds", "abcdefgh", 0x089abaa8, 0x66a99fa9},
    // Bytes count as unsigned.
    {"high byte", "\xff", 0xff, 5381u * 33 + 0xff},
};

class NameHash : public ::testing::TestWithParam<hash_row> {};

TEST_P(NameHash, BothHashesOfTheName) {
  EXPECT_EQ(tav_elf_sysv_hash(GetParam().name.c_str()), GetParam().sysv);
  EXPECT_EQ(tav_elf_kiv_style_hash(GetParam().name.c_str()), GetParam().kiv);
}

INSTANTIATE_TEST_SUITE_P(Names, NameHash, ::testing::ValuesIn(hash_rows),
                         [](const auto& info) { return case_name(info.param.label); });

struct label_row {
  const char* label;
  std::string name;
  bool local;
};

const label_row label_rows[] = {
    {"dot L", ".L12", true},
    {"two dots", "..x", true},
    {"underscore dot L underscore", "_.L_3", true},
    {"L digit control 1", std::string("L1\x01", 3), true},
    {"L digit control 1 and more", std::string("L7\x01" "abc", 6), true},
    {"L and digits", "L12", false},
    {"underscore L", "_L1", false},
    {"dot other", ".x", false},
    {"L non digit", "Lx", false},
    {"plain name", "main", false},
    {"underscore dot L without underscore", "_.L3", false},
    // The open form: the control byte after more than one digit.
    {"L digits control 1", std::string("L12\x01", 4), false},
    {"L digit control 2", std::string("L1\x02", 3), false},
};

class LocalLabel : public ::testing::TestWithParam<label_row> {};

TEST_P(LocalLabel, GenericElfForms) {
  EXPECT_EQ(_tav_elf_local_label_test(nullptr, GetParam().name.c_str()), GetParam().local);
}

INSTANTIATE_TEST_SUITE_P(Names, LocalLabel, ::testing::ValuesIn(label_rows),
                         [](const auto& info) { return case_name(info.param.label); });

}  // namespace
