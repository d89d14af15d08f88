#include "sim/frontend/screen_image.h"

#include "sim/chip/m4k_core.h"
#include "sim/monitor/glyph_unicode.h"
#include "video/palette.h"
#include "video/tvram.h"

namespace sim::frontend {

namespace {

// The same globals in the chip image's RAM.
ScreenImage chip_screen(const chip::M4kCore &core) {
  const auto address = [&](const char *name) {
    const auto a = core.image().symbol(name);
    if (!a) throw SimError(std::string("the chip image names no ") + name + ": the screen is read from the ELF's symbols");
    return *a;
  };
  ScreenImage s;
  std::uint8_t tvram[TVRAM_SIZE];
  std::uint32_t palette[PALETTE_SIZE], background = 0;
  if (!core.read_memory(address("TVRAM"), tvram, sizeof tvram) ||
      !core.read_memory(address("ClTable"), palette, sizeof palette) ||
      !core.read_memory(address("bgcolor"), &background, sizeof background))
    throw SimError("the chip image's screen globals are not in RAM");
  for (int i = 0; i < SCREEN_CELLS; ++i) {
    s.chars[i] = tvram[i];
    s.colours[i] = tvram[TVRAM_COLOR_OFFSET + i];
  }
  for (int n = 0; n < PALETTE_SIZE; ++n) s.palette[n] = rgb_from_palette_word(palette[n]);
  s.background = rgb_from_palette_word(background);
  return s;
}

}  // namespace

ScreenImage capture_screen(Machine &machine) {
  if (const chip::M4kCore *core = machine.chip_core()) return chip_screen(*core);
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
