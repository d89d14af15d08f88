#include "sim/frontend/terminal/cell_text.h"

#include <array>

#include "sim/monitor/glyph_unicode.h"

namespace sim::frontend {

namespace {

// Glyphs whose right half is not blank. The left blocks (0x88 + k: k + 1 of eight pixel
// columns) split into two halves of four, each half a column drawn in quarters.
struct Override {
  std::uint8_t code;
  CellText text;
};
constexpr Override kOverrides[] = {
    {0x80, {"▁", "▁"}}, {0x81, {"▂", "▂"}}, {0x82, {"▃", "▃"}}, {0x83, {"▄", "▄"}},
    {0x84, {"▅", "▅"}}, {0x85, {"▆", "▆"}}, {0x86, {"▇", "▇"}}, {0x87, {"█", "█"}},
    {0x88, {"▎", " "}}, {0x89, {"▌", " "}}, {0x8A, {"▊", " "}}, {0x8B, {"█", " "}},
    {0x8C, {"█", "▎"}}, {0x8D, {"█", "▌"}}, {0x8E, {"█", "▊"}},
    {0x8F, {"┼", "─"}}, {0x90, {"┴", "─"}}, {0x91, {"┬", "─"}}, {0x93, {"├", "─"}},
    {0x94, {"▔", "▔"}}, {0x95, {"─", "─"}}, {0x97, {" ", "▐"}},
    {0x98, {"┌", "─"}}, {0x9A, {"└", "─"}}, {0x9C, {"╭", "─"}}, {0x9E, {"╰", "─"}},
    {0xE0, {"═", "═"}}, {0xE1, {"╞", "═"}}, {0xE2, {"╪", "═"}},
};

constexpr bool is_kanji(std::uint8_t code) { return code >= 0xF1 && code <= 0xF7; }

// UTF-8 of U+FF01..U+FF5E, the full-width forms of '!'..'~' (three bytes each).
constexpr auto kFullWidthAscii = [] {
  std::array<std::array<char, 3>, 0x7E - 0x20> t{};
  for (unsigned i = 0; i < t.size(); ++i) {
    const unsigned cp = 0xFF01 + i;
    t[i] = {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};
  }
  return t;
}();

// The full-width forms of the half-width katakana and punctuation 0xA1..0xDF.
constexpr std::string_view kFullWidthKana[0xDF - 0xA0] = {
    "。", "「", "」", "、", "・", "ヲ", "ァ", "ィ", "ゥ", "ェ", "ォ", "ャ", "ュ", "ョ", "ッ", "ー",  // 0xA1
    "ア", "イ", "ウ", "エ", "オ", "カ", "キ", "ク", "ケ", "コ", "サ", "シ", "ス", "セ", "ソ", "タ",  // 0xB1
    "チ", "ツ", "テ", "ト", "ナ", "ニ", "ヌ", "ネ", "ノ", "ハ", "ヒ", "フ", "ヘ", "ホ", "マ", "ミ",  // 0xC1
    "ム", "メ", "モ", "ヤ", "ユ", "ヨ", "ラ", "リ", "ル", "レ", "ロ", "ワ", "ン", "゛", "゜",        // 0xD1
};

// The one double-width character of a glyph, where it has one.
std::string_view full_width(std::uint8_t code) {
  if (code == 0x5C) return "￥";  // the font's 0x5C is the yen sign
  if (code == 0x7C) return "￤";  // and its 0x7C the broken bar
  if (code == 0x60) return {};    // blank in the font
  if (code >= 0x21 && code <= 0x7E) return {kFullWidthAscii[code - 0x21].data(), 3};
  if (code >= 0xA1 && code <= 0xDF) return kFullWidthKana[code - 0xA1];
  if (is_kanji(code)) return glyph_utf8(code);
  return {};
}

CellText spaced(std::uint8_t code) {
  for (const Override &o : kOverrides)
    if (o.code == code) return o.text;
  if (is_kanji(code)) return {glyph_utf8(code), ""};
  return {glyph_utf8(code), " "};
}

// ASCII stand-ins for 0x80..0xFF, sixteen codes a line (a space: a blank glyph).
constexpr std::string_view kAsciiHigh =
    "____####|||#####"   // 0x80: lower blocks, left blocks (0x8F, a cross, is a '+')
    "++++--||++++++++"   // 0x90: tees, bars, corners
    " ???????????????"   // 0xA0: kana
    "????????????????"   // 0xB0
    "????????????????"   // 0xC0
    "????????????????"   // 0xD0
    "=+++####????*o/\\"  // 0xE0: double lines, triangles, suits, circles, diagonals
    "X???????        ";  // 0xF0: the cross diagonal, kanji
static_assert(kAsciiHigh.size() == 128);

constexpr char ascii_of(std::uint8_t code) {
  switch (code) {
    case 0x1C: return '>';
    case 0x1D: return '<';
    case 0x1E: return '^';
    case 0x1F: return 'v';
    case 0x5C: return '\\';  // the yen sign, typed by the yen key as a backslash
    case 0x60: return ' ';
    case 0x7C: return '|';
    case 0x8F: return '+';
    default: break;
  }
  if (code < 0x20 || code == 0x7F) return ' ';
  if (code < 0x80) return static_cast<char>(code);
  return kAsciiHigh[code - 0x80];
}

// Every code in ASCII: its one column, and its two (the stand-in, or a blank where the glyph
// sits at the right edge, and what the right half continues).
constexpr auto kAsciiCells = [] {
  std::array<std::array<char, 3>, 256> t{};
  for (unsigned code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    char right = ' ';
    if ((c >= 0x80 && c <= 0x87) || (c >= 0x8C && c <= 0x8E)) right = ascii_of(c);
    if (c == 0x8F || c == 0x90 || c == 0x91 || c == 0x93 || c == 0x94 || c == 0x95 || c == 0x98 || c == 0x9A ||
        c == 0x9C || c == 0x9E)
      right = '-';
    if (c >= 0xE0 && c <= 0xE2) right = '=';
    if (c == 0x97) right = '|';
    t[code] = {ascii_of(c), c == 0x97 ? ' ' : ascii_of(c), right};
  }
  return t;
}();

}  // namespace

CellText ascii_cell_text(std::uint8_t code, CellForm form) {
  const auto &cell = kAsciiCells[code];
  if (form == CellForm::Narrow) return {std::string_view(&cell[0], 1), ""};
  return {std::string_view(&cell[1], 1), std::string_view(&cell[2], 1)};
}

CellText cell_text(std::uint8_t code, CellForm form) {
  switch (form) {
    case CellForm::Wide:
      if (const std::string_view w = full_width(code); !w.empty()) return {w, ""};
      return spaced(code);
    case CellForm::Spaced: return spaced(code);
    case CellForm::Narrow:
      if (code == 0xF1) return {"¥", ""};  // 円
      if (is_kanji(code)) return {"?", ""};
      return {glyph_utf8(code), ""};
  }
  return spaced(code);
}

}  // namespace sim::frontend
