// Loading through the file list of the booted editor, from files put on the card by mcopy:
// line ends, the size limit, errors, the 50-name list and its marker, a round trip of every
// byte value but CR.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "editor/cursor.h"
#include "editor/dialogs.h"
#include "editor/textbuf.h"
#include "tests/support/booted_editor.h"
#include "tests/text/text_helpers.h"

namespace {

using namespace testsupport;

class Load : public testing::TestWithParam<Build> {};
using Files = BootedEditor::Files;

constexpr unsigned char kMarker = 0x1C;

// A row of the list from column 1: the left name, then the right one from column 16.
std::string listrow(const std::string &left, const std::string &right) {
  return left + std::string(15 - left.size(), ' ') + right;
}

// F1 and the list up.
void openlist(BootedEditor &ed) {
  ed.press({key(Ps2Key::F1)});
  ASSERT_TRUE(ed.wait_for("Select File + [Enter] / [ESC]")) << ed.screen();
}

// The entry the marker stands at, or -1; every other marker cell must be blank.
int markedentry(BootedEditor &ed) {
  int marked = -1;
  for (int i = 0; i < FIRMWARE(ed, filenum); i++) {
    unsigned char c = ed.cell(15 * (i % 2), 1 + i / 2);
    if (c == kMarker) {
      if (marked >= 0 || ed.colour(15 * (i % 2), 1 + i / 2) != 5) return -2;
      marked = i;
    } else if (c != ' ' && c != 0) {
      return -3;
    }
  }
  return marked;
}

TEST_P(Load, LfAndCrLfFilesLoadAsTheSameText) {
  BootedEditor ed(Files{{"LF.TXT", "one\ntwo\n"}, {"CRLF.TXT", "one\r\ntwo\r\n"}}, {}, GetParam());
  ed.boot();
  for (int entry = 0; entry < 2; entry++) {
    openlist(ed);
    EXPECT_EQ(ed.row(0), "Select File + [Enter] / [ESC]");
    EXPECT_EQ(ed.colour(0, 0), 4);
    EXPECT_EQ(ed.row(1).substr(1), listrow("LF.TXT", "CRLF.TXT"));
    EXPECT_EQ(ed.colour(1, 1), 7);
    if (entry == 1) ed.press({key(Ps2Key::Right)});
    EXPECT_EQ(markedentry(ed), entry);
    ed.press({key(Ps2Key::Enter)});
    ASSERT_TRUE(ed.wait_for_editor());
    EXPECT_EQ(ed.text(), "one\ntwo\n");
    EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), entry == 0 ? "LF.TXT" : "CRLF.TXT");
    EXPECT_EQ(FIRMWARE(ed, edited), 0);
    EXPECT_EQ(ed.row(1), "two");
    EXPECT_EQ(FIRMWARE(ed, cy), 0);
  }
}

// 20000 characters load (the CRs do not count); 20001 give "File Too Big" and an empty text
// with the cursor at its top, the list staying; Esc then leaves the file name as it was.
TEST_P(Load, TheSizeLimitCountsCharactersAfterTheCrsAreDropped) {
  std::string limit;
  for (int chars = 0; chars < TEXT_LIMIT; chars++) limit += chars % 40 == 39 ? "\r\n" : "x";
  std::string over = limit + "y";
  BootedEditor ed(Files{{"LIMIT.TXT", limit}, {"OVER.TXT", over}}, {}, GetParam());
  ed.boot();
  openlist(ed);
  ed.press({key(Ps2Key::Enter)});
  ASSERT_TRUE(ed.wait_for_editor());
  EXPECT_EQ(FIRMWARE(ed, num), TEXT_LIMIT);

  openlist(ed);
  ed.press({key(Ps2Key::Right), key(Ps2Key::Enter)});
  ASSERT_TRUE(ed.wait_for("File Too Big")) << ed.screen();
  EXPECT_EQ(ed.find("File Too Big"), 26);
  EXPECT_EQ(ed.colour(0, 26), 4);
  EXPECT_EQ(FIRMWARE(ed, num), 0);
  EXPECT_EQ(markedentry(ed), 1);
  ed.press({key(Ps2Key::Left)});
  EXPECT_EQ(ed.row(26), "") << "the message stays until the next key";
  ed.press({key(Ps2Key::Escape)});
  ASSERT_TRUE(ed.wait_for_editor());
  EXPECT_EQ(FIRMWARE(ed, num), 0);
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "LIMIT.TXT");
  if (GetParam() == Build::Native) {
    EXPECT_EQ(texttest::cursoroffset(), 0);
  }
  EXPECT_EQ(FIRMWARE(ed, cx), 0);
  EXPECT_EQ(FIRMWARE(ed, cy), 0);
}

// A damaged directory entry: listed, but its name is no valid 8.3 name, so it cannot be
// opened. "Cannot Open File" on the message row, the list stays, the text is kept.
TEST_P(Load, AFileThatCannotBeOpenedLeavesTheTextAndTheList) {
  BootedEditor ed(Files{{"GONE.TXT", "data"}}, {}, GetParam());
  {
    std::fstream img(ed.card().path(), std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(img)), std::istreambuf_iterator<char>());
    size_t at = bytes.find("GONE    TXT");
    ASSERT_NE(at, std::string::npos);
    img.seekp(static_cast<std::streamoff>(at + 1));
    img.put('|');
  }
  ed.boot();
  ed.type("kept");
  ed.set(edited, "edited", 0);  // no save question
  openlist(ed);
  EXPECT_EQ(ed.row(1).substr(1), "G|NE.TXT");
  ed.press({key(Ps2Key::Enter)});
  EXPECT_EQ(ed.row(26), "Cannot Open File");
  EXPECT_EQ(ed.colour(0, 26), 4);
  EXPECT_EQ(markedentry(ed), 0);
  ed.press({key(Ps2Key::Escape)});
  ASSERT_TRUE(ed.wait_for_editor());
  EXPECT_EQ(ed.text(), "kept");
  EXPECT_EQ(FIRMWARE(ed, cx), 4);
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "");
}

// A file whose directory entry claims more bytes than its cluster chain holds: the read
// fails part-way. That is no shorter file: "Cannot Open File", and the text is empty (it
// was replaced when the reading began) with the cursor at its top and no file name taken,
// so that a later save cannot put the cut-off text over the file.
TEST_P(Load, AReadThatFailsPartWayIsNoShorterFile) {
  BootedEditor ed(Files{{"CUT.TXT", std::string(3000, 'c')}}, {}, GetParam());
  {
    std::fstream img(ed.card().path(), std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(img)), std::istreambuf_iterator<char>());
    size_t at = bytes.find("CUT     TXT");
    ASSERT_NE(at, std::string::npos);
    img.seekp(static_cast<std::streamoff>(at + 28));
    const char size[4] = {char(0xE0), char(0x2E), 0, 0};  // 12000 bytes
    img.write(size, 4);
  }
  ed.boot();
  ed.type("kept");
  ed.set(edited, "edited", 0);
  openlist(ed);
  ed.press({key(Ps2Key::Enter)});
  ASSERT_TRUE(ed.wait_for("Cannot Open File", 10));  // the chain is checked before the read begins
  EXPECT_EQ(ed.row(26), "Cannot Open File");
  ed.press({key(Ps2Key::Escape)});
  ASSERT_TRUE(ed.wait_for_editor());
  EXPECT_EQ(ed.text(), "");
  EXPECT_EQ(FIRMWARE(ed, cx), 0);
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "");
}

// Another card put in while the editor runs: the next F1 lists its files, not the first
// card's, and loading takes the file from it.
TEST_P(Load, TheListAfterACardChangeIsTheNewCards) {
  BootedEditor ed(Files{{"FIRST.TXT", "on the first card"}}, {}, GetParam());
  FatImage other;
  other.put("SECOND.TXT", "on the second card");
  other.put("THIRD.TXT", "third");
  ed.boot();
  openlist(ed);
  EXPECT_NE(ed.row(1).find("FIRST.TXT"), std::string::npos) << ed.screen();
  ed.press({key(Ps2Key::Escape)});
  ASSERT_TRUE(ed.wait_for_editor());
  ed.machine().board().card.eject();
  ed.machine().board().card.insert(sim::CardImage::open_file(other.path().string()), {});
  openlist(ed);
  EXPECT_EQ(ed.screen().find("FIRST.TXT"), std::string::npos) << ed.screen();
  EXPECT_NE(ed.row(1).find("SECOND.TXT"), std::string::npos) << ed.screen();
  EXPECT_NE(ed.screen().find("THIRD.TXT"), std::string::npos) << ed.screen();
  ed.press({key(Ps2Key::Enter)});
  ASSERT_TRUE(ed.wait_for_editor());
  EXPECT_EQ(ed.text(), "on the second card");
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "SECOND.TXT");
}

TEST_P(Load, AnEmptyCardSaysNoFileFoundUntilEsc) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.press({key(Ps2Key::F1)});
  EXPECT_EQ(ed.row(0), "No File Found");
  EXPECT_EQ(ed.row(1), "Retry:[Enter] / Quit:[ESC]");
  EXPECT_EQ(ed.colour(0, 0), 4);
  EXPECT_EQ(ed.colour(0, 1), 4);
  ed.press({key(Ps2Key::Enter)});
  EXPECT_EQ(ed.row(2), "No File Found");
  ed.press({key(Ps2Key::Space), key(Ps2Key::Escape)});
  ASSERT_TRUE(ed.wait_for_editor());
  EXPECT_EQ(ed.find("No File Found"), -1);
}

// Of 53 files the first 50 in directory order are listed, 25 rows of two; the last listed
// one loads.
TEST_P(Load, TheListHoldsTheFirstFiftyFiles) {
  BootedEditor::Files files;
  for (int i = 0; i < 53; i++) {
    std::string n = "F" + std::to_string(i / 10) + std::to_string(i % 10) + ".TXT";
    files.push_back({n, "file " + n});
  }
  BootedEditor ed(files, {}, GetParam());
  ed.boot();
  openlist(ed);
  EXPECT_EQ(FIRMWARE(ed, filenum), 50);
  EXPECT_EQ(ed.row(25).substr(1), listrow("F48.TXT", "F49.TXT"));
  EXPECT_FALSE(ed.shows(" F50.TXT"));
  ed.press({key(Ps2Key::End)});  // no function in the list
  ed.repeat(key(Ps2Key::Down), 24);
  EXPECT_EQ(markedentry(ed), 48);
  ed.press({key(Ps2Key::Down), key(Ps2Key::Right), key(Ps2Key::Right)});
  EXPECT_EQ(markedentry(ed), 49);
  ed.press({key(Ps2Key::KpEnter)});
  ASSERT_TRUE(ed.wait_for_editor());
  EXPECT_EQ(ed.text(), "file F49.TXT");
}

// The marker in a list of five: rows of two, the last row half full.
TEST_P(Load, TheMarkerMovesByEntryAndByRow) {
  BootedEditor ed(Files{{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}, {"D.TXT", "d"}, {"E.TXT", "e"}}, {}, GetParam());
  ed.boot();
  openlist(ed);
  struct Step {
    Chord key;
    int marked;
  };
  const Step steps[] = {
      {key(Ps2Key::Left), 0},  {key(Ps2Key::Up), 0},    {key(Ps2Key::Right), 1}, {key(Ps2Key::Down), 3},
      {key(Ps2Key::Down), 3},  {key(Ps2Key::Left), 2},  {key(Ps2Key::Down), 4},  {key(Ps2Key::Right), 4},
      {key(Ps2Key::Left), 3},  {key(Ps2Key::Up), 1},    {key(Ps2Key::Left), 0},  {key(Ps2Key::Kp2), 2},
      {key(Ps2Key::Kp6), 3},   {key(Ps2Key::Kp8), 1},   {key(Ps2Key::Kp4), 0},
  };
  ed.press({key(Ps2Key::NumLock)});  // the keypad arrows need Num Lock off
  int n = 0;
  for (const Step &s : steps) {
    ed.press({s.key});
    EXPECT_EQ(markedentry(ed), s.marked) << "step " << n;
    n++;
  }
}

// A file of every byte value but CR: loaded, saved under another name with its line feeds
// as CR LF, and loaded again to the same text.
TEST_P(Load, EveryByteButCrSurvivesALoadAndASave) {
  std::string bytes;
  for (int i = 0; i < 256; i++)
    if (i != '\r') bytes += static_cast<char>(i);
  BootedEditor ed(Files{{"ALL.BIN", bytes}}, {}, GetParam());
  ed.boot();
  openlist(ed);
  ed.press({key(Ps2Key::Enter)});
  ASSERT_TRUE(ed.wait_for_editor());
  ASSERT_EQ(ed.text(), bytes);
  ed.press({key(Ps2Key::F2)});
  ASSERT_TRUE(ed.wait_for("File Name"));
  EXPECT_EQ(ed.row(2), "ALL.BIN");
  ed.type("\b\b\bOUT\n");
  ASSERT_TRUE(ed.wait_for("OK")) << ed.screen();
  ASSERT_TRUE(ed.wait_for_editor(90));
  std::string crlf;
  for (char c : bytes) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ed.card().get("ALL.OUT"), crlf);
  EXPECT_EQ(ed.card().fsck(), "");

  ed.press({key(Ps2Key::F4)});  // saved: a new text without the question
  ASSERT_EQ(ed.text(), "");
  openlist(ed);
  ed.press({key(Ps2Key::Right), key(Ps2Key::Enter)});
  ASSERT_TRUE(ed.wait_for_editor());
  EXPECT_EQ(FIRMWARE_STRING(ed, currentfile), "ALL.OUT");
  EXPECT_EQ(ed.text(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Builds, Load, testing::Values(Build::Native, Build::Chip), build_case_name);

}  // namespace
