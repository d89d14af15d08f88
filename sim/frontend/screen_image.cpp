/*
 * Makes one copy of the screen from either of two sources: the RAM of a chip core when the machine
 * has one, else the globals of the firmware linked into this program. Both paths end in the same
 * conversion, so palette words become RGB in one place. The text form works from that copy alone
 * and does not go back to the machine.
 */
#include "sim/frontend/screen_image.h"

#include "sim/m4k/m4k_core.h"
#include "sim/monitor/glyph_unicode.h"
#include "video/palette.h"
#include "video/tvram.h"

namespace sim::frontend {

namespace {

// The screen from the video globals' contents: the cells' characters and colours, the
// palette's words and the background's.
ScreenImage screen_of(const std::uint8_t *tvram, const std::uint32_t *palette, std::uint32_t background) {
  ScreenImage s;
  for (int i = 0; i < SCREEN_CELLS; ++i) {
    s.chars[i] = tvram[i];
    // Characters and colours share one array; a cell's colour byte lies TVRAM_COLOR_OFFSET after
    // its character.
    s.colours[i] = tvram[TVRAM_COLOR_OFFSET + i];
  }
  for (int n = 0; n < PALETTE_SIZE; ++n) s.palette[n] = rgb_from_palette_word(palette[n]);
  s.background = rgb_from_palette_word(background);
  return s;
}

// The same globals in the chip image's RAM.
ScreenImage chip_screen(const chip::M4kCore &core) {
  const auto address = [&](const char *name) {
    const auto a = core.image().symbol(name);
    if (!a) throw SimError(std::string("the chip image names no ") + name + ": the screen is read from the ELF's symbols");
    return *a;
  };
  std::uint8_t tvram[TVRAM_SIZE];
  std::uint32_t palette[PALETTE_SIZE], background = 0;
  if (!core.read_memory(address("TVRAM"), tvram, sizeof tvram) ||
      !core.read_memory(address("ClTable"), palette, sizeof palette) ||
      !core.read_memory(address("bgcolor"), &background, sizeof background))
    throw SimError("the chip image's screen globals are not in RAM");
  return screen_of(tvram, palette, background);
}

}  // namespace

ScreenImage capture_screen(Machine &machine) {
  if (const chip::M4kCore *core = machine.chip_core()) return chip_screen(*core);
  std::uint32_t palette[PALETTE_SIZE];  // volatile in the firmware: copied out
  for (std::size_t n = 0; n < PALETTE_SIZE; ++n) palette[n] = ClTable[n];
  return screen_of(TVRAM, palette, bgcolor);
}

std::string screen_text(const ScreenImage &screen) {
  std::string text;
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    std::string line;
    // Cells are stored row by row: with 30 columns, row 2, column 5 is cell 65.
    for (int column = 0; column < SCREEN_COLUMNS; ++column) line += glyph_utf8(screen.chars[row * SCREEN_COLUMNS + column]);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole line goes.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace sim::frontend
