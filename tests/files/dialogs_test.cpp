// The save question before F4 and F1 on a changed text, and the file keys' Ctrl forms.
#include <gtest/gtest.h>

#include <string>

#include "editor/dialogs.h"
#include "editor/textbuf.h"
#include "tests/support/booted_editor.h"

namespace {

using namespace testsupport;

// The fixtures hold nothing; the parameter picks the build that BootedEditor runs. Each needs its
// own instantiation at the end of the file, since a suite's tests run only for the values given to
// it.
class FileKeys : public testing::TestWithParam<Build> {};
class NewText : public testing::TestWithParam<Build> {};
class SelectFile : public testing::TestWithParam<Build> {};
using Files = BootedEditor::Files;

// Called right after the key that should raise the question. A failed ASSERT returns only from
// this helper, so the calling test goes on to its next step.
void expectquestion(BootedEditor &ed) {
  ASSERT_TRUE(ed.wait_for("Save Editing File?")) << ed.screen();
  EXPECT_EQ(ed.row(0), "Save Editing File?");
  EXPECT_EQ(ed.row(1), "Save:[Enter] / Not Save:[ESC]");
  EXPECT_EQ(ed.colour(0, 0), 7);
}

// Whatever happens after the question, F4 leaves an empty text without a name.
TEST_P(NewText, AChangedTextIsOfferedForSavingAndDiscardedInEveryCase) {
  struct Case {
    const char *name;
    std::string keys;  // typed after the question
    bool saved;
  };
  // One boot serves all cases, each starting from the empty, unnamed text the last one left. The
  // saved case must stay last: KEEP.TXT remains on the card, and the cases before it expect it to
  // be absent.
  const Case cases[] = {
      {"not saved", "\x1b", false},
      {"save dialog left with Esc", "\n\x1b", false},
      {"save failed", "\nBAD?.TXT\n\x1b", false},
      {"saved", "\nKEEP.TXT\n", true},
  };
  BootedEditor ed(GetParam());
  ed.boot();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ed.type("text");
    ed.press({key(Ps2Key::F4)});
    expectquestion(ed);
    ed.type(c.keys);
    // One limit serves every case, so it must also cover the one that writes the file.
    ASSERT_TRUE(ed.wait_for_editor(120)) << ed.screen();
    EXPECT_EQ(FIRMWARE(ed, num), 0);
    EXPECT_EQ(FIRMWARE(ed, edited), 0);
    EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "");
    EXPECT_EQ(ed.card().has("KEEP.TXT"), c.saved);
  }
  ed.press({key(Ps2Key::F4)});  // unchanged: no question
  EXPECT_EQ(ed.row(STATUS_ROW), kStatusLine);
  EXPECT_EQ(ed.find("Save Editing File?"), -1);
}

TEST_P(SelectFile, AChangedTextIsOfferedForSavingBeforeTheList) {
  BootedEditor ed(Files{{"A.TXT", "a"}}, {}, GetParam());
  ed.boot();
  ed.type("b");
  ed.press({ctrl(Ps2Key::O)});
  expectquestion(ed);
  // Enter accepts saving, then the name and a second Enter write the file; the list follows
  // without another F1 or Ctrl+O.
  ed.type("\nB.TXT\n");
  ASSERT_TRUE(ed.wait_for("Select File + [Enter] / [ESC]", 150)) << ed.screen();
  // A.TXT and the B.TXT just written: the card is read for the list after the save.
  EXPECT_EQ(FIRMWARE(ed, filenum), 2);
  EXPECT_EQ(FIRMWARE(ed, edited), 0);
  ed.press({key(Ps2Key::Escape)});
  ASSERT_TRUE(ed.wait_for_editor());
  EXPECT_EQ(ed.text(), "b");
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "B.TXT");
}

TEST_P(FileKeys, TheCtrlFormsOpenTheSameDialogs) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.press({ctrl(Ps2Key::S)});
  EXPECT_EQ(ed.row(0), "Save To SD Card");
  ed.press({key(Ps2Key::Escape)});
  ASSERT_TRUE(ed.wait_for_editor());
  // The letter marks the text as changed; without it Ctrl+N would have nothing to ask about.
  ed.type("x");
  ed.press({ctrl(Ps2Key::N)});
  expectquestion(ed);
  ed.press({key(Ps2Key::Escape)});
  ASSERT_TRUE(ed.wait_for_editor());
  EXPECT_EQ(FIRMWARE(ed, num), 0);
  ed.press({key(Ps2Key::S), key(Ps2Key::O), key(Ps2Key::N)});  // without Ctrl: letters
  EXPECT_EQ(ed.text(), "son");
}

INSTANTIATE_TEST_SUITE_P(Builds, FileKeys, testing::Values(Build::Native, Build::Chip), build_case_name);
INSTANTIATE_TEST_SUITE_P(Builds, NewText, testing::Values(Build::Native, Build::Chip), build_case_name);
INSTANTIATE_TEST_SUITE_P(Builds, SelectFile, testing::Values(Build::Native, Build::Chip), build_case_name);

}  // namespace
