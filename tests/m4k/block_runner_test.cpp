// The M4K core's block runner against itself cut short: the same image, the same keys, run
// once in runs of whole frames (blocks run whole nearly always) and once in runs of a few
// cycles to a few thousand (a deadline inside nearly every block, the runner's partial
// runs and execute_block's single instructions), must be the same machine at every frame:
// registers, clock, counts, RAM and the composite signal.
#include <gtest/gtest.h>

#include <random>

#include "sim/board/machine.h"
#include "sim/m4k/m4k_core.h"
#include "tests/support/chip_rig.h"

namespace {

struct ChipMachine {
  sim::Machine machine{sim::BoardConfig{}, chiprig::built_image(), sim::chip::CostModel{}};
  sim::chip::M4kCore &core = *machine.chip_core();
};

void expect_same(ChipMachine &a, ChipMachine &b, unsigned frame) {
  SCOPED_TRACE("frame " + std::to_string(frame));
  ASSERT_EQ(a.core.now(), b.core.now());
  ASSERT_EQ(a.core.pc(), b.core.pc());
  for (unsigned n = 0; n < 32; ++n) ASSERT_EQ(a.core.gpr(n), b.core.gpr(n)) << "register " << n;
  ASSERT_EQ(a.core.hi(), b.core.hi());
  ASSERT_EQ(a.core.lo(), b.core.lo());
  ASSERT_EQ(a.core.stats().instructions, b.core.stats().instructions);
  ASSERT_EQ(a.core.stats().load_use_stalls, b.core.stats().load_use_stalls);
  ASSERT_EQ(a.core.stats().interrupts, b.core.stats().interrupts);
  ASSERT_EQ(a.core.recent_pcs(), b.core.recent_pcs());
  std::vector<std::uint8_t> ram_a(0x8000), ram_b(0x8000);
  ASSERT_TRUE(a.core.read_memory(0x80000000u, ram_a.data(), ram_a.size()));
  ASSERT_TRUE(b.core.read_memory(0x80000000u, ram_b.data(), ram_b.size()));
  ASSERT_EQ(ram_a, ram_b);
  const auto *fa = a.machine.board().video_out.last_frame(), *fb = b.machine.board().video_out.last_frame();
  ASSERT_EQ(fa == nullptr, fb == nullptr);
  if (fa) {
    ASSERT_EQ(fa->start, fb->start);
    ASSERT_EQ(fa->changes, fb->changes);
  }
}

TEST(BlockRunner, RunsCutShortAtAnyCycleGiveTheSameMachine) {
  ChipMachine whole, cut;
  std::mt19937 random(31);
  std::uniform_int_distribution<sim::Cycle> chunk(1, 3000);
  constexpr unsigned kFrames = 150;  // through the start-up screens into the editor
  for (unsigned frame = 1; frame <= kFrames + 6; ++frame) {
    if (frame == kFrames) {  // a key in the editor: the keyboard's edges inside the text lines
      whole.machine.board().keyboard.type_char('w');
      cut.machine.board().keyboard.type_char('w');
    }
    const sim::Cycle target = frame * sim::kFrameCycles;
    whole.machine.run_cycles(target - whole.machine.now());
    while (cut.machine.now() < target) cut.machine.run_cycles(std::min(chunk(random), target - cut.machine.now()));
    expect_same(whole, cut, frame);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(whole.core.stats().instructions, 0u);
}

}  // namespace
