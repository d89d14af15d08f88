// No typed key is lost while the editor is busy, on the booted machine of both builds: a
// text is loaded from the card, the editor is made busy (the pause after a save, a save or
// a load of 20,000 characters, a full compaction, the paste of a full clipboard) and a
// person types on at once, with Shift and with Ctrl+Shift chords. The text is saved at the
// end and read from the card with mtools: what was typed is in it, whole and in order, and
// the keyboard never overflowed.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "sim/board/machine.h"
#include "sim/devices/fat_formatter.h"
#include "sim/devices/ps2_typist.h"
#include "tests/support/either_build.h"

namespace {

using sim::Cycle;
using sim::kFrameCycles;
using K = sim::Ps2Key;

using testsupport::Build;
enum class Moment { OkPause, Save20000, Load20000, Compaction, Paste779 };
enum class Typing { ShiftedSentence, CtrlShiftChords };

struct Case {
  const char *name;
  Build build;
  Moment moment;
  Typing typing;
  unsigned interval_frames;  // from one stroke to the next
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const std::string kSentence = "The Quick Brown Fox Jumps Over The Lazy Dog";
const std::string kChordLetters = "qwertyuiopasdfghjklzxcvbnm";

// Lines of 29 letters and CR LF: every row of the view holds 30 cells.
std::string text_file(std::size_t chars) {
  std::string s;
  for (std::size_t n = 0, line = 0; n < chars; ++n, ++line) {
    if (line % 30 == 29) s += "\r\n";
    else s += static_cast<char>('a' + (n + line / 30) % 26);
  }
  return s;
}

std::size_t text_chars(Moment m) {
  switch (m) {
    case Moment::OkPause: return 2000;
    case Moment::Compaction: return 19950;  // 99 full blocks and one of 150
    case Moment::Paste779: return 19000;
    default: return 19900;
  }
}

class BusyMoments : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tvw-busy-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    card_ = (dir_ / "card.img").string();
    sim::format_card_image(card_);
    const std::string text = (dir_ / "TEXT.TXT").string();
    std::ofstream(text, std::ios::binary) << text_file(text_chars(GetParam().moment));
    ASSERT_EQ(std::system(("mcopy -i " + card_ + "@@1M " + text + " ::TEXT.TXT").c_str()), 0) << "mtools";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The file on the card now.
  std::string card_file(const std::string &name) {
    const std::string cmd = "mtype -i " + card_ + "@@1M ::" + name;
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
    std::string s;
    std::array<char, 4096> buf;
    for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), p.get())) > 0;) s.append(buf.data(), n);
    return s;
  }

  std::filesystem::path dir_;
  std::string card_;
};

TEST_P(BusyMoments, EveryTypedKeyArrives) {
  const Case &c = GetParam();
  sim::BoardConfig config;
  config.card_image = card_;
  testsupport::EitherBuild board(c.build, config);
  sim::Machine *const machine = &board.machine();
  sim::Ps2Keyboard &kb = machine->board().keyboard;
  sim::Ps2Typist slow(kb);  // the setting up, at the default pace
  const auto frames = [](unsigned n) { return Cycle{n} * kFrameCycles; };
  slow.wait(frames(150)).stroke({K::F1}).stroke({K::Enter}).wait(frames(90));  // TEXT.TXT, the first file

  // The busy moment, and what it leaves before the cursor.
  std::string before;
  switch (c.moment) {
    case Moment::OkPause:
    case Moment::Save20000: slow.stroke({K::F2}).stroke({K::Enter}); break;
    case Moment::Load20000: slow.stroke({K::F1}).stroke({K::Enter}); break;
    case Moment::Compaction:
      slow.stroke({K::Down}).stroke({K::Down}).stroke({K::Down}).type("x").stroke({K::PageDown}).stroke({K::PageDown});
      slow.type("y");  // finds no free block: the whole text is compacted
      before = "y";
      break;
    case Moment::Paste779:
      for (int i = 0; i < 8; ++i) slow.stroke({K::PageDown});
      for (int i = 0; i < 26; ++i) slow.stroke({K::LeftShift, K::Down});
      slow.stroke({K::LeftShift, K::Left}).stroke({K::LeftCtrl, K::C}).stroke({K::LeftCtrl, K::V});
      break;
  }
  // At once, at the case's pace.
  sim::Ps2Typist fast(kb, {.interval = frames(c.interval_frames), .hold = frames(c.interval_frames) / 2});
  fast.wait(slow.cursor() - fast.cursor());
  std::string typed;
  if (c.typing == Typing::ShiftedSentence) {
    fast.type(kSentence);
    typed = kSentence;
  } else {
    for (char ch : kChordLetters) {
      fast.type(std::string(1, ch)).stroke({K::LeftCtrl, K::LeftShift, K::Q});  // Ctrl+Shift+Q does nothing
      typed += ch;
    }
  }
  fast.wait(frames(120)).stroke({K::F2}).stroke({K::Enter}).wait(frames(150));
  machine->run_until([&] { return fast.done(); }, fast.cursor() - machine->now() + frames(600));
  ASSERT_TRUE(fast.done()) << "the keyboard still had keys to send";

  const std::string saved = card_file("TEXT.TXT");
  EXPECT_NE(saved.find(before + typed), std::string::npos)
      << "\"" << before + typed << "\" is not in the saved text, which begins \"" << saved.substr(0, 120) << "\"";
  EXPECT_EQ(kb.overruns(), 0u) << "the keyboard's buffer overflowed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusyMoments,
    ::testing::Values(Case{"OkPauseNative", Build::Native, Moment::OkPause, Typing::ShiftedSentence, 2},
                      Case{"OkPauseChip", Build::Chip, Moment::OkPause, Typing::ShiftedSentence, 2},
                      Case{"OkPauseChordsFastNative", Build::Native, Moment::OkPause, Typing::CtrlShiftChords, 1},
                      Case{"OkPauseChordsFastChip", Build::Chip, Moment::OkPause, Typing::CtrlShiftChords, 1},
                      Case{"Save20000Native", Build::Native, Moment::Save20000, Typing::ShiftedSentence, 2},
                      Case{"Save20000Chip", Build::Chip, Moment::Save20000, Typing::ShiftedSentence, 2},
                      Case{"Save20000ChordsChip", Build::Chip, Moment::Save20000, Typing::CtrlShiftChords, 2},
                      Case{"Load20000FastChip", Build::Chip, Moment::Load20000, Typing::ShiftedSentence, 1},
                      Case{"CompactionNative", Build::Native, Moment::Compaction, Typing::ShiftedSentence, 2},
                      Case{"CompactionFastChip", Build::Chip, Moment::Compaction, Typing::ShiftedSentence, 1},
                      Case{"Paste779Native", Build::Native, Moment::Paste779, Typing::CtrlShiftChords, 2},
                      Case{"Paste779Chip", Build::Chip, Moment::Paste779, Typing::ShiftedSentence, 2}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
