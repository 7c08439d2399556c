// The script parser in one of its entry modes, chosen by
// ZEK_FUZZ_PARSE_KIND: the bytes are scanned as a string source and parsed
// into statements. "--defsym" texts (the expression mode) are evaluated as
// well, as the first sizing pass does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tests/link_state.h"
#include "zek/zekeval.h"
#include "zek/zekexp.h"
#include "zek/zekgram.h"
#include "zek/zeklang.h"
#include "zek/zeklex.h"
#include "zek/zekstmt.h"

namespace {

void evaluate_assignments() {
  eval_phase = 1;
  for (script_stmt* s = top_stmt_list.head; s != nullptr; s = s->next) {
    if (s->kind == STMT_ASSIGN) xpr_eval_plain(stmt_as<assign_stmt>(s)->assign_tree);
  }
  eval_phase = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(fuzz::text_of(data, size));
  if (fuzz::names_system_files(text)) return -1;
  fuzz::run_input([&] {
    reset_link_state();
    lex_push_string(text.c_str(), "fuzz.ld", 1);
    parser_input_kind = ZEK_FUZZ_PARSE_KIND;
    script_parse();
    if (ZEK_FUZZ_PARSE_KIND == PARSE_DEFSYM) evaluate_assignments();
  });
  return 0;
}
