// The terminal picture: cells as two columns (wide or spaced) or one in their colours, only
// changes sent, the help below or beside, and a message in a terminal too small that gives
// way to the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/frontend/keys/utf8.h"
#include "sim/frontend/screen_image.h"
#include "sim/frontend/terminal/terminal_renderer.h"
#include "video/palette.h"

namespace {

using namespace sim::frontend;

// Just enough of a terminal to see what the renderer's bytes draw: cursor positioning,
// clearing, erase to the end of the line, and characters one or two columns wide.
class MiniTerminal {
 public:
  MiniTerminal(int columns, int rows) : columns_(columns), rows_(rows) { clear(); }
  void feed(std::string_view b) {
    for (std::size_t i = 0; i < b.size();) {
      if (b[i] == '\x1b') {
        std::size_t end = i + 2;
        while (end < b.size() && !(b[end] >= 0x40 && b[end] <= 0x7E)) ++end;
        const std::string params(b.substr(i + 2, end - i - 2));
        const char final = b[end];
        if (final == 'H') {
          const auto semi = params.find(';');
          row_ = std::stoi(params.substr(0, semi)) - 1;
          column_ = std::stoi(params.substr(semi + 1)) - 1;
        } else if (final == 'J') {
          clear();
        } else if (final == 'K') {
          for (int c = column_; c < columns_; ++c) cells_[row_][c] = " ";
        } else if (final == 'm') {
          sgr_ = params;
        }
        i = end + 1;
        continue;
      }
      const auto d = decode_utf8(b.substr(i));
      std::string ch(b.substr(i, d->length));
      const char32_t cp = d->code_point;  // the wide ranges of the forms drawn here
      const bool wide = (cp >= 0x3000 && cp <= 0x30FF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
                        (cp >= 0xFF01 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6);
      if (row_ < rows_ && column_ < columns_) {
        cells_[row_][column_] = ch;
        sgr_at_[row_][column_] = sgr_;
        if (wide && column_ + 1 < columns_) cells_[row_][column_ + 1] = "";
      }
      column_ += wide ? 2 : 1;
      i += d->length;
    }
  }
  std::string row(int r) const {
    std::string s;
    for (const auto &c : cells_[r]) s += c;
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  const std::string &sgr_at(int r, int c) const { return sgr_at_[r][c]; }

 private:
  void clear() {
    cells_.assign(rows_, std::vector<std::string>(columns_, " "));
    sgr_at_.assign(rows_, std::vector<std::string>(columns_));
  }
  int columns_, rows_, row_ = 0, column_ = 0;
  std::string sgr_;
  std::vector<std::vector<std::string>> cells_, sgr_at_;
};

ScreenImage default_screen() {
  ScreenImage s;
  set_default_palette();
  for (int n = 0; n < 256; ++n) s.palette[n] = rgb_from_palette_word(ClTable[n]);
  s.background = rgb_from_palette_word(bgcolor);
  s.colours.fill(7);
  return s;
}

void put(ScreenImage &s, int column, int row, std::string_view text, std::uint8_t colour = 7) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    s.chars[row * 30 + column + i] = static_cast<std::uint8_t>(text[i]);
    s.colours[row * 30 + column + i] = colour;
  }
}

const std::vector<std::string> kHelp = {"Ctrl+Q quit", "Ctrl+P screenshot"};
const std::string kNoNote;

TEST(TerminalRenderer, CellsAreTwoColumnsAndOnlyChangesAreSent) {
  ScreenImage s = default_screen();
  put(s, 0, 0, "Init PS/2...OK");
  s.chars[30 + 0] = 0xF2;  // 年, two columns wide
  s.chars[30 + 1] = 'x';
  s.chars[30 + 2] = 0x98;  // ┌ joined to
  s.chars[30 + 3] = 0x95;  // ─
  s.chars[30 + 4] = 0x99;  // ┐
  put(s, 29, 26, "Z");
  TerminalRenderer r(true, kHelp, CellForm::Spaced);
  MiniTerminal t(80, 30);
  t.feed(r.frame(s, {80, 30}, kNoNote));
  EXPECT_EQ(t.row(0), "I n i t   P S / 2 . . . O K");
  EXPECT_EQ(t.row(1), "年x ┌───┐");
  EXPECT_EQ(t.row(26), std::string(58, ' ') + "Z");
  EXPECT_EQ(t.row(27), "Ctrl+Q quit   Ctrl+P screenshot");

  EXPECT_EQ(r.frame(s, {80, 30}, kNoNote), "");  // nothing changed, nothing sent
  put(s, 5, 10, "k", 4);
  const std::string update = r.frame(s, {80, 30}, kNoNote);
  EXPECT_LT(update.size(), 60u) << update;
  t.feed(update);
  EXPECT_EQ(t.row(10), "          k");
  EXPECT_NE(t.sgr_at(10, 10).find("38;2;9;255;6"), std::string::npos) << t.sgr_at(10, 10);  // green
  // The colour the palette's green decodes to is near pure green.
  int rgb[3];
  ASSERT_EQ(std::sscanf(t.sgr_at(10, 10).c_str(), "38;2;%d;%d;%d", &rgb[0], &rgb[1], &rgb[2]), 3) << t.sgr_at(10, 10);
  EXPECT_LE(std::abs(rgb[0] - 0) + std::abs(rgb[1] - 255) + std::abs(rgb[2] - 0), 20) << t.sgr_at(10, 10);

  t.feed(r.frame(s, {80, 30}, "saved tvwriter-1.png"));
  EXPECT_EQ(t.row(27), "Ctrl+Q quit   Ctrl+P screenshot   saved tvwriter-1.png");
  t.feed(r.frame(s, {80, 30}, kNoNote));
  EXPECT_EQ(t.row(27), "Ctrl+Q quit   Ctrl+P screenshot");
}

// One row of every kind of glyph in each form: text, the yen sign and the broken bar, kana,
// a kanji, lines that join, a block, an arrow.
TEST(TerminalRenderer, EachCellFormDrawsTextKanaAndLines) {
  ScreenImage s = default_screen();
  put(s, 0, 0, "Hi, \\|~");
  const std::uint8_t rest[] = {0xB1, 0xDE, 0xA4, 0xF2, 0x98, 0x95, 0x87, 0x1C, 0x60};  // ｱﾞ､年┌─█→ blank
  for (std::size_t i = 0; i < sizeof rest; ++i) s.chars[7 + i] = rest[i];
  put(s, 0, 26, "F1:LOAD", 5);
  const struct {
    CellForm form;
    int columns;
    const char *row0, *row26;
  } cases[] = {
      {CellForm::Wide, 60, "Ｈｉ，  ￥￤～ア゛、年┌───██→", "Ｆ１：ＬＯＡＤ"},
      {CellForm::Spaced, 60, "H i ,   ¥ ¦ ~ ｱ ﾞ ､ 年┌───██→", "F 1 : L O A D"},
      {CellForm::Narrow, 30, "Hi, ¥¦~ｱﾞ､?┌─█→", "F1:LOAD"},
  };
  for (const auto &c : cases) {
    TerminalRenderer r(true, kHelp, c.form);
    EXPECT_EQ(r.screen_columns(), c.columns);
    MiniTerminal t(c.columns, 28);
    t.feed(r.frame(s, {c.columns, 28}, kNoNote));
    EXPECT_EQ(t.row(0), c.row0) << static_cast<int>(c.form);
    EXPECT_EQ(t.row(26), c.row26) << static_cast<int>(c.form);
    EXPECT_EQ(t.row(27), std::string("Ctrl+Q quit   Ctrl+P screenshot").substr(0, c.columns));
    // A change redraws its cell alone, in the cell's columns.
    put(s, 1, 0, "o");
    t.feed(r.frame(s, {c.columns, 28}, kNoNote));
    EXPECT_EQ(t.row(0).substr(0, c.form == CellForm::Narrow ? 2 : c.form == CellForm::Wide ? 6 : 4),
              c.form == CellForm::Narrow ? "Ho" : c.form == CellForm::Wide ? "Ｈｏ" : "H o ");
    put(s, 1, 0, "i");
  }
  // Narrow fits a 30-column terminal; the wider forms ask for 60 there.
  TerminalRenderer wide(true, kHelp, CellForm::Wide);
  MiniTerminal small(30, 28);
  small.feed(wide.frame(s, {30, 28}, kNoNote));
  EXPECT_NE((small.row(0) + small.row(1) + small.row(2)).find("60 x 28"), std::string::npos);
}

TEST(TerminalRenderer, PaletteColoursInTheTerminalsDepth) {
  ScreenImage s = default_screen();
  put(s, 0, 0, "r", 2);
  put(s, 1, 0, "w", 7);
  TerminalRenderer r(false, kHelp, CellForm::Spaced);
  MiniTerminal t(80, 30);
  t.feed(r.frame(s, {80, 30}, kNoNote));
  EXPECT_EQ(t.sgr_at(0, 0), "38;5;196;48;5;16");  // red on black
  EXPECT_EQ(t.sgr_at(0, 2), "38;5;231;48;5;16");  // white
}

TEST(TerminalRenderer, TooSmallGetsAMessageAndThePictureComesBack) {
  ScreenImage s = default_screen();
  put(s, 0, 0, "hello");
  TerminalRenderer r(true, kHelp, CellForm::Spaced);
  MiniTerminal small(50, 20);
  small.feed(r.frame(s, {50, 20}, kNoNote));
  const std::string message = small.row(0) + " " + small.row(1) + " " + small.row(2);
  EXPECT_NE(message.find("at least 60 x 28"), std::string::npos) << message;
  EXPECT_NE(message.find("50 x 20"), std::string::npos) << message;
  EXPECT_EQ(r.frame(s, {50, 20}, kNoNote), "");

  MiniTerminal wide(100, 27);  // no row below: the help goes beside
  wide.feed(r.frame(s, {100, 27}, kNoNote));
  EXPECT_EQ(wide.row(0), "h e l l o" + std::string(53, ' ') + "Ctrl+Q quit");
  EXPECT_EQ(wide.row(1), std::string(62, ' ') + "Ctrl+P screenshot");

  MiniTerminal narrow(79, 27);  // just room for the help beside; a note is cut to fit
  narrow.feed(r.frame(s, {79, 27}, "saved tvwriter-12.png"));
  EXPECT_EQ(narrow.row(1), std::string(62, ' ') + "Ctrl+P screenshot");
  EXPECT_EQ(narrow.row(2), std::string(62, ' ') + "saved tvwriter-12");
  narrow.feed(r.frame(s, {79, 27}, kNoNote));
  EXPECT_EQ(narrow.row(2), "");
}

// Where the locale is not UTF-8 every byte drawn is ASCII: text as it stands, the cursor's
// blocks, lines that still join, stand-ins for the rest.
TEST(TerminalRenderer, AsciiOnlyDrawsEveryGlyphInAscii) {
  ScreenImage s = default_screen();
  for (int code = 0; code < 256; ++code) s.chars[code] = static_cast<std::uint8_t>(code);
  put(s, 0, 10, "a\\b");
  s.chars[30 * 11] = 0x87;      // the insert cursor
  s.chars[30 * 11 + 1] = 0x80;  // the overwrite cursor
  s.chars[30 * 11 + 2] = 0x95;  // a line
  s.chars[30 * 11 + 3] = 0x98;  // a corner
  s.chars[30 * 11 + 4] = 0xB1;  // a katakana
  const struct {
    CellForm form;
    const char *text, *cursors;
  } cases[] = {
      {CellForm::Wide, "a \\ b", "##__--+-?"},
      {CellForm::Spaced, "a \\ b", "##__--+-?"},
      {CellForm::Narrow, "a\\b", "#_-+?"},
  };
  for (const auto &c : cases) {
    TerminalRenderer r(true, kHelp, c.form, true);
    const std::string bytes = r.frame(s, {80, 30}, kNoNote);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char b) { return (b & 0x80) == 0; }));
    MiniTerminal t(80, 30);
    t.feed(bytes);
    EXPECT_EQ(t.row(10), c.text);
    EXPECT_TRUE(t.row(11).starts_with(c.cursors)) << t.row(11);
  }
}

// The line below the screen fits its width: the help in short words where the long ones do
// not fit, and a note (the last event) alone where both do not.
TEST(TerminalRenderer, TheLineBelowFitsANarrowTerminalAndShowsTheLastEvent) {
  const ScreenImage s = default_screen();
  TerminalRenderer r(true, {"Ctrl+Q quit", "Ctrl+P screenshot", "Ctrl+E card"}, CellForm::Narrow, false,
                     {"^Q quit", "^P shot", "^E card"});
  MiniTerminal t(30, 28);
  t.feed(r.frame(s, {30, 28}, kNoNote));
  EXPECT_EQ(t.row(27), "^Q quit   ^P shot   ^E card");
  t.feed(r.frame(s, {30, 28}, "card taken out"));
  EXPECT_EQ(t.row(27), "card taken out");
  t.feed(r.frame(s, {30, 28}, "saved tvwriter-1234567890.png"));
  EXPECT_EQ(t.row(27), "saved tvwriter-1234567890.png");
  MiniTerminal wide(80, 28);
  wide.feed(r.frame(s, {80, 28}, "card taken out"));
  EXPECT_EQ(wide.row(27), "Ctrl+Q quit   Ctrl+P screenshot   Ctrl+E card   card taken out");
}

// The message of a terminal too small names --cells narrow only where narrow would fit it.
TEST(TerminalRenderer, TooSmallOffersNarrowOnlyWhereItFits) {
  const ScreenImage s = default_screen();
  const auto message = [&](CellForm form, TerminalSize size) {
    TerminalRenderer r(true, kHelp, form);
    MiniTerminal t(size.columns, size.rows);
    t.feed(r.frame(s, size, kNoNote));
    std::string text;
    for (int row = 0; row < size.rows; ++row) text += t.row(row) + " ";
    return text;
  };
  EXPECT_EQ(message(CellForm::Spaced, {80, 24}).find("--cells narrow"), std::string::npos) << message(CellForm::Spaced, {80, 24});
  EXPECT_NE(message(CellForm::Spaced, {40, 28}).find("--cells narrow, which fits it"), std::string::npos)
      << message(CellForm::Spaced, {40, 28});
  const std::string narrow = message(CellForm::Narrow, {80, 24});
  EXPECT_NE(narrow.find("at least 30 x 28"), std::string::npos) << narrow;
  EXPECT_EQ(narrow.find("--cells narrow"), std::string::npos) << narrow;
}

TEST(ScreenText, RowsOfNearestCharactersWithTrailingBlanksTrimmed) {
  ScreenImage s = default_screen();
  put(s, 0, 0, "a\\b ");
  s.chars[30] = 0xB1;  // ｱ
  s.chars[31] = 0xF1;  // 円
  s.chars[32] = 0x1C;  // →
  const std::string text = screen_text(s);
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1), "a¥b\nｱ円→\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 27);
}

}  // namespace
