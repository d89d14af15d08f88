// The converter's level table (sim/monitor/dac_levels.h, made by scripts/dac_design.py from
// the board's resistors) against what the firmware writes: the levels its signal and palette
// use are the ones the table names, they land on the composite standard in volts and IRE, and
// the decoded picture is the one those volts give.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/composite_lines.h"
#include "sim/monitor/composite_decoder.h"
#include "sim/monitor/dac_levels.h"
#include "tests/video/video_machine.h"
#include "video/palette.h"

namespace {

using sim::dac::kVolts;

double ire(int level) { return (kVolts[level] - kVolts[sim::dac::kBlank]) / sim::dac::kIreVolts; }

unsigned byte(uint32_t word, int k) { return word >> (8 * k) & 0xFF; }

// The palette over a grid of inputs (every corner included) stays within the table's range
// and reaches its top; black is blanking and white the table's white; the burst swings from
// the table's low to its high level around blanking.
TEST(DacTable, NamesTheLevelsThePaletteAndTheBurstUse) {
  unsigned lowest = 255, highest = 0;
  for (int b = 0; b <= 255; b += 15)
    for (int r = 0; r <= 255; r += 15)
      for (int g = 0; g <= 255; g += 15) {
        const uint32_t w = palette_word(static_cast<unsigned char>(b), static_cast<unsigned char>(r),
                                        static_cast<unsigned char>(g));
        for (int k = 0; k < 4; k++) {
          lowest = std::min(lowest, byte(w, k));
          highest = std::max(highest, byte(w, k));
        }
      }
  EXPECT_GT(lowest, unsigned(sim::dac::kSyncTip));
  EXPECT_EQ(highest, unsigned(sim::dac::kPeak));
  EXPECT_EQ(palette_word(0, 0, 0), 0x01010101u * sim::dac::kBlank);
  EXPECT_EQ(palette_word(255, 255, 255), 0x01010101u * sim::dac::kWhite);
  std::set<unsigned> burst;
  for (unsigned j = 0; j < 36; j++) burst.insert(composite_burst_sample(j));
  EXPECT_EQ(burst, (std::set<unsigned>{unsigned(sim::dac::kBurstLow), unsigned(sim::dac::kBlank),
                                       unsigned(sim::dac::kBurstHigh)}));
}

// On the board the sync tip is the table's sync level and the line rests at its blanking.
TEST(DacTable, NamesTheSyncAndBlankingOfTheBoardsSignal) {
  video_test::VideoMachine video;
  const sim::CompositeFrame &frame = video.next_frame();
  std::vector<unsigned> count(32);
  for (sim::Cycle c = 0; c < sim::CompositeFrame::kCycles; c++) count[frame.level_at(c)]++;
  EXPECT_GT(count[sim::dac::kSyncTip], 0u);
  EXPECT_EQ(std::max_element(count.begin(), count.end()) - count.begin(), sim::dac::kBlank);
}

// The standard: sync 40 IRE, white 100 IRE, burst 40 IRE peak to peak, 1 V from sync tip to
// white into 75 ohm. The palette's proportions (6 : 13 : 6 levels) cannot meet all three at
// once; each lands within 5 IRE. The levels rise evenly: no step of 0..31 is off the mean
// step by more than a tenth, so colours are encoded as the palette computed them.
TEST(DacTable, LandsTheLevelsOnTheCompositeStandard) {
  using namespace sim::dac;
  EXPECT_NEAR(kVolts[kSyncTip], 0.0, 1e-6);
  EXPECT_NEAR(ire(kSyncTip), -40, 5);
  EXPECT_NEAR(ire(kWhite), 100, 5);
  EXPECT_NEAR(ire(kBurstHigh) - ire(kBurstLow), 40, 5);
  EXPECT_NEAR(kVolts[kWhite] - kVolts[kSyncTip], 1.0, 0.05);
  const double step = (kVolts[31] - kVolts[0]) / 31;
  for (int n = 1; n < 32; n++) EXPECT_NEAR(kVolts[n] - kVolts[n - 1], step, step / 10) << "step to " << n;
}

// The decoded picture follows the table: a white block comes out at the brightness its volts
// above blanking give against the standard's 100 IRE, and black at black.
TEST(DacTable, TheDecodedPictureIsTheOneTheTableGives) {
  video_test::VideoMachine video;
  for (int c = 0; c < 30 * 3; c++) {
    TVRAM[c] = 0x87;  // full block
    TVRAM[810 + c] = 7;
  }
  const sim::CompositeFrame &frame = video.next_frame();
  sim::CompositeDecoder decoder;
  sim::RgbImage samples;
  ASSERT_TRUE(decoder.decode(frame, samples));
  EXPECT_NEAR(decoder.lock().blank_level, kVolts[sim::dac::kBlank], 1e-4);
  EXPECT_NEAR(decoder.lock().sync_depth, kVolts[sim::dac::kBlank] - kVolts[sim::dac::kSyncTip], 1e-4);
  const double white = 255 * ire(sim::dac::kWhite) / 100;
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(samples.pixel(360, 12)[k], std::min(white, 255.0), 1.0) << "channel " << k;
    EXPECT_EQ(samples.pixel(360, 100)[k], 0) << "channel " << k;
  }
}

}  // namespace
