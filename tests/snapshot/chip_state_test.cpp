// Snapshots of the chip image's machine in memory: taken in the middle of a frame while keys
// are being typed and a file is about to be saved, a restored machine runs on to the same
// screen, signal and card bytes as it did the first time, and as a machine that ran there
// straight from power-on.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/board/machine.h"
#include "sim/devices/ps2_typist.h"
#include "sim/kernel/state_archive.h"
#include "sim/m4k/m4k_core.h"
#include "tests/support/chip_rig.h"
#include "tests/support/fat_image.h"

namespace {

using sim::Cycle;
using sim::kFrameCycles;

std::vector<char> file_bytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A chip machine on a card of its own, with a script typed from power-on: a few letters in
// the editor, then F2 and a name, so that the card is written near the end.
struct ScriptedChip {
  testsupport::FatImage card{4096};
  sim::Machine machine{config(card), chiprig::built_image(), sim::chip::CostModel{}};
  sim::chip::M4kCore &core = *machine.chip_core();

  ScriptedChip() {
    sim::Ps2Typist typist(machine.board().keyboard);
    typist.wait(200 * kFrameCycles).type("snap");
    typist.stroke({sim::Ps2Key::F2}).wait(20 * kFrameCycles).type("s.txt\n");
  }
  static sim::BoardConfig config(const testsupport::FatImage &card) {
    sim::BoardConfig c;
    c.card_image = card.path().string();
    return c;
  }
  void run_to(Cycle at) { machine.run_cycles(at - machine.now()); }

  // What a person and the tools could see, and the core's own counts.
  struct Seen {
    Cycle now;
    std::uint32_t pc;
    std::uint64_t instructions;
    std::vector<std::uint8_t> ram;
    std::uint64_t frames;
    std::vector<std::uint32_t> last_frame;
    std::vector<char> card;
    bool operator==(const Seen &) const = default;
  };
  Seen seen() {
    Seen s{machine.now(), core.pc(), core.stats().instructions, std::vector<std::uint8_t>(0x8000),
           machine.board().video_out.frames(), {}, file_bytes(card.path())};
    EXPECT_TRUE(core.read_memory(0x80000000u, s.ram.data(), s.ram.size()));
    if (const auto *f = machine.board().video_out.last_frame()) s.last_frame.assign(f->changes.begin(), f->changes.end());
    return s;
  }
};

constexpr Cycle kSnapshotAt = 236 * kFrameCycles + 123'457;  // in a frame, between the typed letters and F2
constexpr Cycle kEnd = 330 * kFrameCycles;                     // the file saved

TEST(ChipState, ARestoredMachineRunsOnAsItDidAndAsAStraightRun) {
  ScriptedChip a;
  a.run_to(kSnapshotAt);
  const ScriptedChip::Seen at_snapshot = a.seen();
  const sim::MachineState state = a.machine.save_state();
  EXPECT_EQ(state.at, kSnapshotAt);
  a.run_to(kEnd);
  const ScriptedChip::Seen first = a.seen();
  ASSERT_NE(first.card, at_snapshot.card) << "the script did not write the card after the snapshot";
  ASSERT_NE(first.ram, at_snapshot.ram);

  a.machine.load_state(state);
  EXPECT_TRUE(a.seen() == at_snapshot) << "the machine (or its card) is not as it was at the snapshot";
  a.run_to(kEnd);
  EXPECT_TRUE(a.seen() == first) << "the restored machine ran on differently";

  ScriptedChip straight;
  straight.run_to(kEnd);
  ScriptedChip::Seen s = straight.seen();
  EXPECT_EQ(s.card.size(), first.card.size());
  s.card = first.card;  // another card file: its bytes compared apart, as only the saved file may differ
  EXPECT_TRUE(s == first) << "the restored machine differs from a run straight from power-on";
  EXPECT_EQ(file_bytes(straight.card.path()), file_bytes(a.card.path()));
}

TEST(ChipState, RestoringTwiceAndGoingForwardAgainGivesTheSameMachine) {
  ScriptedChip a;
  a.run_to(kSnapshotAt);
  const sim::MachineState early = a.machine.save_state();
  a.run_to(kEnd);
  const sim::MachineState late = a.machine.save_state();
  const ScriptedChip::Seen at_end = a.seen();
  a.machine.load_state(early);
  a.machine.load_state(late);  // forward over the card's writes, without running
  EXPECT_TRUE(a.seen() == at_end);
  a.machine.load_state(early);
  a.run_to(kEnd);
  EXPECT_TRUE(a.seen() == at_end);
}

TEST(ChipState, AShortOrForeignArchiveIsRefusedAndSaysWhy) {
  ScriptedChip a;
  a.run_to(3 * kFrameCycles);
  sim::MachineState state = a.machine.save_state();
  struct Case {
    const char *name;
    std::vector<std::uint8_t> bytes;
    const char *says;
  };
  std::vector<std::uint8_t> longer = state.bytes;
  longer.push_back(0);
  std::vector<std::uint8_t> other_version = state.bytes;
  other_version[4 + 16] ^= 0x7F;  // the version, after the head's tag
  const Case cases[] = {
      {"short", {state.bytes.begin(), state.bytes.end() - 100}, "ends early"},
      {"empty", {}, "ends early"},
      {"longer", longer, "goes on for 1 bytes"},
      {"not an archive", std::vector<std::uint8_t>(64, 'x'), "damaged"},
      {"another version", other_version, "version"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      a.machine.load_state(sim::MachineState{c.bytes, 0});
      ADD_FAILURE() << "loaded";
    } catch (const sim::SimError &e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(ChipState, AnotherChipImagesStateIsRefused) {
  sim::Machine a(sim::BoardConfig{}, chiprig::built_image(), sim::chip::CostModel{});
  a.run_cycles(kFrameCycles);
  sim::chip::FlashImage other = chiprig::built_image();
  other.program.back() ^= 1;
  sim::Machine b(sim::BoardConfig{}, other, sim::chip::CostModel{});
  try {
    b.load_state(a.save_state());
    ADD_FAILURE() << "loaded";
  } catch (const sim::SimError &e) {
    EXPECT_NE(std::string(e.what()).find("as the digest of its chip image"), std::string::npos) << e.what();
  }
}

TEST(StateArchive, FieldsComeBackAsWritten) {
  sim::StateWriter out;
  const std::deque<std::vector<std::uint8_t>> chunks{{1, 2}, {}, {3}};
  const std::multimap<std::uint64_t, int> timed{{5, 1}, {5, 2}, {3, 0}};
  const std::optional<std::uint16_t> some = 7, none;
  const std::vector<bool> flags{true, false, true};
  out.part("test");
  out.io(std::uint8_t{0xAB}, -5, 1.5, true, std::string("x"), chunks, timed, some, none, flags);
  sim::StateReader in(out.data());
  std::uint8_t u8 = 0;
  int i = 0;
  double d = 0;
  bool b = false;
  std::string s;
  std::deque<std::vector<std::uint8_t>> chunks_back;
  std::multimap<std::uint64_t, int> timed_back;
  std::optional<std::uint16_t> some_back, none_back = 1;
  std::vector<bool> flags_back;
  in.part("test");
  in.io(u8, i, d, b, s, chunks_back, timed_back, some_back, none_back, flags_back);
  in.expect_end();
  EXPECT_EQ(u8, 0xAB);
  EXPECT_EQ(i, -5);
  EXPECT_EQ(d, 1.5);
  EXPECT_TRUE(b);
  EXPECT_EQ(s, "x");
  EXPECT_EQ(chunks_back, chunks);
  EXPECT_EQ(timed_back, timed);  // equal keys in their order
  EXPECT_EQ(some_back, some);
  EXPECT_EQ(none_back, none);
  EXPECT_EQ(flags_back, flags);

  sim::StateReader wrong(out.data());
  EXPECT_THROW(wrong.part("other"), sim::SimError);
}

}  // namespace
