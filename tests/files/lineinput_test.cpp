// The one-line field on the real board: the video and the keyboard brought up as start-up
// does, then one lineinput call on a field of a chosen size and initial text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "editor/boardpins.h"
#include "editor/cursor.h"
#include "editor/lineinput.h"
#include "keyboard/ps2keyboard.h"
#include "platform/cpu.h"
#include "platform/sfr.h"
#include "tests/support/booted_editor.h"
#include "video/composite.h"
#include "video/textlib.h"

namespace {

using namespace testsupport;
using Files = BootedEditor::Files;

constexpr int kFieldRow = 5;

char field[LINEINPUT_MAX + 1];  // the field's buffer: set by the test, written by lineinput
int fieldsize;                  // n of the call
int startmode = 1;              // insertmode when the field opens
volatile int result = 99;       // lineinput's result once it returned
volatile bool returned = false;

int fieldentry() {
  initports();
  init_composite();
  if (ps2init() != 0) return 1;
  insertmode = startmode;
  setcursor(0, kFieldRow, 7);
  result = lineinput(field, fieldsize);
  returned = true;
  for (;;) cpu_wait();
}

// A board running fieldentry with the field open.
class Field {
 public:
  Field(const char *initial, int n, int mode = 1) : machine_({}, fieldentry) {
    std::strcpy(field, initial);
    fieldsize = n;
    startmode = mode;
    EXPECT_TRUE(machine_.run_until([] { return fieldopen(); }, 300 * sim::kFrameCycles));
  }
  void type(const std::string &s) {
    for (char c : s) {
      keyboard().type_char(c);
      settle();
    }
  }
  void press(Ps2Key k) {
    keyboard().press(k);
    keyboard().release(k);
    settle();
  }
  std::string row() const {
    std::string r;
    for (int x = 0; x < SCREEN_COLUMNS; x++) {
      unsigned char c = TVRAM[kFieldRow * SCREEN_COLUMNS + x];
      if (TVRAM + kFieldRow * SCREEN_COLUMNS + x == cursor && (c == CURSOR_GLYPH_INSERT || c == CURSOR_GLYPH_OVERWRITE)) c = blinkchar;
      r += c == 0 ? ' ' : static_cast<char>(c);
    }
    return r.erase(r.find_last_not_of(' ') + 1);
  }
  int column() const { return static_cast<int>(cursor - TVRAM) - kFieldRow * SCREEN_COLUMNS; }

 private:
  // The field is open once the keyboard is up and the console sits on the field's row.
  static bool fieldopen() { return cursor != nullptr && cursor >= TVRAM + kFieldRow * SCREEN_COLUMNS; }
  sim::Ps2Keyboard &keyboard() { return machine_.board().keyboard; }
  void settle() {
    machine_.run_until([&] { return keyboard().idle() && keycodebufp1 == keycodebufp2; }, 60 * sim::kFrameCycles);
    machine_.run_frames(1);
  }
  sim::Machine machine_;
};

TEST(LineInput, AFieldOfSizeZeroTakesNoCharacterAndEnterGivesEmpty) {
  Field f("abc", 0);
  f.type("xy\n");
  ASSERT_TRUE(returned);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(field, "");
  EXPECT_EQ(f.row(), "");
}

TEST(LineInput, AnInitialTextLongerThanTheFieldIsCutToIt) {
  Field f("ABCDEFGH", 5);
  EXPECT_EQ(f.row(), "ABCDE");
  EXPECT_EQ(f.column(), 5);
  f.type("z\n");
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(field, "ABCDE");
}

TEST(LineInput, EditingKeysWorkAndDoNothingAtTheEnds) {
  Field f("abc", 12);
  f.press(Ps2Key::Delete);  // at the end
  EXPECT_EQ(f.row(), "abc");
  f.press(Ps2Key::Home);
  f.press(Ps2Key::Backspace);  // at the start
  f.press(Ps2Key::Up);
  f.press(Ps2Key::F5);
  EXPECT_EQ(f.row(), "abc");
  EXPECT_EQ(f.column(), 0);
  f.type("X");
  f.press(Ps2Key::Right);
  f.press(Ps2Key::Delete);
  EXPECT_EQ(f.row(), "Xac");
  f.press(Ps2Key::End);
  f.press(Ps2Key::Backspace);
  f.press(Ps2Key::Left);
  f.type("Y\n");
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(field, "XYa");
}

TEST(LineInput, EscAfterEditsLeavesTheTextAsItWas) {
  Field f("name", 12);
  f.type("\b\bxx");
  EXPECT_EQ(f.row(), "naxx");
  f.press(Ps2Key::Escape);
  ASSERT_TRUE(returned);
  EXPECT_EQ(result, -1);
  EXPECT_STREQ(field, "name");
}

TEST(LineInput, InsertTogglesTheEditorsModeAndOverwriteReplacesInside) {
  Field f("abcd", 4);
  f.type("e");  // full
  EXPECT_EQ(f.row(), "abcd");
  f.press(Ps2Key::Insert);
  EXPECT_EQ(insertmode, 0);
  f.press(Ps2Key::Home);
  f.type("XY");
  f.press(Ps2Key::End);
  f.type("Z");  // at the end overwrite inserts, and the field is full
  EXPECT_EQ(f.row(), "XYcd");
  f.press(Ps2Key::Kp0);  // Num Lock on: the digit, replacing nothing at the end
  f.press(Ps2Key::Insert);
  EXPECT_EQ(insertmode, 1);
  f.type("\n");
  EXPECT_STREQ(field, "XYcd");
}

TEST(LineInput, AFieldSizeOutsideTheRangeReturnsAtOnce) {
  Field f("abc", 256);
  ASSERT_TRUE(returned);
  EXPECT_EQ(result, -1);
  EXPECT_STREQ(field, "abc");
  EXPECT_EQ(f.row(), "");
}

}  // namespace
