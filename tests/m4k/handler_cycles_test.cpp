// What each interrupt handler of the chip image costs on the instruction-level core, idle and
// while typing, against the figures the native build's processor model charges for it
// (platform/host/handler_cycles.cpp): the table is regenerated from what this test prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "platform/host/binding.h"
#include "sim/devices/ps2_keys.h"
#include "tests/support/chip_rig.h"

namespace {

const char *handler_name(int vector) {
  for (std::size_t i = 0; i < host_vector_count; ++i)
    if (host_vectors[i].vector == vector) return host_vectors[i].name;
  return "?";
}

void print(const char *what, const chiprig::HandlerCycles &cycles) {
  std::printf("%s\n%-12s %6s %8s %6s %6s\n", what, "handler", "count", "mean", "least", "worst");
  for (const auto &[vector, f] : cycles.by_vector)
    std::printf("%-12s %6llu %8.1f %6llu %6llu\n", handler_name(vector), static_cast<unsigned long long>(f.count),
                f.mean(), static_cast<unsigned long long>(f.least), static_cast<unsigned long long>(f.worst));
}

// The host's figure of a handler, counted from the chip's vector: the output compares request
// the chip's handlers CHIP_OC_LEAD cycles before the host's.
double host_figure(int vector) {
  const bool output_compare = vector == 6 || vector == 10 || vector == 14;
  return static_cast<double>(host_handler_cycles(vector) + (output_compare ? CHIP_OC_LEAD : 0));
}

void expect_host_figure(const chiprig::HandlerCycles &cycles, int vector) {
  const auto it = cycles.by_vector.find(vector);
  ASSERT_NE(it, cycles.by_vector.end()) << handler_name(vector) << " never ran";
  if (host_handler_cycles(vector) == 0) {
    std::printf("%s: not charged on the host\n", handler_name(vector));
    return;
  }
  EXPECT_NEAR(host_figure(vector), it->second.mean(), 1.0)
      << handler_name(vector) << ": the host charges another figure than the chip image's mean; "
      << "regenerate platform/host/handler_cycles.cpp";
}

// The PS/2 edge handler's cycles (it runs masked: nothing nests in it, so the first ERET
// after its entry is its own), apart by whether the host was sending a byte at the edge.
class EdgeCycles : public sim::chip::CoreObserver {
 public:
  explicit EdgeCycles(const sim::chip::M4kCore &core) : core_(core) {}

  void on_exception(const sim::chip::ExceptionEntry &e) override {
    if (e.code != sim::chip::Exc::Interrupt || e.vector != kCnVector) return;
    open_ = true;
    at_ = e.at;
    sending_ = chiprig::chip_global<std::uint8_t>(core_, "ps2sending") != 0;
  }
  void on_eret(std::uint32_t, std::uint32_t) override {
    if (!open_) return;
    open_ = false;
    chiprig::HandlerCycles::Figures &f = sending_ ? sending : receiving;
    const sim::Cycle own = core_.now() - at_;
    ++f.count;
    f.total += own;
    f.least = std::min(f.least, own);
    f.worst = std::max(f.worst, own);
  }

  static constexpr int kCnVector = 34;
  chiprig::HandlerCycles::Figures receiving, sending;

 private:
  const sim::chip::M4kCore &core_;
  bool open_ = false, sending_ = false;
  sim::Cycle at_ = 0;
};

void print(const char *what, const chiprig::HandlerCycles::Figures &f) {
  std::printf("CNHandler %-10s %6llu %8.1f %6llu %6llu\n", what, static_cast<unsigned long long>(f.count), f.mean(),
              static_cast<unsigned long long>(f.least), static_cast<unsigned long long>(f.worst));
}

TEST(HandlerCycles, TheHostChargesTheChipImagesFigures) {
  sim::BoardConfig config;
  sim::Machine machine(config, chiprig::built_image(), sim::chip::CostModel{});
  machine.run_frames(150);
  sim::chip::M4kCore &core = *machine.chip_core();
  chiprig::HandlerCycles idle(core);
  core.add_observer(&idle);
  machine.run_frames(20);
  print("idle", idle);
  for (const int vector : {6, 8, 10, 14, 20}) expect_host_figure(idle, vector);
  EXPECT_EQ(idle.by_vector.count(34), 0u) << "a PS/2 edge with the keyboard idle";
  chiprig::HandlerCycles typing(core);
  core.remove_observer(&idle);
  core.add_observer(&typing);
  chiprig::type_ten_letters(machine);
  core.remove_observer(&typing);
  print("typing", typing);
  expect_host_figure(typing, 34);
}

// The edge handler with the keyboard sending (every edge of a typed key) and with the host
// sending (Num Lock's LED command, two bytes out): the host charges the figure of the edges
// the keyboard clocks, which are nearly all of them; the host's bits cost more on the chip.
TEST(HandlerCycles, TheEdgeHandlerCostsTheHostsFigureWhileTheKeyboardSends) {
  sim::Machine machine(sim::BoardConfig{}, chiprig::built_image(), sim::chip::CostModel{});
  machine.run_frames(150);
  sim::chip::M4kCore &core = *machine.chip_core();
  EdgeCycles edges(core);
  core.add_observer(&edges);
  chiprig::type_ten_letters(machine);
  auto &kb = machine.board().keyboard;
  kb.press(sim::Ps2Key::NumLock);
  machine.run_frames(2);
  kb.release(sim::Ps2Key::NumLock);
  machine.run_frames(10);
  core.remove_observer(&edges);
  std::printf("%-20s %6s %8s %6s %6s\n", "edges", "count", "mean", "least", "worst");
  print("receiving", edges.receiving);
  print("sending", edges.sending);
  ASSERT_GE(edges.sending.count, 2u * 11u) << "the LED command's two bytes, eleven falling edges each at least";
  EXPECT_EQ(edges.receiving.least, edges.receiving.worst) << "an edge the keyboard clocks takes one path";
  EXPECT_NEAR(static_cast<double>(host_handler_cycles(EdgeCycles::kCnVector)), edges.receiving.mean(), 1.0);
  EXPECT_GT(edges.sending.mean(), edges.receiving.mean()) << "the host's bits are put out by the handler";
}

}  // namespace
