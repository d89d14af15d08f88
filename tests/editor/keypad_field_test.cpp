// The file name field of the save dialog on the booted editor, edited with the keypad: with
// Num Lock off every keypad navigation key moves or edits as its grey twin does, with Num Lock
// on the keys type their digits and Shift turns them back into navigation keys; overwrite
// mode at the end of a field that is not full appends. In the editor, with Num Lock off, the
// keypad keys move and edit as the reference editor says their navigation keys do.
#include <gtest/gtest.h>

#include <string>

#include "editor/area.h"
#include "editor/cursor.h"
#include "editor/dialogs.h"
#include "keyboard/ps2decode.h"
#include "keyboard/ps2keyboard.h"
#include "tests/editor/editor_model.h"
#include "tests/support/booted_editor.h"
#include "video/textlib.h"

namespace {

using namespace testsupport;

constexpr int kFieldRow = 2;  // below "Save To SD Card" and the prompt

// The save dialog's field open on a fresh editor of the test's build, Num Lock on as after
// start-up.
class KeypadField : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    ed.boot();
    ed.press({key(Ps2Key::F2)});
    ASSERT_TRUE(ed.wait_for("File Name + [Enter] / [ESC]")) << ed.screen();
    ASSERT_NE(FIRMWARE(ed, ps2shiftkey) & KS_NUMLOCK, 0);
  }
  // The field's text and the edit position (the console position's column).
  std::string field() const { return ed.row(kFieldRow); }
  int column() const {
    return static_cast<int>(FIRMWARE(ed, cursor) - ed.address(TVRAM, "TVRAM")) - kFieldRow * SCREEN_COLUMNS;
  }
  void numlock(bool on) {
    ed.press({key(Ps2Key::NumLock)});
    ASSERT_EQ((FIRMWARE(ed, ps2shiftkey) & KS_NUMLOCK) != 0, on);
  }
  // Saves with the given Enter key and returns the name the file has on the card.
  void save(Ps2Key enter, const std::string &name) {
    ed.press({key(enter)});
    ASSERT_TRUE(ed.wait_for_editor(300)) << ed.screen();
    EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), name);
    EXPECT_TRUE(ed.card().has(name)) << name;
  }
  BootedEditor ed{GetParam()};
};

TEST_P(KeypadField, WithNumLockOffEveryKeypadKeyEditsAsItsNavigationKey) {
  ed.type("ABCD.TXT");
  numlock(false);
  struct Step {
    Chord stroke;
    const char *field;
    int column;
  } steps[] = {
      {key(Ps2Key::Kp4), "ABCD.TXT", 7},       // Left
      {key(Ps2Key::Kp7), "ABCD.TXT", 0},       // Home
      {key(Ps2Key::Kp4), "ABCD.TXT", 0},       // Left at the start
      {key(Ps2Key::Kp6), "ABCD.TXT", 1},       // Right
      {key(Ps2Key::KpDecimal), "ACD.TXT", 1},  // Delete
      {key(Ps2Key::Kp1), "ACD.TXT", 7},        // End
      {key(Ps2Key::Kp6), "ACD.TXT", 7},        // Right at the end
      {key(Ps2Key::KpDecimal), "ACD.TXT", 7},  // Delete at the end
      {key(Ps2Key::Kp8), "ACD.TXT", 7},        // Up, Down, PageUp, PageDown, 5: nothing
      {key(Ps2Key::Kp2), "ACD.TXT", 7},
      {key(Ps2Key::Kp9), "ACD.TXT", 7},
      {key(Ps2Key::Kp3), "ACD.TXT", 7},
      {key(Ps2Key::Kp5), "ACD.TXT", 7},
      {shift(Ps2Key::Kp7), "ACD.TXT", 0},      // Shift changes nothing
      {key(Ps2Key::Kp0), "ACD.TXT", 0},        // Insert: overwrite mode
      {shift(Ps2Key::X), "XCD.TXT", 1},
      {key(Ps2Key::Kp0), "XCD.TXT", 1},        // insert mode again
      {shift(Ps2Key::Y), "XYCD.TXT", 2},
  };
  for (const Step &s : steps) {
    ed.press({s.stroke});
    EXPECT_EQ(field(), s.field) << "after " << sim::key_info(s.stroke.key).name;
    EXPECT_EQ(column(), s.column) << "after " << sim::key_info(s.stroke.key).name;
  }
  EXPECT_EQ(FIRMWARE(ed, insertmode), 1);
  save(Ps2Key::KpEnter, "XYCD.TXT");
}

TEST_P(KeypadField, WithNumLockOnTheKeysTypeDigitsAndShiftMakesThemNavigationKeys) {
  ed.type("A.TXT");
  ed.press({shift(Ps2Key::Kp7), key(Ps2Key::Kp1), key(Ps2Key::Kp2), shift(Ps2Key::Kp6)});  // Home, 1, 2, Right
  EXPECT_EQ(field(), "12A.TXT");
  EXPECT_EQ(column(), 3);
  ed.press({shift(Ps2Key::Kp1), shift(Ps2Key::Kp4), shift(Ps2Key::KpDecimal)});  // End, Left, Delete
  EXPECT_EQ(field(), "12A.TX");
  ed.press({key(Ps2Key::KpDecimal), key(Ps2Key::Kp0)});
  EXPECT_EQ(field(), "12A.TX.0");
  ed.press({key(Ps2Key::Backspace), key(Ps2Key::Backspace)});
  save(Ps2Key::Enter, "12A.TX");
}

// Overwrite replaces inside the field and appends at its end while the field has room; a full
// field takes nothing more.
TEST_P(KeypadField, OverwriteAtTheEndOfAFieldWithRoomAppends) {
  ed.type("AB");
  ed.press({key(Ps2Key::Insert), key(Ps2Key::Home)});
  ed.type("C");
  EXPECT_EQ(field(), "CB");
  ed.press({key(Ps2Key::End)});
  ed.type("D.TXT");
  EXPECT_EQ(field(), "CBD.TXT");
  EXPECT_EQ(column(), 7);
  ed.type("LONGER");  // 12 characters fit: "CBD.TXTLONGE"
  EXPECT_EQ(field(), "CBD.TXTLONGE");
  EXPECT_EQ(column(), FILENAME_LENGTH);
  ed.press({key(Ps2Key::Left)});
  ed.type("Q");  // replaces the last character of the full field
  EXPECT_EQ(field(), "CBD.TXTLONGQ");
  ed.press({key(Ps2Key::Insert)});
  EXPECT_EQ(FIRMWARE(ed, insertmode), 1);
  ed.press({key(Ps2Key::Home)});
  ed.repeat(key(Ps2Key::Delete), 7);
  save(Ps2Key::Enter, "LONGQ");
}

INSTANTIATE_TEST_SUITE_P(Builds, KeypadField, testing::Values(Build::Native, Build::Chip), build_case_name);

}  // namespace

namespace {

using editormodel::Action;

class KeypadEditor : public testing::TestWithParam<Build> {};

// In the editor with Num Lock off, each keypad key with and without Shift and Ctrl does what
// its navigation key does, step by step against the reference editor.
TEST_P(KeypadEditor, WithNumLockOffEveryKeypadKeyIsItsNavigationKey) {
  std::string text, file;
  for (int i = 0; i < 70; i++) {
    const std::string line = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 40), '.');
    text += line + "\n";
    file += line + "\r\n";
  }
  BootedEditor ed(BootedEditor::Files{{"LINES.TXT", file}}, {}, GetParam());
  ed.boot();
  ed.open_first_file();
  ASSERT_EQ(ed.text(), text);
  editormodel::Model m;
  m.text = text;
  ed.press({key(Ps2Key::NumLock)});
  ASSERT_EQ(FIRMWARE(ed, ps2shiftkey) & KS_NUMLOCK, 0);
  const struct {
    Chord stroke;
    Action action;
    bool shifted;
  } steps[] = {
      {key(Ps2Key::Kp3), Action::PageDown, false},  {key(Ps2Key::Kp3), Action::PageDown, false},
      {key(Ps2Key::Kp2), Action::Down, false},      {key(Ps2Key::Kp6), Action::Right, false},
      {key(Ps2Key::Kp1), Action::End, false},       {key(Ps2Key::Kp8), Action::Up, false},
      {key(Ps2Key::Kp4), Action::Left, false},      {key(Ps2Key::Kp7), Action::Home, false},
      {Chord{Ps2Key::Kp6, {Ps2Key::LeftCtrl}}, Action::End, false},
      {Chord{Ps2Key::Kp4, {Ps2Key::LeftCtrl}}, Action::Home, false},
      {shift(Ps2Key::Kp2), Action::Down, true},     {shift(Ps2Key::Kp6), Action::Right, true},
      {shift(Ps2Key::Kp9), Action::PageUp, true},   // shifted page keys do nothing
      {shift(Ps2Key::Kp1), Action::End, true},      {key(Ps2Key::KpDecimal), Action::Delete, false},
      {key(Ps2Key::Kp9), Action::PageUp, false},    {key(Ps2Key::Kp5), Action::None, false},
      {key(Ps2Key::Kp0), Action::Insert, false},    {key(Ps2Key::X), Action::Type, false},
      {key(Ps2Key::Kp0), Action::Insert, false},    {key(Ps2Key::KpDecimal), Action::Delete, false},
      {key(Ps2Key::KpEnter), Action::Enter, false},
  };
  int n = 0;
  for (const auto &s : steps) {
    SCOPED_TRACE("step " + std::to_string(++n) + ": " + std::string(sim::key_info(s.stroke.key).name));
    ed.press({s.stroke});
    m.startpass();
    m.key(s.action, s.shifted, s.action == Action::Type ? 'x' : 0);
    ASSERT_EQ(ed.text(), m.text);
    EXPECT_EQ(ed.cursor_offset(), m.cursor);
    EXPECT_EQ(ed.display_top_offset(), m.top);
    EXPECT_EQ(ed.anchor_offset(), m.anchor);
    EXPECT_EQ(FIRMWARE(ed, insertmode) != 0, m.insert);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, KeypadEditor, testing::Values(Build::Native, Build::Chip), build_case_name);

}  // namespace
