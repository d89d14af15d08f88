// The Unicode character nearest to each glyph of the firmware's font, for front ends that
// show the screen as text (a terminal) rather than as pixels.
//
// Covered: all 256 codes. Blank glyphs give a space; 0x5C the yen sign and 0x7C the broken
// bar, as the font draws them; blocks, lines and corners give block-element and box-drawing
// characters (the light forms, so that they join; the font draws them two pixels thick);
// 0xA1..0xDF give the half-width katakana U+FF61..U+FF9F.
// Not covered: widths. The kanji 0xF1..0xF7 are wide characters that terminals draw in two
// columns, and the arrows, suits and circles are of ambiguous width; a front end that keeps
// the 30-column grid has to allow for that.
#pragma once
#include <cstdint>
#include <string_view>

namespace sim {

// UTF-8 of the character nearest to glyph `code` (a single code point; " " for a blank glyph),
// in static storage.
std::string_view glyph_utf8(std::uint8_t code);

}  // namespace sim
