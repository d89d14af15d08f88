#include "sim/frontend/cell_text.h"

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

}  // namespace

CellText cell_text(std::uint8_t code) {
  for (const Override &o : kOverrides)
    if (o.code == code) return o.text;
  if (code >= 0xF1 && code <= 0xF7) return {glyph_utf8(code), ""};  // the kanji: wide
  return {glyph_utf8(code), " "};
}

}  // namespace sim::frontend
