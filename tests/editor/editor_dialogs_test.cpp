// The file dialogs on the booted editor as a user meets them: a "No File Found" retry that
// finds files once a card with some is in the slot, the "OK" that stays a second after a
// save, saving and loading with the card pulled while the editor runs, and the largest area
// the view can mark copied and pasted.
#include <gtest/gtest.h>

#include <string>

#include "editor/area.h"
#include "editor/cursor.h"
#include "editor/dialogs.h"
#include "editor/textbuf.h"
#include "sim/devices/sd_card.h"
#include "tests/support/booted_editor.h"

namespace {

using namespace testsupport;

class EditorDialogs : public testing::TestWithParam<Build> {};
using Files = BootedEditor::Files;

// Puts a card holding `files` into the slot (the old one pulled first); the image lives in `img`.
void swapcard(BootedEditor &ed, FatImage &img, const Files &files) {
  for (const auto &[name, bytes] : files) img.put(name, bytes);
  ed.machine().board().card.eject();
  ed.machine().board().card.insert(sim::CardImage::open_file(img.path().string()), {});
}

TEST_P(EditorDialogs, NoFileFoundRetriesUntilACardWithFilesIsIn) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.press({key(Ps2Key::F1)});
  ASSERT_TRUE(ed.wait_for("No File Found")) << ed.screen();
  EXPECT_TRUE(ed.shows("Retry:[Enter] / Quit:[ESC]"));
  // Retry with the card pulled: still nothing.
  ed.machine().board().card.eject();
  ed.press({key(Ps2Key::Space), key(Ps2Key::Enter)});  // other keys are ignored
  ASSERT_TRUE(ed.wait_for("No File Found"));
  EXPECT_EQ(ed.find("Select File"), -1);
  // A card with two files: the retry lists them, and Enter loads the first.
  FatImage other;
  swapcard(ed, other, {{"NOTE.TXT", "from the other card\n"}, {"B.TXT", "b"}});
  ed.press({key(Ps2Key::Enter)});
  ASSERT_TRUE(ed.wait_for("Select File + [Enter] / [ESC]", 150)) << ed.screen();
  EXPECT_EQ(FIRMWARE(ed, filenum), 2);
  ed.press({key(Ps2Key::Enter)});
  ASSERT_TRUE(ed.wait_for_editor()) << ed.screen();
  EXPECT_EQ(ed.text(), "from the other card\n");
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "NOTE.TXT");
}

TEST_P(EditorDialogs, TheOkAfterASaveStaysOneSecond) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.type("kept");
  ed.push(key(Ps2Key::F2));
  ASSERT_TRUE(ed.wait_for("File Name + [Enter] / [ESC]")) << ed.screen();
  ed.type("OK.TXT");
  ed.push(key(Ps2Key::Enter));
  ASSERT_TRUE(ed.run_frames_until([&] { return ed.shows("OK"); }, 200)) << ed.screen();
  unsigned frames = 0;
  while (!ed.shows(std::string(kStatusLine)) && frames < 200) {
    ed.frames(1);
    frames++;
  }
  // 60 frames of the 59.94 Hz picture, give or take the frame the save ends in.
  EXPECT_GE(frames, 59u);
  EXPECT_LE(frames, 62u);
  EXPECT_EQ(ed.card().get("OK.TXT"), "kept");
  EXPECT_EQ(FIRMWARE(ed, edited), 0);
}

TEST_P(EditorDialogs, SavingWithTheCardPulledFailsAndSucceedsOnceItIsBack) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.type("line one\nline two");
  ed.machine().board().card.eject();
  ed.press({key(Ps2Key::F2)});
  ed.type("PULLED.TXT\n");
  ASSERT_TRUE(ed.run_frames_until([&] { return ed.shows("Retry:[Enter] / Quit:[ESC]"); }, 300)) << ed.screen();
  EXPECT_TRUE(ed.shows("Cannot Write") || ed.shows("Bad File Name or File Error")) << ed.screen();
  EXPECT_EQ(FIRMWARE(ed, edited), 1) << "a failed save leaves the text changed";
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "");
  // The same card back in: the retry saves.
  ed.machine().board().card.insert(sim::CardImage::open_file(ed.card().path().string()), {});
  ed.press({key(Ps2Key::Enter)});
  ASSERT_TRUE(ed.wait_for("File Name + [Enter] / [ESC]")) << ed.screen();
  ed.type("\n");
  ASSERT_TRUE(ed.wait_for_editor(300)) << ed.screen();
  EXPECT_EQ(FIRMWARE(ed, edited), 0);
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "PULLED.TXT");
  EXPECT_EQ(ed.text(), "line one\nline two");
  EXPECT_EQ(ed.card().get("PULLED.TXT"), "line one\r\nline two");
  EXPECT_EQ(ed.card().fsck(), "");
}

TEST_P(EditorDialogs, LoadingWithTheCardPulledFindsNothingAndTheTextStays) {
  BootedEditor ed(Files{{"A.TXT", "on the card"}}, {}, GetParam());
  ed.boot();
  ed.machine().board().card.eject();
  ed.press({key(Ps2Key::F1)});
  ASSERT_TRUE(ed.wait_for("No File Found")) << ed.screen();
  ed.press({key(Ps2Key::Escape)});
  ASSERT_TRUE(ed.wait_for_editor()) << ed.screen();
  EXPECT_EQ(ed.text(), "");
  // Back in, the file loads.
  ed.machine().board().card.insert(sim::CardImage::open_file(ed.card().path().string()), {});
  ed.press({key(Ps2Key::F1)});
  ASSERT_TRUE(ed.wait_for("Select File + [Enter] / [ESC]", 150)) << ed.screen();
  ed.press({key(Ps2Key::Enter)});
  ASSERT_TRUE(ed.wait_for_editor()) << ed.screen();
  EXPECT_EQ(ed.text(), "on the card");
}

// The largest area: from the first cell of the view to its last, 779 characters, on a text
// of wrapped rows; the scroll guard keeps it from growing further; copied, then pasted at
// the end of the text.
TEST_P(EditorDialogs, TheLargestAreaIsCopiedAndPastedWhole) {
  std::string text;
  for (int i = 0; i < 1200; i++) text += static_cast<char>('a' + i % 26);
  BootedEditor ed(Files{{"LONG.TXT", text}}, {}, GetParam());
  ed.boot();
  ed.press({key(Ps2Key::F1)});
  ASSERT_TRUE(ed.wait_for("Select File + [Enter] / [ESC]", 150)) << ed.screen();
  ed.press({key(Ps2Key::Enter)});
  ASSERT_TRUE(ed.wait_for_editor()) << ed.screen();
  ASSERT_EQ(ed.text(), text);
  ed.repeat(shift(Ps2Key::Down), TEXT_ROWS - 1);
  ed.press({shift(Ps2Key::End), shift(Ps2Key::Right), shift(Ps2Key::Down)});  // the last two would scroll
  EXPECT_EQ(FIRMWARE(ed, cx), TEXT_COLUMNS - 1);
  EXPECT_EQ(FIRMWARE(ed, cy), TEXT_ROWS - 1);
  if (GetParam() == Build::Native) {
    EXPECT_EQ(countarea(), CLIPBOARD_MIN);
  }
  ed.press({ctrl(Ps2Key::C)});
  ASSERT_EQ(FIRMWARE(ed, clipsize), CLIPBOARD_MIN);
  EXPECT_EQ(ed.clipboard_text(), text.substr(0, CLIPBOARD_MIN));
  ed.press({ctrl(Ps2Key::End), key(Ps2Key::PageDown), key(Ps2Key::PageDown)});
  ed.repeat(key(Ps2Key::Down), 20);
  ed.press({key(Ps2Key::End), ctrl(Ps2Key::V)});
  EXPECT_EQ(ed.text(), text + text.substr(0, CLIPBOARD_MIN));
  EXPECT_EQ(FIRMWARE(ed, num), static_cast<int>(text.size()) + CLIPBOARD_MIN);
}

INSTANTIATE_TEST_SUITE_P(Builds, EditorDialogs, testing::Values(Build::Native, Build::Chip), build_case_name);

}  // namespace
