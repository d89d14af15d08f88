// A screen cell as two terminal columns. Eight pixels wide and eight high, a cell is about as
// wide as two terminal columns are, so the 30 x 27 screen keeps its shape as 60 x 27. A
// wide character (the kanji) fills both columns; any other glyph stands in the left column,
// and the right one continues what reaches the cell's right edge (lines, blocks) so that
// boxes and bars join, or stays blank.
#pragma once
#include <cstdint>
#include <string_view>

namespace sim::frontend {

struct CellText {
  std::string_view left, right;  // UTF-8; `right` is empty when `left` is two columns wide
};

CellText cell_text(std::uint8_t code);

}  // namespace sim::frontend
