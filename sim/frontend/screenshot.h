// Screenshots of the interactive front ends: the decoded composite picture of the last whole
// frame as a PNG in the current directory, under the first free name tvwriter-N.png.
#pragma once
#include <string>

#include "sim/board/board.h"

namespace sim::frontend {

// Saves the picture; a short note of what happened, for the help line.
std::string save_screenshot(Board &board);

}  // namespace sim::frontend
