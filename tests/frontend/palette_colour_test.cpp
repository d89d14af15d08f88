// A palette word back to its colour, as the terminal shows a cell: the default palette comes
// back as the colours it was made from, and the 256-colour fallback picks the nearest.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sim/frontend/palette_colour.h"
#include "video/palette.h"

namespace {

using sim::frontend::Rgb;

TEST(PaletteColour, EveryDefaultColourComesBackWithinTenSteps) {
  for (int n = 0; n < 8; ++n) {
    const int b = n & 1 ? 255 : 0, r = n & 2 ? 255 : 0, g = n & 4 ? 255 : 0;
    const Rgb c = sim::frontend::rgb_from_palette_word(
        palette_word(static_cast<unsigned char>(b), static_cast<unsigned char>(r), static_cast<unsigned char>(g)));
    EXPECT_LE(std::abs(c.r - r), 10) << n;
    EXPECT_LE(std::abs(c.g - g), 10) << n;
    EXPECT_LE(std::abs(c.b - b), 10) << n;
  }
  const Rgb grey = sim::frontend::rgb_from_palette_word(palette_word(128, 128, 128));
  EXPECT_EQ(grey.r, grey.g);
  EXPECT_EQ(grey.g, grey.b);
  EXPECT_NEAR(grey.r, 128, 12);
}

TEST(PaletteColour, NearestOfXterms256) {
  const struct {
    Rgb c;
    int index;
  } cases[] = {{{0, 0, 0}, 16}, {{255, 255, 255}, 231}, {{254, 0, 0}, 196}, {{9, 255, 6}, 46},
               {{128, 128, 128}, 244}, {{0, 0, 251}, 21}, {{95, 135, 175}, 67}};
  for (const auto &c : cases) EXPECT_EQ(sim::frontend::xterm256_from_rgb(c.c), c.index);
}

}  // namespace
