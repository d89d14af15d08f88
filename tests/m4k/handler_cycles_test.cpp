// What each interrupt handler of the chip image costs on the instruction-level core, idle and
// while typing, against the figures the native build's processor model charges for it
// (platform/host/handler_cycles.cpp): the table is regenerated from what this test prints.
#include <gtest/gtest.h>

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

}  // namespace
