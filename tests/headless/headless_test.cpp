// Headless runs of the built tvwriter: the key script typed on the booted machine, each
// output option, the card image made for a newcomer, the machine's own error screens, and a
// clear message and a non-zero status for every bad argument.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "sim/frontend/card_setup.h"
#include "tests/support/picture_reading.h"
#include "tests/support/tvwriter_process.h"

namespace {

using namespace tvw_test;

constexpr const char *kStatusLine = "F1:LOAD F2:SAVE      F4:NEW";

// A screen row without the editor's blinking cursor at its end (either of its two shapes).
std::string without_cursor(std::string row) {
  // Both shapes take three bytes in UTF-8, so the cut is by the cursor string's byte size and not
  // by one character. A row that ends in neither shape, as when the cursor is blinked off in the
  // last frame, comes back unchanged.
  for (const char *cursor : {"▁", "█"})
    if (row.ends_with(cursor)) row.resize(row.size() - std::string(cursor).size());
  return row;
}

TEST(Headless, TheKeyScriptTypesThroughTheJisLayout) {
  ScratchDir dir;
  // "<<" types one "<". On the second row, Shift+Left twice marks "bc", the cut leaves "a", and
  // pasting at Home gives "bca". Up and End go back to the end of the first row, where KP1 types a
  // 1 that Backspace removes. Delete then takes out the line break, so "bca" joins the first row,
  // and the 2 goes in before it. The yen sign and the backslash both end up as a yen sign.
  const std::string script =
      "<wait 200>Hi, JIS: @[]^~;+*|\"<<>\u00a5\\<Enter>abc<Shift+Left><Shift+Left><Ctrl+X><Home><Ctrl+V>"
      "<Up><End><KP1><Backspace><Delete>2<End>";
  const RunResult r = run_tvwriter(dir, "--headless --type " + quoted(script) + " --screen screen.txt");
  ASSERT_EQ(r.status, 0) << r.output;
  const auto rows = lines(read_file(dir.file("screen.txt")));
  ASSERT_EQ(rows.size(), 27u);
  EXPECT_EQ(without_cursor(rows[0]), "Hi, JIS: @[]^~;+*¦\"<>¥¥2bca");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[26], kStatusLine);
}

TEST(Headless, AKeysFileAtItsOwnPaceForExactlyTheFramesAsked) {
  ScratchDir dir;
  // Line breaks in the file, CR LF or LF, type nothing: only <Enter> starts a new row, so "ab" and
  // "cd" meet as "abcd".
  write_file(dir.file("keys.txt"), "<wait 200>ab\r\ncd<Enter>\n<Tab><F3><wait 5>ef\n");
  // A script longer than --frames is refused, so 216 has to cover the waits of 200 and 5 frames
  // plus nine keys at the shortened interval. Adding keys to the file means raising it.
  const RunResult r = run_tvwriter(dir, "--headless --keys keys.txt --key-interval 1 --frames 216 --screen s.txt");
  ASSERT_EQ(r.status, 0) << r.output;
  const auto rows = lines(read_file(dir.file("s.txt")));
  ASSERT_EQ(rows.size(), 27u);
  EXPECT_EQ(rows[0], "abcd");
  EXPECT_EQ(without_cursor(rows[1]), "ef");
}

TEST(Headless, PngIsTheDecodedPictureOfTheLastFrame) {
  ScratchDir dir;
  const RunResult r = run_tvwriter(dir, "--headless --frames 100 --png picture.png --screen s.txt");
  ASSERT_EQ(r.status, 0) << r.output;
  // The text screen comes from the same run, so a failure here means the machine was not yet at
  // the expected message, not that the picture was decoded wrongly.
  ASSERT_EQ(lines(read_file(dir.file("s.txt")))[0], "Init PS/2...OK");
  const Png p = read_png(dir.file("picture.png"));
  ASSERT_EQ(p.width, 720u);  // 240 x 216 glyph pixels, three samples and three lines each
  ASSERT_EQ(p.height, 648u);
  const png_uint_32 cell = 24;
  // Padded with blanks to the full 30 columns (30 x 24 = 720), so the loop also proves that the
  // cells after the text, and the one at column 4 between the words, are dark.
  const std::string_view row = "Init PS/2...OK                ";  // white on black
  for (std::size_t column = 0; column < row.size(); ++column)
    EXPECT_EQ(lit(p, column * cell, 0, cell, cell) > 0, row[column] != ' ') << column;
  EXPECT_EQ(lit(p, 0, 3 * cell, 720, 648 - 3 * cell), 0);  // nothing below the second row
}

TEST(Headless, SignalIsTheRawDumpOfTheLastWholeFrames) {
  ScratchDir dir;
  const RunResult r = run_tvwriter(dir, "--headless --frames 30 --signal signal.raw --signal-frames 3");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string raw = read_file(dir.file("signal.raw"));
  // One byte is one sample: 262 lines of 3632 samples make 951584 bytes a frame, and the three
  // frames asked for make 2854752.
  constexpr std::size_t kLine = 3632, kFrame = 262 * kLine;
  ASSERT_EQ(raw.size(), 3 * kFrame);
  for (std::size_t f = 0; f < 3; ++f) {
    const char *frame = raw.data() + f * kFrame;
    const std::size_t edge = std::string_view(frame, kLine).find('\0');  // line 0's sync, a broad pulse
    ASSERT_LT(edge, 100u) << f;
    EXPECT_EQ(frame[edge + 3362], 0) << f;
    EXPECT_EQ(frame[edge + 3363], 6) << f;                   // and its blanking tail
    EXPECT_EQ(frame[10 * kLine + edge + 268], 0) << f;       // line 10: sync,
    EXPECT_EQ(frame[10 * kLine + edge + 300], 6) << f;       // breezeway,
    EXPECT_EQ(frame[10 * kLine + edge + 304 + 4], 3) << f;   // the burst 6, 3, 6, 9
    EXPECT_EQ(frame[10 * kLine + edge + 304 + 12], 9) << f;
  }
  // Asking for as many signal frames as the run has frames is refused with status 1; the run above
  // had 27 to spare.
  EXPECT_EQ(run_tvwriter(dir, "--headless --frames 3 --signal s.raw --signal-frames 3").status, 1);
}

TEST(Headless, VcdTracesTheKeyboardTheCardAndTheConverter) {
  ScratchDir dir;
  const RunResult r = run_tvwriter(dir, "--headless --frames 110 --vcd trace.vcd");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string vcd = read_file(dir.file("trace.vcd"));
  const std::size_t body = vcd.find("$enddefinitions");
  ASSERT_NE(body, std::string::npos);
  // The last number is a lower bound on value changes, not pulses: 40 changes of ps2_clk are about
  // 20 clock pulses.
  for (const auto &[name, width, least] : {std::tuple{"ps2_clk", 1, 40}, {"ps2_data", 1, 10}, {"sd_sck", 1, 1000},
                                           {"sd_mosi", 1, 100}, {"sd_miso", 1, 100}, {"sd_cs", 1, 2},
                                           {"dac0", 1, 10000}, {"dac1", 1, 10000}, {"dac2", 1, 10000},
                                           {"dac3", 1, 1000}, {"dac4", 1, 1000}}) {
    // "$var wire 1 <id> ps2_clk $end"
    const std::size_t at = vcd.rfind(" " + std::string(name) + " $end", body);
    ASSERT_NE(at, std::string::npos) << name;
    const std::size_t var = vcd.rfind("$var", at);
    std::istringstream decl(vcd.substr(var, at - var));
    std::string keyword, kind, id;
    int w = 0;
    decl >> keyword >> kind >> w >> id;
    EXPECT_EQ(w, width) << name;
    // Value changes: "0<id>" / "1<id>" for wires, "b10011 <id>" for the vector.
    int changes = 0;
    std::istringstream in(vcd.substr(body));
    // With the id "!", the line "1!" counts as a change. A longer id that merely ends the same
    // way, as in "1a!", fails the exact length test, and a "$" before the id marks a keyword, not
    // a value.
    for (std::string line; std::getline(in, line);)
      if (line.size() > id.size() && line.ends_with(id) && line[line.size() - id.size() - (width > 1 ? 2 : 1)] != '$' &&
          (width == 1 ? line.size() == id.size() + 1 : line[0] == 'b'))
        ++changes;
    EXPECT_GE(changes, least) << name;
  }
  // --vcd-signals picks lines by name and group, in the trace's own order.
  ASSERT_EQ(run_tvwriter(dir, "--headless --frames 10 --vcd few.vcd --vcd-signals dac4,ps2,sd_cs").status, 0);
  const std::string few = read_file(dir.file("few.vcd"));
  std::vector<std::string> declared;
  std::istringstream in(few.substr(0, few.find("$enddefinitions")));
  // The prefix is 12 characters long, so the id starts at 12 and the name runs from after the next
  // space up to " $end".
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("$var wire 1 ")) declared.push_back(line.substr(line.find(' ', 12) + 1, line.rfind(" $end") - line.find(' ', 12) - 1));
  EXPECT_EQ(declared, (std::vector<std::string>{"ps2_clk", "ps2_data", "sd_cs", "dac4"}));
}

TEST(Headless, ANewCardHoldsTheNewcomersFileAndTheMachineLoadsIt) {
  ScratchDir dir;
  const RunResult r = run_tvwriter(dir, "--headless --type '<wait 200><F1><wait 20><Enter>' --screen s.txt");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("made a new card image tvwriter-card.img"), std::string::npos) << r.output;
  const std::string image = dir.file("tvwriter-card.img");
  ASSERT_TRUE(std::filesystem::exists(image));
  EXPECT_EQ(shell("mtype -i " + quoted(image) + "@@1M ::README.TXT"), sim::frontend::welcome_text());
  int fsck = -1;
  // fsck.fat expects the file system at the start of its file, so the volume is copied out first:
  // 2048 blocks of 512 bytes are the 1 MiB that "@@1M" skips for mtools. With -n it only checks
  // and repairs nothing.
  shell("dd if=" + quoted(image) + " of=" + quoted(dir.file("volume.img")) +
            " bs=512 skip=2048 status=none && fsck.fat -n " + quoted(dir.file("volume.img")),
        &fsck);
  EXPECT_EQ(fsck, 0);
  const auto rows = lines(read_file(dir.file("s.txt")));
  ASSERT_EQ(rows.size(), 27u);
  EXPECT_EQ(without_cursor(rows[0]), "Welcome to tvwriter!");
  EXPECT_EQ(rows[16], "Ctrl+Q  quit");

  // The next run uses the card as it is; a file the machine saves there bears the same time
  // stamps (created, opened, written) as the newcomer's file.
  const RunResult again = run_tvwriter(dir, "--headless --type '<wait 150><F2><wait 10>B.TXT<Enter><wait 60>'");
  EXPECT_EQ(again.status, 0);
  // Empty output shows that no second card was made, since making one prints a note.
  EXPECT_EQ(again.output, "");
  std::ifstream card(image, std::ios::binary);
  std::vector<char> boot(512), root(512);
  card.seekg(2048 * 512);
  card.read(boot.data(), 512);
  // FAT fields are little-endian. The casts stop a byte of 0x80 or more from being sign-extended
  // and spoiling the upper bits.
  const auto u16 = [&](int at) { return static_cast<unsigned char>(boot[at]) | static_cast<unsigned char>(boot[at + 1]) << 8; };
  // The root directory follows the reserved sectors (offset 14) and the FATs (their number at 16,
  // the sectors in each at 22). For instance, 1 reserved sector and 2 FATs of 128 would put it at
  // block 2048 + 1 + 256 = 2305.
  card.seekg((2048 + u16(14) + boot[16] * u16(22)) * 512);
  card.read(root.data(), 512);
  ASSERT_EQ(std::string(root.data(), 11), "README  TXT");
  ASSERT_EQ(std::string(root.data() + 32, 11), "B       TXT") << "saved by the machine";
  // Directory entries are 32 bytes long. Bytes 13 to 25 hold the time stamps and the high half of
  // the first cluster; the low half, which differs between the files, begins at 26 and stays out
  // of the comparison.
  EXPECT_EQ(std::string(root.data() + 13, 13), std::string(root.data() + 32 + 13, 13));
  EXPECT_NE(shell("mdir -i " + quoted(image) + "@@1M ::README.TXT").find("2024-01-01"), std::string::npos);
}

TEST(Headless, WithoutCardOrKeyboardTheMachineShowsItsOwnErrorScreen) {
  const struct {
    const char *option;
    std::vector<std::string> rows;
  } cases[] = {
      {"--no-card", {"Init PS/2...OK", "Init File System...", "File System Error", "Insert Correct Card", "And Hit Any Key"}},
      {"--no-keyboard", {"Init PS/2...", "PS/2 Error", "Power Off and Check Keyboard"}},
  };
  for (const auto &c : cases) {
    ScratchDir dir;
    const RunResult r = run_tvwriter(dir, std::string("--headless --frames 150 --screen s.txt ") + c.option);
    ASSERT_EQ(r.status, 0) << r.output;
    const auto rows = lines(read_file(dir.file("s.txt")));
    ASSERT_GE(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(rows[i], c.rows[i]) << c.option;
    // Comparing with a string_view compares the text and not the pointers. A missing keyboard does
    // not stop the default card from being made; only --no-card does.
    EXPECT_EQ(std::filesystem::exists(dir.file("tvwriter-card.img")), c.option != std::string_view("--no-card"));
  }
}

TEST(Headless, EveryBadArgumentStopsBeforeTheRunWithAMessage) {
  ScratchDir dir;
  write_file(dir.file("short.img"), "not a card image\n");
  // Status 2 is for a command line that cannot be parsed, status 1 for one that parses but asks
  // for something that cannot be done. Messages are matched as substrings, so some entries give
  // only the telling part.
  const struct {
    const char *arguments;
    int status;
    const char *message;
  } cases[] = {
      {"--bogus", 2, "tvwriter: unknown option --bogus\nTry 'tvwriter --help' for the options.\n"},
      {"--headless --frames x", 2, "tvwriter: --frames needs a whole number, not 'x'\n"},
      {"--headless --type '<Bogus>'", 1, "tvwriter: --type: key script, line 1, column 1: unknown key <Bogus>\n"},
      {"--headless --keys missing.txt", 1, "tvwriter: the key script missing.txt cannot be read: No such file or directory\n"},
      {"--headless --screen no/such/dir.txt", 1, "tvwriter: cannot write --screen file no/such/dir.txt\n"},
      {"--headless --card missing.img", 1, "tvwriter: there is no card image missing.img"},
      {"--headless --card short.img", 1, "is not a whole number of 512-byte blocks"},
      {"--headless --type '<wait 100>' --frames 50", 1,
       "tvwriter: --frames 50 ends before the key script, which needs 100 frames\n"},
      {"", 1, "tvwriter: the terminal front end needs a terminal"},
  };
  for (const auto &c : cases) {
    const RunResult r = run_tvwriter(dir, c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
  }
  // Most of the cases leave the default card enabled, so its absence shows that they were refused
  // before the card would have been made.
  EXPECT_FALSE(std::filesystem::exists(dir.file("tvwriter-card.img")));
  EXPECT_EQ(run_tvwriter(dir, "--help").status, 0);
}

}  // namespace
