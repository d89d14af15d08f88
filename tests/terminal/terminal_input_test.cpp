// The terminal's bytes as key events: text, control bytes, xterm's sequences with modifiers,
// kitty's protocol with real releases, and a lone Esc told apart from a sequence.
#include <gtest/gtest.h>

#include "sim/frontend/terminal/cell_form_probe.h"
#include "sim/frontend/terminal/terminal_input.h"

namespace sim::frontend {
void PrintTo(const KeyEvent &e, std::ostream *os) {
  *os << "{kind " << static_cast<int>(e.kind) << ", ch " << int{e.stroke.ch} << ", key "
      << key_info(e.stroke.chord.key).name << ", mods " << int{e.stroke.chord.mods} << "}";
}
}  // namespace sim::frontend

namespace {

using namespace sim::frontend;
using Kind = KeyEvent::Kind;

KeyEvent ch(std::uint8_t c, Mods mods = 0, Kind kind = Kind::Stroke) {
  return {kind, Stroke{.ch = c, .chord = {Key{}, mods}}};
}
KeyEvent key(Key k, Mods mods = 0, Kind kind = Kind::Stroke) { return {kind, Stroke{.ch = 0, .chord = {k, mods}}}; }

std::vector<KeyEvent> decode(TerminalInput &in, std::string_view bytes) {
  in.feed(bytes);
  in.flush();
  return in.take_events();
}

TEST(TerminalInput, BytesAndSequencesBecomeKeys) {
  const struct {
    const char *bytes;
    std::vector<KeyEvent> events;
  } cases[] = {
      {"a@\"_", {ch('a'), ch('@'), ch('"'), ch('_')}},
      {"\xc2\xa5\\", {ch(0x5C), ch(0x5C)}},           // the yen sign and the backslash: one key
      {"\xc3\xa9x", {ch('x')}},                        // no key types an é
      {" ", {key(Key::Space)}},
      {"\r\n\t\x7f\x08", {key(Key::Enter), key(Key::Enter), key(Key::Tab), key(Key::Backspace), key(Key::Backspace)}},
      {"\x18\x03\x16\x11", {key(Key::X, kCtrl), key(Key::C, kCtrl), key(Key::V, kCtrl), key(Key::Q, kCtrl)}},
      {"\x1b", {key(Key::Escape)}},
      {"\x1b\x1b[A", {key(Key::Escape), key(Key::Up)}},
      {"\x1bx\x1b:\x1b\x18", {key(Key::X, kAlt), ch(':', kAlt), key(Key::X, kCtrl | kAlt)}},
      {"\x1b[D\x1b[1;2D\x1b[1;5C\x1b[1;6F", {key(Key::Left), key(Key::Left, kShift), key(Key::Right, kCtrl),
                                             key(Key::End, kCtrl | kShift)}},
      {"\x1bOA\x1bOP\x1b[1;2Q\x1b[13~\x1b[24~", {key(Key::Up), key(Key::F1), key(Key::F2, kShift), key(Key::F3),
                                                 key(Key::F12)}},
      {"\x1b[2~\x1b[3;3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~\x1b[H\x1b[Z",
       {key(Key::Insert), key(Key::Delete, kAlt), key(Key::PageUp), key(Key::PageDown), key(Key::Home),
        key(Key::End), key(Key::Home), key(Key::Tab, kShift)}},
      {"\x1b[[A\x1b[[E", {key(Key::F1), key(Key::F5)}},           // the Linux console
      {"\x1bOp\x1bOn\x1bOM", {key(Key::Kp0), key(Key::KpDecimal), key(Key::KpEnter)}},
      {"\x1b[27;5;118~\x1b[27;6;59~", {key(Key::V, kCtrl), ch(';', kCtrl | kShift)}},  // modifyOtherKeys
      {"\x1b[?62;22c\x1b[>1;2;0c", {}},                          // replies to queries
      {"\x1b[118;5u\x1b[97;6u\x1b[27u\x1b[13;2u\x1b[57399u\x1b[57417u",
       {key(Key::V, kCtrl), key(Key::A, kCtrl | kShift), key(Key::Escape), key(Key::Enter, kShift), key(Key::Kp0),
        key(Key::Kp4)}},
      {"\x1b[118;5:3u\x1b[1;1:2A", {}},                           // releases nobody said would come
  };
  for (const auto &c : cases) {
    TerminalInput in;
    EXPECT_EQ(decode(in, c.bytes), c.events) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(TerminalInput, SequencesSplitAcrossReadsWaitForTheirEnd) {
  TerminalInput in;
  in.feed("\x1b");
  EXPECT_TRUE(in.pending());
  in.feed("[1;");
  in.feed("2");
  EXPECT_TRUE(in.take_events().empty());
  in.feed("D\xe3\x81");
  EXPECT_EQ(in.take_events(), std::vector<KeyEvent>{key(Key::Left, kShift)});
  in.feed("\x82");  // U+3042: a whole character that no key types
  EXPECT_FALSE(in.pending());
  in.feed("\x1b[12");  // an unfinished sequence at a pause is dropped
  in.flush();
  in.feed("z");
  EXPECT_EQ(in.take_events(), std::vector<KeyEvent>{ch('z')});
}

TEST(TerminalInput, KittyReleasesOnceTheTerminalConfirmsThem) {
  TerminalInput in;
  EXPECT_FALSE(in.releases_reported());
  EXPECT_EQ(decode(in, "\x1b[?3u"), std::vector<KeyEvent>{});
  EXPECT_TRUE(in.releases_reported());
  const std::vector<KeyEvent> expected = {
      key(Key::Left, kShift, Kind::Press), key(Key::Left, kShift, Kind::Repeat), key(Key::Left, 0, Kind::Release),
      key(Key::C, kCtrl, Kind::Press),     key(Key::C, kCtrl, Kind::Release),
      ch('a'),  // text keys still come as text, released at once
      key(Key::Enter),
  };
  EXPECT_EQ(decode(in, "\x1b[1;2D\x1b[1;2:2D\x1b[1;1:3D\x1b[99;5u\x1b[99;5:3u" "a\r"), expected);
  EXPECT_FALSE(decode(in, "\x1b[?0u").size());
  EXPECT_FALSE(in.releases_reported());
}

// The cell form probe's answer: a cursor position report below the first row is kept, one
// in the first row is Shift+F3 or another F3 with modifiers, as xterm sends them.
TEST(TerminalInput, ACursorPositionReportIsKeptAndF3StaysF3) {
  TerminalInput in;
  EXPECT_FALSE(in.reported_column());
  EXPECT_EQ(decode(in, "x\x1b[2;3Ry"), (std::vector<KeyEvent>{ch('x'), ch('y')}));
  EXPECT_EQ(in.reported_column(), 3);
  EXPECT_EQ(decode(in, "\x1b[1;2R\x1bOR"), (std::vector<KeyEvent>{key(Key::F3, kShift), key(Key::F3)}));
  EXPECT_EQ(in.reported_column(), 3);
  decode(in, "\x1b[2;2R");
  EXPECT_EQ(in.reported_column(), 2);
}

TEST(CellFormProbe, WideOnlyWhereTheLocaleAndTheTerminalShowIt) {
  EXPECT_EQ(cell_form_from(true, 3), CellForm::Wide);
  EXPECT_EQ(cell_form_from(true, std::nullopt), CellForm::Wide) << "a terminal that does not answer: the locale's word";
  EXPECT_EQ(cell_form_from(true, 2), CellForm::Spaced) << "drawn in one column";
  EXPECT_EQ(cell_form_from(false, 3), CellForm::Spaced);
}

}  // namespace
