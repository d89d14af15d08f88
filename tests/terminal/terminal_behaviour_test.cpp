// What the terminal front end does beyond the first picture: a cell whose only change is its
// colour is drawn again, a new size redraws everything, Alt and Meta forms of the keys reach
// the machine as Alt; under tmux: Ctrl+P saves tvwriter-N.png with N rising past the files
// there are, the colour depth follows --colors and COLORTERM, resizing the terminal redraws
// the picture in the layout that fits, Alt+Enter breaks a line and Alt+letter types nothing.
#include <gtest/gtest.h>

#include <string>

#include "sim/frontend/screen_image.h"
#include "sim/frontend/terminal/terminal_input.h"
#include "sim/frontend/terminal/terminal_renderer.h"
#include "tests/support/tvwriter_process.h"
#include "tests/terminal/tmux_session.h"
#include "video/palette.h"

namespace sim::frontend {
void PrintTo(const KeyEvent &e, std::ostream *os);
}

namespace {

using namespace tvw_test;
using namespace sim::frontend;

ScreenImage screen_with(const std::string &row0) {
  ScreenImage s;
  set_default_palette();
  for (int n = 0; n < 256; ++n) s.palette[n] = rgb_from_palette_word(ClTable[n]);
  s.background = rgb_from_palette_word(bgcolor);
  s.colours.fill(7);
  for (std::size_t i = 0; i < row0.size(); ++i) s.chars[i] = static_cast<std::uint8_t>(row0[i]);
  return s;
}

std::string sgr(const Rgb &fg, const Rgb &bg) {
  auto c = [](const Rgb &x) { return std::to_string(x.r) + ";" + std::to_string(x.g) + ";" + std::to_string(x.b); };
  return "\x1b[38;2;" + c(fg) + ";48;2;" + c(bg) + "m";
}

TEST(TerminalRedraw, AColourChangeAloneRedrawsItsCellAndANewSizeRedrawsAll) {
  ScreenImage s = screen_with("abc");
  TerminalRenderer r(true, {"Ctrl+Q quit"}, CellForm::Spaced);
  const std::string first = r.frame(s, {80, 30}, "");
  ASSERT_NE(first.find("a b c"), std::string::npos);
  EXPECT_EQ(r.frame(s, {80, 30}, ""), "");

  s.colours[1] = 2;  // 'b' red, nothing else changes
  const std::string recolour = r.frame(s, {80, 30}, "");
  EXPECT_EQ(recolour, "\x1b[1;3H" + sgr(s.palette[2], s.background) + "b ") << testing::PrintToString(recolour);

  s.background = s.palette[1];  // the background: every cell
  const std::string back = r.frame(s, {80, 30}, "");
  EXPECT_NE(back.find(sgr(s.palette[7], s.palette[1]) + "a "), std::string::npos);
  EXPECT_GE(back.size(), static_cast<std::size_t>(2 * SCREEN_CELLS));

  for (TerminalSize size : {TerminalSize{81, 30}, TerminalSize{81, 31}, TerminalSize{80, 30}}) {
    const std::string resized = r.frame(s, size, "");
    EXPECT_EQ(resized.rfind("\x1b[0m\x1b[2J", 0), 0u) << "cleared first at " << size.columns << " x " << size.rows;
    EXPECT_NE(resized.find("a \x1b[38;2;"), std::string::npos);
    EXPECT_NE(resized.find("Ctrl+Q quit"), std::string::npos);
    EXPECT_EQ(r.frame(s, size, ""), "");
  }
  r.invalidate();
  EXPECT_EQ(r.frame(s, {80, 30}, "").rfind("\x1b[0m\x1b[2J", 0), 0u);
}

TEST(TerminalRedraw, AltAndMetaFormsOfKeysAreAlt) {
  const struct {
    const char *bytes;
    Key key;
    Mods mods;
  } cases[] = {
      {"\x1b[1;3A", Key::Up, kAlt},                 // xterm: Alt
      {"\x1b[1;4D", Key::Left, kAlt | kShift},      // Alt+Shift
      {"\x1b[1;7H", Key::Home, kAlt | kCtrl},       // Alt+Ctrl
      {"\x1b[5;3~", Key::PageUp, kAlt},
      {"\x1b[97;3u", Key::A, kAlt},                 // kitty: Alt
      {"\x1b[97;33u", Key::A, kAlt},                // kitty: Meta
      {"\x1b[13;3u", Key::Enter, kAlt},
      {"\x1b\r", Key::Enter, kAlt},                 // Esc prefix
      {"\x1b\x7f", Key::Backspace, kAlt},
  };
  for (const auto &c : cases) {
    TerminalInput in;
    in.feed(c.bytes);
    in.flush();
    const std::vector<KeyEvent> events = in.take_events();
    ASSERT_EQ(events.size(), 1u) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(events[0].stroke.chord.key, c.key) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(events[0].stroke.chord.mods, c.mods) << testing::PrintToString(std::string(c.bytes));
  }
}

std::string tvwriter_in_pane(const std::string &environment, const std::string &arguments) {
  return "env " + environment + " " TVW_BINARY_DIR "/tvwriter --cells spaced " + arguments + "; exec sleep 300";
}

const std::string kStatus = "F 1 : L O A D   F 2 : S A V E             F 4 : N E W";  // spaced cells

bool is_png(const std::string &path) { return read_file(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST(TerminalUnderTmux, ScreenshotsAltKeysAndResizing) {
  ScratchDir dir;
  write_file(dir.file("tvwriter-1.png"), "someone else's file");
  TmuxPane tmux(dir, tvwriter_in_pane("-u COLORTERM", ""));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for(kStatus)) << tmux.pane();

  tmux.keys("C-p");
  ASSERT_TRUE(tmux.wait_for("saved tvwriter-2.png")) << tmux.pane();
  tmux.keys("C-p");
  ASSERT_TRUE(tmux.wait_for("saved tvwriter-3.png")) << tmux.pane();
  EXPECT_EQ(read_file(dir.file("tvwriter-1.png")), "someone else's file");
  EXPECT_TRUE(is_png(dir.file("tvwriter-2.png")));
  EXPECT_TRUE(is_png(dir.file("tvwriter-3.png")));

  // Alt with Enter is Enter, with a letter nothing.
  tmux.text("ab");
  tmux.keys("M-Enter");
  tmux.text("c");
  tmux.keys("M-x");
  tmux.text("d");
  ASSERT_TRUE(tmux.wait_for("a b\nc d")) << tmux.pane();

  // Beside, too small, below again: each time the whole picture in the layout that fits.
  tmux.resize(100, 27);
  ASSERT_TRUE(tmux.wait_for("a b" + std::string(59, ' ') + "Ctrl+Q quit\n")) << tmux.pane();
  tmux.resize(50, 20);
  ASSERT_TRUE(tmux.wait_for("at least 60 x 28")) << tmux.pane();
  tmux.resize(80, 30);
  ASSERT_TRUE(tmux.wait_for("a b\nc d")) << tmux.pane();
  EXPECT_TRUE(tmux.wait_for(kStatus)) << tmux.pane();
  EXPECT_NE(tmux.pane().find("Ctrl+Q quit   Ctrl+P screenshot"), std::string::npos) << tmux.pane();
  tmux.keys("C-q");
}

// The start-up screen's white text, as the terminal was asked to draw it.
TEST(TerminalUnderTmux, TheColourDepthFollowsColorsAndColorterm) {
  const struct {
    const char *environment, *arguments;
    bool true_colour;
  } cases[] = {
      {"-u COLORTERM", "", false},
      {"COLORTERM=truecolor", "", true},
      {"COLORTERM=24bit", "", true},
      {"COLORTERM=yes", "", false},
      {"COLORTERM=truecolor", "--colors 256", false},
      {"-u COLORTERM", "--colors truecolor", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.environment) + " " + c.arguments);
    ScratchDir dir;
    TmuxPane tmux(dir, tvwriter_in_pane(c.environment, c.arguments));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("I n i t   P S / 2 . . . O K")) << tmux.pane();
    const std::string p = tmux.pane_with_colours();
    const std::string white = c.true_colour ? "38;2;255;255;255" : "38;5;231";
    EXPECT_NE(p.find(white), std::string::npos) << p;
    EXPECT_EQ(p.find(c.true_colour ? "38;5;" : "38;2;"), std::string::npos) << p;
    tmux.keys("C-q");
  }
}

}  // namespace
