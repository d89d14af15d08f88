// The front ends' text form of the font: one Unicode character per glyph, a space exactly for
// the blank glyphs, and the ranges laid onto the right Unicode blocks.
#include <gtest/gtest.h>

#include <string_view>

#include "sim/monitor/glyph_unicode.h"
#include "video/fontdata.h"

namespace {

// The code point of a UTF-8 string that holds exactly one, or -1.
long single_code_point(std::string_view s) {
  if (s.empty()) return -1;
  unsigned char b = static_cast<unsigned char>(s[0]);
  std::size_t len = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : b >> 4 == 14 ? 3 : b >> 3 == 30 ? 4 : 0;
  if (len == 0 || s.size() != len) return -1;
  long cp = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t i = 1; i < len; i++) {
    unsigned char t = static_cast<unsigned char>(s[i]);
    if (t >> 6 != 2) return -1;
    cp = cp << 6 | (t & 0x3F);
  }
  return cp;
}

bool glyph_is_blank(int code) {
  for (int r = 0; r < GLYPH_ROWS; r++)
    if (FontData[code * GLYPH_ROWS + r] != 0) return false;
  return true;
}

TEST(GlyphUnicode, OneCharacterPerGlyphAndASpaceExactlyForTheBlankOnes) {
  for (int c = 0; c < 256; c++) {
    std::string_view s = sim::glyph_utf8(static_cast<std::uint8_t>(c));
    EXPECT_GE(single_code_point(s), 0x20) << "code " << std::hex << c;
    EXPECT_EQ(s == " ", glyph_is_blank(c)) << "code " << std::hex << c;
  }
}

TEST(GlyphUnicode, RangesLieOnTheirUnicodeBlocks) {
  for (int c = 0x21; c <= 0x7E; c++) {
    long expected = c == 0x5C ? 0xA5 : c == 0x60 ? 0x20 : c == 0x7C ? 0xA6 : c;  // ¥, blank, ¦
    EXPECT_EQ(single_code_point(sim::glyph_utf8(static_cast<std::uint8_t>(c))), expected) << std::hex << c;
  }
  for (int c = 0xA1; c <= 0xDF; c++)  // half-width katakana in JIS X 0201 order
    EXPECT_EQ(single_code_point(sim::glyph_utf8(static_cast<std::uint8_t>(c))), 0xFF61 + c - 0xA1) << std::hex << c;
  for (int k = 0; k < 8; k++)  // ▁ .. █
    EXPECT_EQ(single_code_point(sim::glyph_utf8(static_cast<std::uint8_t>(0x80 + k))), 0x2581 + k);
  for (int k = 0; k < 7; k++)  // ▏ .. ▉
    EXPECT_EQ(single_code_point(sim::glyph_utf8(static_cast<std::uint8_t>(0x88 + k))), 0x258F - k);
}

TEST(GlyphUnicode, SymbolsAndKanji) {
  const struct {
    int code;
    std::string_view text;
  } cases[] = {{0x1C, "→"}, {0x1D, "←"}, {0x1E, "↑"}, {0x1F, "↓"}, {0x8F, "┼"}, {0x93, "├"},
               {0x94, "▔"}, {0x95, "─"}, {0x96, "│"}, {0x97, "▕"}, {0x98, "┌"}, {0x9F, "╯"},
               {0xE0, "═"}, {0xE3, "╡"}, {0xE4, "◢"}, {0xE7, "◤"}, {0xE8, "♠"}, {0xEB, "♣"},
               {0xED, "○"}, {0xF0, "╳"}, {0xF1, "円"}, {0xF4, "日"}, {0xF7, "秒"}};
  for (const auto &c : cases) EXPECT_EQ(sim::glyph_utf8(static_cast<std::uint8_t>(c.code)), c.text) << std::hex << c.code;
}

}  // namespace
