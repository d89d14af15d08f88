// The palette's encoding checked the way a monitor sees it: colours of every kind set with
// set_palette, drawn as solid blocks on the board, decoded from the captured signal, come back
// as the red, green and blue they were given; and the colour killer on a monochrome signal
// (no burst): a grey picture whose levels are the luma of what was drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "sim/monitor/composite_decoder.h"
#include "tests/video/video_machine.h"
#include "video/palette.h"

namespace {

using Rgb = std::array<double, 3>;

struct Colour {
  unsigned char b, r, g;  // as set_palette takes them
};
// Greys, the primaries and their mixtures at full and part strength, pale and dark colours,
// the palette test's worked colours.
const Colour kColours[] = {
    {0, 0, 0},       {64, 64, 64},   {128, 128, 128}, {192, 192, 192}, {255, 255, 255}, {0, 255, 128},
    {255, 0, 0},     {0, 255, 0},    {0, 0, 255},     {255, 255, 0},   {0, 255, 255},   {255, 0, 255},
    {128, 0, 0},     {0, 128, 0},    {0, 0, 128},     {200, 60, 120},  {40, 200, 160},  {160, 220, 230},
    {90, 30, 30},    {30, 90, 30},   {30, 30, 90},    {180, 180, 60},  {60, 120, 200},  {230, 160, 100},
};
constexpr int kBlockW = 5, kBlockH = 4, kPerRow = 30 / kBlockW;  // 24 blocks of 5 x 4 cells
constexpr unsigned char kFirstEntry = 40;

void draw_blocks() {
  clearscreen();
  for (int i = 0; i < static_cast<int>(std::size(kColours)); i++) {
    const Colour &c = kColours[i];
    const unsigned char n = static_cast<unsigned char>(kFirstEntry + i);
    set_palette(n, c.b, c.r, c.g);
    for (int y = 0; y < kBlockH; y++)
      for (int x = 0; x < kBlockW; x++) {
        const int cell = (i / kPerRow * kBlockH + y) * 30 + i % kPerRow * kBlockW + x;
        TVRAM[cell] = 0x87;  // full block
        TVRAM[810 + cell] = n;
      }
  }
}

// The mean colour of block i's inside (two glyph pixels in from every edge) in the picture.
Rgb block_mean(const sim::RgbImage &px, int i) {
  const int x0 = i % kPerRow * kBlockW * 8 + 4, y0 = i / kPerRow * kBlockH * 8 + 4;
  Rgb sum{};
  int n = 0;
  for (int y = y0; y < y0 + kBlockH * 8 - 8; y++)
    for (int x = x0; x < x0 + kBlockW * 8 - 8; x++, n++)
      for (int k = 0; k < 3; k++) sum[k] += px.pixel(x, y)[k];
  for (double &s : sum) s /= n;
  return sum;
}

double luma(const Rgb &c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }

class DecodedColours : public ::testing::Test {
 protected:
  DecodedColours() {
    draw_blocks();
    frame = video.next_frame();
  }
  sim::RgbImage picture(const sim::CompositeFrame &f) {
    sim::RgbImage samples;
    EXPECT_TRUE(decoder.decode(f, samples));
    return sim::screen_picture(samples, 1);
  }
  video_test::VideoMachine video;
  sim::CompositeFrame frame;
  sim::CompositeDecoder decoder;
};

// Within 24 of 255 per channel: the palette's steps of a level, the converter's resistor
// levels (not exact steps) and the monitor's filters.
TEST_F(DecodedColours, EveryColourComesBackAsTheRedGreenAndBlueItWasGiven) {
  const sim::RgbImage px = picture(frame);
  ASSERT_TRUE(decoder.lock().colour);
  for (int i = 0; i < static_cast<int>(std::size(kColours)); i++) {
    const Colour &c = kColours[i];
    const Rgb want = {double(c.r), double(c.g), double(c.b)};
    const Rgb got = block_mean(px, i);
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(got[k], want[k], 24.0) << "colour (b,r,g) " << int(c.b) << "," << int(c.r) << "," << int(c.g)
                                          << " channel " << "RGB"[k];
  }
}

// The burst cut out of every line: the monitor's colour killer shows a grey picture, each
// block at the luma of its colour (the greys at their own level), its pixels all grey.
TEST_F(DecodedColours, TheColourKillerShowsTheLumaOfAMonochromeSignal) {
  const sim::RgbImage colour = picture(frame);
  const sim::Cycle sync = decoder.lock().first_sync;
  sim::CompositeFrame mono = frame;
  std::erase_if(mono.changes, [&](std::uint32_t c) {
    const sim::Cycle in_line = ((c >> 8) + sim::kLineCycles - sync) % sim::kLineCycles;
    return in_line > 300 && in_line < 450;
  });
  sim::CompositeDecoder fresh;
  sim::RgbImage samples;
  ASSERT_TRUE(fresh.decode(mono, samples));
  EXPECT_FALSE(fresh.lock().colour);
  for (std::size_t i = 0; i < samples.rgb.size(); i += 3) {
    ASSERT_EQ(samples.rgb[i], samples.rgb[i + 1]) << "sample " << i / 3;
    ASSERT_EQ(samples.rgb[i], samples.rgb[i + 2]) << "sample " << i / 3;
  }
  const sim::RgbImage px = sim::screen_picture(samples, 1);
  for (int i = 0; i < static_cast<int>(std::size(kColours)); i++) {
    const Colour &c = kColours[i];
    const double grey = block_mean(px, i)[0];
    EXPECT_NEAR(grey, luma({double(c.r), double(c.g), double(c.b)}), 12.0)
        << "colour (b,r,g) " << int(c.b) << "," << int(c.r) << "," << int(c.g);
    if (c.b == c.r && c.r == c.g) {  // a grey: the same with and without the burst
      EXPECT_NEAR(grey, block_mean(colour, i)[0], 2.0);
    }
  }
}

}  // namespace
