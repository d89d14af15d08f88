// The machine's screen as the front ends read it from the firmware between frames: TVRAM's
// characters and colours and the palette's colours.
#pragma once
#include <string>

#include "sim/frontend/terminal_renderer.h"

namespace sim::frontend {

// Reads the firmware's globals; only while the machine is paused between runs.
ScreenImage capture_screen();
// The screen as UTF-8 text: one row a line, the nearest Unicode character for each glyph,
// trailing blanks trimmed.
std::string screen_text(const ScreenImage &screen);

}  // namespace sim::frontend
