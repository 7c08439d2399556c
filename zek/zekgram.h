// The script grammar. One parse reads one source that the scanner
// delivers; the first token (from `parser_input_kind`) selects linker
// script or "--defsym" text. Productions call the statement and expression
// builders as they are recognised and switch the scanner's mode at fixed
// points. Syntax errors are fatal.
#pragma once

// 0 when the input was accepted.
int script_parse();
