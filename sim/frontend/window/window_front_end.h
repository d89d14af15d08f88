// The machine in a window (SDL2), in real time: the decoded composite picture of every frame,
// scaled to the window with the picture's aspect kept, and the host keyboard's keys pressed
// and released on the machine's keyboard, by their position on a JIS keyboard or, with
// --symbolic-keys, by the characters they type. Ctrl+Q or closing the window quits; Ctrl+P
// saves a screenshot.
#pragma once
#include "sim/frontend/options.h"

namespace sim::frontend {

int run_window(const Options &options);

}  // namespace sim::frontend
