// The colour a palette word stands for, for front ends that draw the screen from TVRAM rather
// than from the decoded signal. A word holds the four DAC levels of one subcarrier cycle
// (0, 90, 180 and 270 degrees, byte 0 first): their mean is the luma, the differences of
// opposite phases are R - Y and B - Y, which is how a composite monitor sees them.
#pragma once
#include <cstdint>

namespace sim::frontend {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb &) const = default;
};

Rgb rgb_from_palette_word(std::uint32_t word);
// The nearest of the 256 colours of xterm (the 6 x 6 x 6 cube and the grey ramp; the 16
// system colours are left out, since terminals theme them).
std::uint8_t xterm256_from_rgb(Rgb c);

}  // namespace sim::frontend
