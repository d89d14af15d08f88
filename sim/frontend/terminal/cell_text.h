// A screen cell as terminal columns, in one of three forms.
//
// Wide and spaced keep the screen's shape: eight pixels wide and eight high, a cell is about
// as wide as two terminal columns are, so the 30 x 27 screen becomes 60 x 27. In the wide form
// a character that has a full-width form is drawn as that one double-width character (U+FF01
// to U+FF5E for ASCII, the yen sign U+FFE5, the broken bar U+FFE4, the full-width katakana
// for the half-width ones), so that text reads and copies out as text; the kanji are wide
// already. Any other glyph, and in the spaced form every glyph, stands in the left column,
// and the right one continues what reaches the cell's right edge (lines, blocks) so that
// boxes and bars join, or stays blank. The narrow form gives a cell one column (30 x 27, for
// small terminals); the kanji, which no terminal draws in one column, become stand-ins.
#pragma once
#include <cstdint>
#include <string_view>

namespace sim::frontend {

enum class CellForm { Wide, Spaced, Narrow };

struct CellText {
  std::string_view left, right;  // UTF-8; `right` is empty when `left` fills the cell
};

CellText cell_text(std::uint8_t code, CellForm form);
// The cell in ASCII alone, for a terminal whose locale is not UTF-8: text as it stands (the
// font's yen sign as the backslash that types it), blocks (the cursor among them) as '#' or
// '_', lines as '-', '=', '|' and '+', arrows as '>', '<', '^', 'v', other glyphs as '?'. In
// the two-column forms the right column continues blocks and horizontal lines, as above.
CellText ascii_cell_text(std::uint8_t code, CellForm form);
// Terminal columns a cell takes in `form`.
constexpr int cell_columns(CellForm form) { return form == CellForm::Narrow ? 1 : 2; }

}  // namespace sim::frontend
