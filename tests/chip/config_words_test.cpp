// The configuration words of both clock chains (platform/chip/config_words.h), decoded field
// by field as the data sheet lays them out, and the chip image's HEX carrying the chain of the
// crystal it was built for. Each chain takes its crystal through the PLL to the 57.272727 MHz
// the video timing and the simulator rest on; the 14.31818 MHz one keeps the PLL's input and
// VCO within the data sheet, the 3.579545 MHz one (the default image) does not. JTAG and the
// watchdog are off, the debugger is on PGEC2/PGED2, the peripheral bus runs at the system
// clock, the secondary oscillator's pins are free, bit 31 of DEVCFG0 is clear and every
// unimplemented bit is left erased.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/chip/config_words.h"
#include "sim/kernel/types.h"
#include "tests/support/chip_image.h"

namespace {

using chiptest::ChipImage;

// field: bits hi..lo of w.
constexpr std::uint32_t field(std::uint32_t w, int hi, int lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1u); }

// The data sheet's encodings of the PLL fields.
constexpr int kPllInputDivider[8] = {1, 2, 3, 4, 5, 6, 10, 12};
constexpr int kPllMultiplier[8] = {15, 16, 17, 18, 19, 20, 21, 24};
constexpr int kPllOutputDivider[8] = {1, 2, 4, 8, 16, 32, 64, 256};
constexpr int kPbDivider[4] = {1, 2, 4, 8};
constexpr std::uint32_t kXt = 1, kHs = 2;  // POSCMOD

constexpr double kSubcarrierCrystalHz = 315e6 / 88.0;  // 3.579545 MHz

struct Words {
  std::uint32_t cfg0, cfg1, cfg2, cfg3;
  bool operator==(const Words &) const = default;
};

struct Chain {
  const char *crystal;  // MHz, as `make chip CRYSTAL=` names it
  double crystal_hz;
  Words words;
  std::uint32_t oscillator_mode;
  bool within_pll_ranges;
};

const Chain kChains[] = {
    {"3.579545", kSubcarrierCrystalHz,
     {DEVCFG0_WORD, DEVCFG1_XT_3579545, DEVCFG2_XT_3579545, DEVCFG3_WORD}, kXt, false},
    {"14.31818", 4 * kSubcarrierCrystalHz,
     {DEVCFG0_WORD, DEVCFG1_HS_14318180, DEVCFG2_HS_14318180, DEVCFG3_WORD}, kHs, true},
};

TEST(ConfigurationWords, TheImageCarriesTheChainOfItsCrystal) {
  std::string why;
  const ChipImage *image = ChipImage::load(&why);
  ASSERT_NE(image, nullptr) << why;
  const std::optional<std::uint32_t> w3 = image->hex_word(0xBFC00BF0), w2 = image->hex_word(0xBFC00BF4),
                                     w1 = image->hex_word(0xBFC00BF8), w0 = image->hex_word(0xBFC00BFC);
  ASSERT_TRUE(w0 && w1 && w2 && w3) << "the HEX lacks the configuration words at 0x1FC00BF0..0x1FC00BFF";
  const Words hex{*w0, *w1, *w2, *w3};
  int found = 0;
  for (const Chain &c : kChains)
    if (std::string(c.crystal) == TVW_CRYSTAL) {
      found++;
      EXPECT_TRUE(hex == c.words) << "the image built for " << c.crystal << " MHz carries other words";
    }
  EXPECT_EQ(found, 1) << "no chain for the configured crystal " << TVW_CRYSTAL;
}

TEST(ConfigurationWords, EachCrystalThroughThePllGivesTheVideoClock) {
  for (const Chain &c : kChains) {
    SCOPED_TRACE(c.crystal);
    const Words &w = c.words;
    EXPECT_EQ(field(w.cfg1, 2, 0), 3u) << "FNOSC: the primary oscillator through the PLL";
    EXPECT_EQ(field(w.cfg1, 9, 8), c.oscillator_mode) << "POSCMOD";
    const double pll_in = c.crystal_hz / kPllInputDivider[field(w.cfg2, 2, 0)];
    const double vco = pll_in * kPllMultiplier[field(w.cfg2, 6, 4)];
    const double sysclk = vco / kPllOutputDivider[field(w.cfg2, 18, 16)];
    EXPECT_NEAR(sysclk, 57.272727e6, 1.0);
    EXPECT_NEAR(sysclk, sim::kSystemClockHz, 1e-3) << "the simulator's clock is the chip's";
    // The data sheet's PLL: 3.92-5 MHz in, a VCO of 60-120 MHz.
    EXPECT_EQ(pll_in >= 3.92e6 && pll_in <= 5e6 && vco >= 60e6 && vco <= 120e6, c.within_pll_ranges)
        << "PLL input " << pll_in << " Hz, VCO " << vco << " Hz";
    EXPECT_EQ(kPbDivider[field(w.cfg1, 13, 12)], 1) << "FPBDIV: PBCLK = SYSCLK";
    EXPECT_EQ(field(w.cfg1, 15, 14), 3u) << "FCKSM: no clock switching, no fail-safe monitor";
    EXPECT_EQ(field(w.cfg1, 5, 5), 0u) << "FSOSCEN: RA4 and RB4 are port pins";
    EXPECT_EQ(field(w.cfg2, 15, 15), 1u) << "UPLLEN: the USB PLL stays off";
  }
}

TEST(ConfigurationWords, JtagAndTheWatchdogAreOffAndTheDebuggerIsOnTheHeader) {
  for (const Chain &c : kChains) {
    SCOPED_TRACE(c.crystal);
    const Words &w = c.words;
    EXPECT_EQ(field(w.cfg0, 2, 2), 0u) << "JTAGEN: RB5 and RB7..RB9 are needed as port pins";
    EXPECT_EQ(field(w.cfg1, 23, 23), 0u) << "FWDTEN: the watchdog is left to software, which never starts it";
    EXPECT_EQ(field(w.cfg0, 31, 31), 0u) << "DEVCFG0 bit 31 must be 0";
    EXPECT_EQ(field(w.cfg0, 28, 28), 1u) << "CP: no code protection";
    EXPECT_EQ(field(w.cfg0, 24, 24), 1u) << "BWP: boot flash writable";
    EXPECT_EQ(field(w.cfg0, 15, 10), 0x3Fu) << "PWP: no program flash write protection";
    EXPECT_EQ(field(w.cfg0, 4, 3), 2u) << "ICESEL: PGEC2/PGED2, the programming header's pair";
  }
}

TEST(ConfigurationWords, UnimplementedBitsStayErased) {
  for (const Chain &c : kChains) {
    SCOPED_TRACE(c.crystal);
    const Words &w = c.words;
    // The bits of each word that name no field: they must read as erased flash (1).
    const struct {
      const char *name;
      std::uint32_t word, fields;
    } words[] = {
        {"DEVCFG0", w.cfg0, 0x80000000u | 1u << 28 | 1u << 24 | 0x3Fu << 10 | 3u << 3 | 1u << 2 | 3u},
        {"DEVCFG1", w.cfg1, 3u << 24 | 1u << 23 | 1u << 22 | 0x1Fu << 16 | 3u << 14 | 3u << 12 | 1u << 10 |
                                3u << 8 | 1u << 7 | 1u << 5 | 7u},
        {"DEVCFG2", w.cfg2, 7u << 16 | 1u << 15 | 7u << 8 | 7u << 4 | 7u},
        {"DEVCFG3", w.cfg3, 0xFu << 28 | 0xFFFFu},
    };
    for (const auto &x : words) EXPECT_EQ(x.word | x.fields, 0xFFFFFFFFu) << x.name << std::hex << " " << x.word;
  }
}

}  // namespace
