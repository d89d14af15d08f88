// The picture a colour monitor shows of the board's signal: a known screen, decoded from the
// captured frame, matches its glyph pixels and its colours; the monitor finds sync and burst
// in the signal wherever they are.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "sim/monitor/composite_decoder.h"
#include "tests/video/video_machine.h"
#include "video/fontdata.h"
#include "video/palette.h"

namespace {

using Rgb = std::array<int, 3>;

void put(int x, int y, const char *s, unsigned char colour) {
  for (; *s; s++, x++) {
    TVRAM[y * 30 + x] = static_cast<unsigned char>(*s);
    TVRAM[810 + y * 30 + x] = colour;
  }
}

void block(int x, int y, int w, int h, unsigned char colour) {
  for (int r = y; r < y + h; r++)
    for (int c = x; c < x + w; c++) {
      TVRAM[r * 30 + c] = 0x87;  // full block
      TVRAM[810 + r * 30 + c] = colour;
    }
}

// Colours of their own in numbers 10..12, given as (b, r, g) like set_palette.
constexpr unsigned char kOwn[3][3] = {{0, 255, 128}, {128, 128, 128}, {200, 60, 120}};

// White text, the seven colours as text and as solid blocks, colours of its own, a status line.
void test_screen() {
  clearscreen();
  put(0, 0, "tvwriter: composite picture", 7);
  put(0, 1, "The quick brown fox jumps", 7);
  put(0, 2, "over the lazy dog 0123456789", 7);
  const char *names[8] = {"black", "blue", "red", "magenta", "green", "cyan", "yellow", "white"};
  for (int c = 1; c < 8; c++) put(1, 3 + c, names[c], static_cast<unsigned char>(c));
  for (int c = 0; c < 8; c++) block(3 + 3 * c, 12, 3, 3, static_cast<unsigned char>(c));
  for (int i = 0; i < 3; i++) {
    set_palette(static_cast<unsigned char>(10 + i), kOwn[i][0], kOwn[i][1], kOwn[i][2]);
    block(3 + 4 * i, 17, 4, 3, static_cast<unsigned char>(10 + i));
  }
  put(0, 26, "F1:LOAD F2:SAVE      F4:NEW", 5);
}

// Colour number n of the default palette as red, green, blue (bit 0 blue, bit 1 red, bit 2 green).
Rgb palette_rgb(int n) { return {n & 2 ? 255 : 0, n & 4 ? 255 : 0, n & 1 ? 255 : 0}; }

double luma(const std::uint8_t *p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

bool glyph_pixel(int x, int y) {
  const unsigned char ch = TVRAM[y / 8 * 30 + x / 8];
  return FontData[ch * 8 + y % 8] >> (7 - x % 8) & 1;
}

// The largest channel difference between the picture and `want` over a rectangle of pixels.
int worst_difference(const sim::RgbImage &px, int x0, int y0, int x1, int y1, Rgb want) {
  int worst = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++)
      for (int k = 0; k < 3; k++) worst = std::max(worst, std::abs(px.pixel(x, y)[k] - want[k]));
  return worst;
}

sim::RgbImage decode(const sim::CompositeFrame &frame, sim::CompositeDecoder &decoder) {
  sim::RgbImage samples;
  EXPECT_TRUE(decoder.decode(frame, samples));
  return samples;
}

class Picture : public ::testing::Test {
 protected:
  Picture() {
    test_screen();
    frame = video.next_frame();
  }
  video_test::VideoMachine video;
  sim::CompositeFrame frame;
  sim::CompositeDecoder decoder;
};

// The decoded default palette comes back within 14 of 255 per channel before the monitor
// clips to 0..255 (exactly, after it) wherever the colour is more than two glyph pixels from
// an edge; colours of other mixtures within 20.
TEST_F(Picture, KnownScreenMatchesItsGlyphPixelsAndColours) {
  const sim::RgbImage samples = decode(frame, decoder);
  const sim::RgbImage px = sim::screen_picture(samples, 1);
  sim::write_png(std::string(TVW_BINARY_DIR) + "/video_test_screen.png", sim::screen_picture(samples, 3));
  ASSERT_EQ(px.width, 240);
  ASSERT_EQ(px.height, 216);

  // White text is crisp: every glyph pixel of rows 0..2 reads back as set or clear.
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 240; x++) {
      if (glyph_pixel(x, y))
        ASSERT_GT(luma(px.pixel(x, y)), 160) << "set pixel " << x << "," << y;
      else
        ASSERT_LT(luma(px.pixel(x, y)), 80) << "clear pixel " << x << "," << y;
    }
  // Solid blocks of the eight colours, and of colours of its own.
  for (int c = 0; c < 8; c++)
    EXPECT_LE(worst_difference(px, (3 + 3 * c) * 8 + 2, 12 * 8, (6 + 3 * c) * 8 - 2, 15 * 8, palette_rgb(c)), 14)
        << "colour " << c;
  for (int i = 0; i < 3; i++) {
    const Rgb want = {kOwn[i][1], kOwn[i][2], kOwn[i][0]};
    EXPECT_LE(worst_difference(px, (3 + 4 * i) * 8 + 2, 17 * 8, (7 + 4 * i) * 8 - 2, 20 * 8, want), 20)
        << "colour " << 10 + i;
  }
  // Coloured text: the glyph pixels of each row average nearest to the row's colour.
  for (int c = 1; c < 8; c++) {
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int y = (3 + c) * 8; y < (4 + c) * 8; y++)
      for (int x = 8; x < 9 * 8; x++)
        if (glyph_pixel(x, y)) {
          for (int k = 0; k < 3; k++) sum[k] += px.pixel(x, y)[k];
          n++;
        }
    int nearest = -1;
    double best = 1e9;
    for (int p = 0; p < 8; p++) {
      double d = 0;
      for (int k = 0; k < 3; k++) d += std::pow(sum[k] / n - palette_rgb(p)[k], 2);
      if (d < best) best = d, nearest = p;
    }
    EXPECT_EQ(nearest, c) << "text in colour " << c;
  }
  // The blank rest of the screen is black.
  EXPECT_EQ(worst_difference(px, 0, 21 * 8, 240, 26 * 8, {0, 0, 0}), 0);
}

// Sync and burst are found, not assumed: the whole signal a few cycles later gives the same
// picture; burst and picture half a subcarrier cycle later against sync give the burst at
// the opposite phase and the same colours (two samples further right); without a burst the
// colour killer leaves luma alone; the colour burst back, the picture is the first again.
TEST_F(Picture, TheMonitorLocksToSyncAndBurstWhereverTheyAre) {
  const sim::RgbImage straight = decode(frame, decoder);
  const sim::CompositeDecoder::Lock lock = decoder.lock();
  EXPECT_EQ(lock.line_period, sim::kLineCycles);
  EXPECT_TRUE(lock.colour);
  const double burst_swing = sim::dac::kVolts[sim::dac::kBurstHigh] - sim::dac::kVolts[sim::dac::kBurstLow];
  EXPECT_NEAR(lock.burst_amplitude, burst_swing / 2, 1e-4);
  auto in_line = [&](std::uint32_t c) { return ((c >> 8) + sim::kLineCycles - lock.first_sync) % sim::kLineCycles; };
  auto moved = [&](auto &&shift) {
    sim::CompositeFrame f = frame;
    f.changes.clear();
    for (const std::uint32_t c : frame.changes) {
      const sim::Cycle by = shift(c);
      if ((c >> 8) + by < sim::CompositeFrame::kCycles) f.changes.push_back(c + static_cast<std::uint32_t>(by << 8));
    }
    return f;
  };

  sim::CompositeDecoder fresh;  // nothing kept from decoding the straight frame
  const sim::RgbImage later = decode(moved([](std::uint32_t) { return sim::Cycle{6}; }), fresh);
  EXPECT_EQ(fresh.lock().first_sync, lock.first_sync + 6);
  EXPECT_EQ(later.rgb, straight.rgb);

  const sim::RgbImage turned = decode(moved([&](std::uint32_t c) { return in_line(c) >= 300 ? sim::Cycle{8} : 0; }), decoder);
  EXPECT_NEAR(std::fabs(std::remainder(decoder.lock().burst_phase - lock.burst_phase, 360.0)), 180.0, 0.01);
  int worst = 0;
  for (int y = 0; y < straight.height; y++)
    for (int x = 0; x + 2 < straight.width; x++)
      for (int k = 0; k < 3; k++) worst = std::max(worst, std::abs(turned.pixel(x + 2, y)[k] - straight.pixel(x, y)[k]));
  EXPECT_LE(worst, 1);

  sim::CompositeFrame no_burst = frame;
  std::erase_if(no_burst.changes, [&](std::uint32_t c) { return in_line(c) > 300 && in_line(c) < 450; });
  const sim::RgbImage grey = decode(no_burst, decoder);
  EXPECT_FALSE(decoder.lock().colour);
  for (std::size_t i = 0; i < grey.rgb.size(); i += 3) {
    ASSERT_EQ(grey.rgb[i], grey.rgb[i + 1]);
    ASSERT_EQ(grey.rgb[i], grey.rgb[i + 2]);
  }
  // The picture area's signal is the same in all three: what was decoded with another burst
  // (its lines and tiles) is not taken again.
  EXPECT_EQ(decode(frame, decoder).rgb, straight.rgb);
}

// A decoder keeps the rows of lines whose signal did not change; a changed line is decoded
// afresh, so the picture is the one a new decoder makes.
TEST_F(Picture, ALineThatChangesIsDecodedAfresh) {
  decode(frame, decoder);
  put(5, 1, "#", 2);  // text row 1: lines 44..51
  const sim::CompositeFrame changed = video.next_frame();
  sim::CompositeDecoder fresh;
  const sim::RgbImage again = decode(changed, decoder);
  EXPECT_EQ(again.rgb, decode(changed, fresh).rgb);
  EXPECT_NE(again.rgb, decode(frame, fresh).rgb);
}

// A decoder that has seen earlier frames (and keeps their lines, their tiles of the picture
// and their burst) gives each frame of a screen that changes in every way the very picture
// that a new decoder gives it: characters and colours that move on, some rows left alone,
// a colour redefined, the screen cleared.
TEST_F(Picture, EveryFrameOfAChangingScreenIsTheOneANewDecoderGives) {
  for (int f = 0; f < 14; f++) {
    if (f == 12) {
      clearscreen();
    } else {
      for (int i = 0; i < 810; i++) {
        if (i / 30 % 4 == f % 4) continue;  // a row in four stays as it was
        TVRAM[i] = static_cast<unsigned char>(0x21 + (i * 5 + f) % 94);
        TVRAM[810 + i] = static_cast<unsigned char>((i + f / 3) % 13);
      }
      if (f % 5 == 4) set_palette(11, static_cast<unsigned char>(40 * f), 90, static_cast<unsigned char>(255 - 20 * f));
    }
    const sim::CompositeFrame next = video.next_frame();
    sim::CompositeDecoder fresh;
    ASSERT_EQ(decode(next, decoder).rgb, decode(next, fresh).rgb) << "frame " << f;
  }
}

// A screen moved in the frame (the flywheel finds its lines some cycles later) is the picture
// it was, made from the lines kept.
TEST_F(Picture, AScreenMovedInTheFrameIsThePictureItWas) {
  const sim::RgbImage straight = decode(frame, decoder);
  for (const sim::Cycle by : {6, 13, 1}) {
    sim::CompositeFrame moved = frame;
    moved.changes.clear();
    for (const std::uint32_t c : frame.changes)
      if ((c >> 8) + by < sim::CompositeFrame::kCycles) moved.changes.push_back(c + static_cast<std::uint32_t>(by << 8));
    EXPECT_EQ(decode(moved, decoder).rgb, straight.rgb) << "moved by " << by;
  }
}

// A frame whose signal stops after the picture area (the last windows of its last line
// reach the end of the frame's changes) gives the picture a new decoder gives it.
TEST_F(Picture, AFrameThatStopsAfterThePictureIsDecodedToItsEnd) {
  decode(frame, decoder);
  const sim::Cycle picture_end = decoder.lock().first_sync + 252 * decoder.lock().line_period;
  sim::CompositeFrame cut = frame;
  std::erase_if(cut.changes, [&](std::uint32_t c) { return (c >> 8) >= picture_end; });
  sim::CompositeDecoder fresh;
  EXPECT_EQ(decode(cut, decoder).rgb, decode(cut, fresh).rgb);
}

// A decoder that has met more tiles of the picture than it keeps forgets them all and goes
// on: every picture is still the one a new decoder gives. Each frame is the full screen with
// the picture's levels scrambled another way, so that its tiles are new.
TEST_F(Picture, ADecoderThatHasMetMoreTilesThanItKeepsGivesTheFreshPicture) {
  for (int i = 0; i < 810; i++) {
    TVRAM[i] = static_cast<unsigned char>(0x21 + i * 7 % 94);
    TVRAM[810 + i] = static_cast<unsigned char>(1 + i % 7);
  }
  const sim::CompositeFrame full = video.next_frame();
  decode(full, decoder);
  const sim::Cycle period = decoder.lock().line_period, first_sync = decoder.lock().first_sync;
  bool forgot = false;
  for (std::uint32_t turn = 1; turn <= 16 && !forgot; turn++) {
    sim::CompositeFrame turned = full;
    for (std::uint32_t &c : turned.changes) {
      const sim::Cycle in_line = ((c >> 8) + period - first_sync % period) % period;
      const std::uint32_t scramble = ((c >> 8) * 2654435761u + turn * 40503u) >> 20;
      if (in_line > 600 && (c & 0xFF) >= sim::dac::kBlank) c = (c & ~0xFFu) | (sim::dac::kBlank + scramble % 19);
    }
    const std::uint32_t before = decoder.tiles_kept();
    const sim::RgbImage picture = decode(turned, decoder);
    forgot = decoder.tiles_kept() < before;
    sim::CompositeDecoder fresh;
    ASSERT_EQ(picture.rgb, decode(turned, fresh).rgb) << "turn " << turn;
  }
  EXPECT_TRUE(forgot);
}

// The scaled picture as a PNG: 3 x gives square glyph pixels, 720 x 648.
TEST_F(Picture, PngOfTheScaledPictureReadsBack) {
  const sim::RgbImage big = sim::screen_picture(decode(frame, decoder), 3);
  const std::string path = std::string(TVW_BINARY_DIR) + "/video_png_test.png";
  sim::write_png(path, big);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str())) << png.message;
  png.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(png));
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, back.data(), 0, nullptr)) << png.message;
  EXPECT_EQ(png.width, 720u);
  EXPECT_EQ(png.height, 648u);
  EXPECT_EQ(back, big.rgb);
  std::remove(path.c_str());
  EXPECT_THROW(sim::write_png("/nonexistent-dir/x.png", big), sim::SimError);
}

// The same picture written a row at a time, each row made from the samples as it is written.
TEST_F(Picture, PngWrittenRowByRowIsTheScaledPicture) {
  const sim::RgbImage samples = decode(frame, decoder);
  const std::string path = std::string(TVW_BINARY_DIR) + "/video_png_rows_test.png";
  sim::write_png(path, 720, 648, [&](int y, std::uint8_t *row) { sim::screen_picture_row(samples, 3, y, row); });
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str())) << png.message;
  png.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(png));
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, back.data(), 0, nullptr)) << png.message;
  EXPECT_EQ(back, sim::screen_picture(samples, 3).rgb);
  std::remove(path.c_str());
}

}  // namespace
