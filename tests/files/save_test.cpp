// Saving from the booted editor onto a FAT image in the simulated card slot, checked with
// mtools and fsck.fat: the name field, empty and bad names, a failing card.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "editor/dialogs.h"
#include "editor/textbuf.h"
#include "tests/support/booted_editor.h"

namespace {

using namespace testsupport;

class Save : public testing::TestWithParam<Build> {};
using Files = BootedEditor::Files;

// F2, the name typed over what the field offers, Enter; then "OK" and the editor again.
void saveas(BootedEditor &ed, const std::string &name) {
  ed.press({key(Ps2Key::F2)});
  ASSERT_TRUE(ed.wait_for("File Name + [Enter] / [ESC]")) << ed.screen();
  ed.type(std::string(12, '\b') + name + "\n");
  ASSERT_TRUE(ed.wait_for("OK")) << ed.screen();
  ASSERT_TRUE(ed.wait_for_editor(90)) << ed.screen();
}

TEST_P(Save, ATypedTextGoesToTheCardWithCrLfAndTheNameIsOfferedAgain) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.type("first line\nsecond");
  ed.press({key(Ps2Key::F2)});
  EXPECT_EQ(ed.row(0), "Save To SD Card");
  EXPECT_EQ(ed.row(1), "File Name + [Enter] / [ESC]");
  EXPECT_EQ(ed.row(2), "");  // a new text has no name
  ed.type("note.txt\n");
  ASSERT_TRUE(ed.wait_for("OK")) << ed.screen();
  EXPECT_EQ(ed.row(3), "Writing...");
  EXPECT_EQ(ed.row(4), "OK");
  ASSERT_TRUE(ed.wait_for_editor(90));
  EXPECT_EQ(ed.card().type("NOTE.TXT"), "first line\r\nsecond");
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "note.txt");
  EXPECT_EQ(FIRMWARE(ed, edited), 0);
  EXPECT_EQ(ed.row(0), "first line");

  ed.type("!");
  ed.press({key(Ps2Key::F2)});
  ASSERT_TRUE(ed.wait_for("File Name"));
  EXPECT_EQ(ed.row(2), "note.txt");
  ed.type("\n");
  ASSERT_TRUE(ed.wait_for_editor(150));
  EXPECT_EQ(ed.card().type("NOTE.TXT"), "first line\r\nsecond!");
  EXPECT_EQ(ed.card().fsck(), "");
}

TEST_P(Save, AnEmptyTextSavesAsAnEmptyFileAndAChunkBoundaryKeepsItsLineBreak) {
  // A line break at the 255th byte of a chunk makes that chunk 256 bytes; nothing is lost.
  BootedEditor ed(Files{{"SOURCE.TXT", std::string(254, 'a') + "\r\n" + std::string(300, 'b') + "\r\n"}}, {},
                  GetParam());
  ed.boot();
  saveas(ed, "EMPTY.TXT");
  EXPECT_TRUE(ed.card().has("EMPTY.TXT"));
  EXPECT_EQ(ed.card().get("EMPTY.TXT"), "");
  ed.open_first_file();
  ASSERT_EQ(ed.text(), std::string(254, 'a') + "\n" + std::string(300, 'b') + "\n");
  ed.set(edited, "edited", 1);
  saveas(ed, "BOUNDARY.TXT");
  EXPECT_EQ(ed.card().get("BOUNDARY.TXT"), std::string(254, 'a') + "\r\n" + std::string(300, 'b') + "\r\n");
  EXPECT_EQ(ed.card().fsck(), "");
}

TEST_P(Save, AnEmptyNamePromptsAgainAndABadNameIsOfferedForCorrection) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.type("x");
  ed.press({key(Ps2Key::F2)});
  ed.type("\n");
  EXPECT_EQ(ed.row(3), "File Name + [Enter] / [ESC]");
  ed.type("a*b.txt\n");
  ASSERT_TRUE(ed.wait_for("Retry:[Enter] / Quit:[ESC]")) << ed.screen();
  int y = ed.find("Bad File Name or File Error");
  ASSERT_GE(y, 0) << ed.screen();
  EXPECT_EQ(ed.colour(0, y), 4);
  EXPECT_EQ(ed.colour(0, y + 1), 7);
  ed.type("\n");
  EXPECT_EQ(ed.row(y + 2), "File Name + [Enter] / [ESC]");
  EXPECT_EQ(ed.row(y + 3), "a*b.txt");
  ed.press({key(Ps2Key::Home), key(Ps2Key::Right), key(Ps2Key::Delete)});
  ed.type("\n");
  ASSERT_TRUE(ed.wait_for("OK")) << ed.screen();
  ASSERT_TRUE(ed.wait_for_editor(90));
  EXPECT_EQ(ed.card().type("AB.TXT"), "x");
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "ab.txt");
}

TEST_P(Save, EscLeavesTheNameAndTheChangedFlag) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.type("x");
  ed.press({key(Ps2Key::F2)});
  ed.type("KEEP.TXT");
  ed.press({key(Ps2Key::Escape)});
  ASSERT_TRUE(ed.wait_for_editor(5));
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "");
  EXPECT_EQ(FIRMWARE(ed, edited), 1);
  EXPECT_FALSE(ed.card().has("KEEP.TXT"));
}

// The card refuses every write: "Cannot Write", and the file on the card is the old one,
// whether a write call fails (a text of several sectors) or only the close that puts the new
// contents in place (a text that fits the sector buffer). Enter offers the same name again,
// and once the card takes writes again the retry saves.
// On each build, a text of each size typed.
class SaveOnAFailingCard : public ::testing::TestWithParam<std::tuple<size_t, Build>> {};

TEST_P(SaveOnAFailingCard, SaysCannotWriteAndTheOldFileSurvives) {
  const size_t size = std::get<size_t>(GetParam());
  BootedEditor ed(Files{{"OLD.TXT", "old contents\r\n"}}, {}, std::get<Build>(GetParam()));
  ed.boot();
  ed.type(std::string(size, 'n'));
  ed.press({key(Ps2Key::F2)});
  ed.type("OLD.TXT");
  ed.machine().board().card.fail_writes(true);
  ed.type("\n");
  ASSERT_TRUE(ed.wait_for("Retry:[Enter] / Quit:[ESC]")) << ed.screen();
  int y = ed.find("Cannot Write");
  ASSERT_GE(y, 0) << ed.screen();
  EXPECT_EQ(ed.colour(0, y), 4);
  EXPECT_EQ(ed.colour(0, y + 1), 7);
  ed.machine().board().card.fail_writes(false);
  EXPECT_EQ(ed.card().get("OLD.TXT"), "old contents\r\n");
  EXPECT_EQ(FIRMWARE(ed, edited), 1);
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "");
  ed.type("\n");
  EXPECT_EQ(ed.row(y + 3), "OLD.TXT");
  ed.type("\n");
  ASSERT_TRUE(ed.wait_for_editor(90)) << ed.screen();
  EXPECT_EQ(ed.card().get("OLD.TXT"), std::string(size, 'n'));
  EXPECT_EQ(FIRMWARE(ed, edited), 0);
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "OLD.TXT");
}

INSTANTIATE_TEST_SUITE_P(TextSizes, SaveOnAFailingCard,
                         ::testing::Combine(::testing::Values(size_t{2000}, size_t{4}),
                                            ::testing::Values(Build::Native, Build::Chip)),
                         [](const auto &info) {
                           return std::to_string(std::get<size_t>(info.param)) + "Characters" +
                                  build_name(std::get<Build>(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Builds, Save, testing::Values(Build::Native, Build::Chip), build_case_name);

}  // namespace
