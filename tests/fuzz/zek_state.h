// The linker's state before a command line or a script is read, set up
// afresh for each input of a fuzz target that drives the linker core.
#pragma once

namespace fuzz {

// Settings at their defaults, the default emulation chosen and its setup
// run, an empty statement layer and a scanner without sources; scripts a
// cut-short run left open are closed.
void reset_link_state();

}  // namespace fuzz
