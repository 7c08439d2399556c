// The script grammar. One parse reads one source that the scanner
// delivers; the first token (from `parser_input_kind`) selects a linker
// script, an MRI script, a version script, a dynamic list or "--defsym"
// text. Productions call the statement, expression, version and MRI
// builders as they are recognised and switch the scanner's mode at fixed
// points. Syntax errors are fatal and name the sub-language.
#pragma once

// 0 when the input was accepted.
int script_parse();
