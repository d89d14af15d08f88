// The machine's screen as the front ends read it from the firmware between frames: TVRAM's
// characters and colours and the palette's colours (from the chip image's RAM, by the ELF's
// symbols, when the machine runs one).
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/video_config.h"
#include "sim/board/machine.h"
#include "sim/frontend/palette_colour.h"

namespace sim::frontend {

// What the front ends show of the machine, taken between two frames.
struct ScreenImage {
  std::array<std::uint8_t, SCREEN_CELLS> chars{}, colours{};
  std::array<Rgb, 256> palette{};
  Rgb background;
};

// Reads the firmware's globals; only while the machine is paused between runs. A SimError
// when a chip image without symbols (a HEX file) runs.
ScreenImage capture_screen(Machine &machine);
// The screen as UTF-8 text: one row a line, the nearest Unicode character for each glyph,
// trailing blanks trimmed.
std::string screen_text(const ScreenImage &screen);

}  // namespace sim::frontend
