#include "sim/frontend/screen_image.h"

#include "sim/monitor/glyph_unicode.h"
#include "video/palette.h"
#include "video/tvram.h"

namespace sim::frontend {

ScreenImage capture_screen() {
  ScreenImage s;
  for (int i = 0; i < SCREEN_CELLS; ++i) {
    s.chars[i] = TVRAM[i];
    s.colours[i] = TVRAM[TVRAM_COLOR_OFFSET + i];
  }
  for (int n = 0; n < PALETTE_SIZE; ++n) s.palette[n] = rgb_from_palette_word(ClTable[n]);
  s.background = rgb_from_palette_word(bgcolor);
  return s;
}

std::string screen_text(const ScreenImage &screen) {
  std::string text;
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    std::string line;
    for (int column = 0; column < SCREEN_COLUMNS; ++column) line += glyph_utf8(screen.chars[row * SCREEN_COLUMNS + column]);
    line.erase(line.find_last_not_of(' ') + 1);
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace sim::frontend
