// Start-up on the booted board, on both builds (the native firmware and the chip image): the
// messages of each step in their colours, the keyboard error halt, the file-system retry
// loop, and the editor one second after the second OK.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "sim/board/machine.h"
#include "sim/devices/fat_formatter.h"
#include "tests/support/either_build.h"

namespace {

using testsupport::Build;

constexpr int kColumns = 30, kRows = 27, kColourOffset = 810;

// The machine of the test's build, and its screen.
class Startup : public testing::TestWithParam<Build> {
 protected:
  sim::Machine &power_on(const sim::BoardConfig &config) {
    board_ = std::make_unique<testsupport::EitherBuild>(GetParam(), config);
    return board_->machine();
  }

  std::string row_text(int y) const {
    std::string s;
    for (int x = 0; x < kColumns; ++x) {
      const unsigned char c = board_->tvram(y * kColumns + x);
      s += c ? static_cast<char>(c) : ' ';
    }
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  std::string screen() const {
    std::string s = "\n";
    for (int y = 0; y < kRows; ++y) s += "|" + row_text(y) + "\n";
    return s;
  }
  // The colour of the first cell of a row (every message is printed in one colour).
  int row_colour(int y) const { return board_->tvram(kColourOffset + y * kColumns); }
  bool status_line_shown() const { return row_text(26) == "F1:LOAD F2:SAVE      F4:NEW"; }
  std::uint16_t drawcount() const { return board_->drawcount(); }

 private:
  std::unique_ptr<testsupport::EitherBuild> board_;
};

// A freshly formatted card image in a directory of this test's own (the plain and the
// sanitizer suites may run at once), removed when the test program ends.
std::string fresh_card() {
  static const struct Dir {
    std::filesystem::path path;
    Dir() {
      char tmpl[] = "/tmp/tvw-startup-XXXXXX";
      path = mkdtemp(tmpl);
    }
    ~Dir() { std::filesystem::remove_all(path); }
  } dir;
  const std::string path = (dir.path / "card.img").string();
  sim::format_card_image(path, 16ull << 20);
  return path;
}

TEST_P(Startup, WithKeyboardAndCardTheEditorFollowsOneSecondAfterTheSecondOk) {
  sim::BoardConfig config;
  config.card_image = fresh_card();
  sim::Machine &machine = power_on(config);
  ASSERT_TRUE(machine.run_until([&] { return row_text(1) == "Init File System...OK"; }, sim::cycles_from_seconds(5))) << screen();
  EXPECT_EQ(row_text(0), "Init PS/2...OK");
  EXPECT_EQ(row_colour(0), 7);
  EXPECT_EQ(row_colour(1), 7);
  const sim::Cycle second_ok = machine.now();
  ASSERT_TRUE(machine.run_until([&] { return status_line_shown(); }, sim::cycles_from_seconds(3)));
  const double pause = sim::seconds_from_cycles(machine.now() - second_ok);
  EXPECT_NEAR(pause, 1.0, 0.05);
  // The editor's first redraw replaced the messages: row 0 holds at most the blinking cursor.
  EXPECT_LE(row_text(0).size(), 1u) << screen();
}

TEST_P(Startup, WithoutAKeyboardTheMachineHaltsOnTheError) {
  sim::BoardConfig config;
  config.keyboard_attached = false;
  config.card_image = fresh_card();
  sim::Machine &machine = power_on(config);
  ASSERT_TRUE(machine.run_until([&] { return row_text(2) == "Power Off and Check Keyboard"; }, sim::cycles_from_seconds(3)));
  EXPECT_EQ(row_text(0), "Init PS/2...");
  EXPECT_EQ(row_colour(0), 7);
  EXPECT_EQ(row_text(1), "PS/2 Error");
  EXPECT_EQ(row_colour(1), 4);
  EXPECT_EQ(row_colour(2), 4);
  const unsigned frames_before = drawcount();
  machine.run_frames(30);
  EXPECT_EQ(row_text(3), "");                // nothing else happens ...
  EXPECT_NE(drawcount(), frames_before);     // ... but the video keeps running
}

TEST_P(Startup, WithoutACardEachKeyPressRetriesUntilACardIsInserted) {
  sim::Machine &machine = power_on(sim::BoardConfig{});
  const char *failure[] = {"Init File System...", "File System Error", "Insert Correct Card", "And Hit Any Key"};
  ASSERT_TRUE(machine.run_until([&] { return row_text(4) == "And Hit Any Key"; }, sim::cycles_from_seconds(5))) << screen();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(row_text(1 + i), failure[i]);
    EXPECT_EQ(row_colour(1 + i), i == 0 ? 7 : 4) << "row " << 1 + i;
  }
  // Six more failed attempts, four rows each: the seventh reaches the bottom row and the
  // console scrolls twice, once for each line that no longer fits.
  auto &keyboard = machine.board().keyboard;
  for (int attempt = 0; attempt < 6; ++attempt) {
    keyboard.type_char('x');
    machine.run_frames(20);
  }
  EXPECT_EQ(row_text(26), "And Hit Any Key");
  EXPECT_EQ(row_text(23), "Init File System...");
  EXPECT_EQ(row_text(0), "File System Error");  // the first two rows scrolled away

  machine.board().card.insert(sim::CardImage::open_file(fresh_card()), {});
  keyboard.press(sim::Ps2Key::LeftShift);  // any key, a modifier too
  ASSERT_TRUE(machine.run_until([&] { return row_text(26) == "Init File System...OK"; }, sim::cycles_from_seconds(2)));
  EXPECT_TRUE(machine.run_until([&] { return status_line_shown(); }, sim::cycles_from_seconds(2)));
}

INSTANTIATE_TEST_SUITE_P(Builds, Startup, testing::Values(Build::Native, Build::Chip), testsupport::build_case_name);

}  // namespace
