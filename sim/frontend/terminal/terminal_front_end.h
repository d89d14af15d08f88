// The machine in this terminal, in real time: the screen drawn from TVRAM every frame, host
// keys played on its keyboard, Ctrl+Q to quit and Ctrl+P for a screenshot of the decoded
// picture.
#pragma once
#include "sim/frontend/options.h"

namespace sim::frontend {

// Runs until the user quits, the input ends or a signal asks to stop; the exit status (128 +
// the signal's number after a signal).
int run_terminal(const Options &options);

}  // namespace sim::frontend
