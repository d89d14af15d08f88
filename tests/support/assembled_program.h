// Small programs for the M4K core written in assembly, built with the cross toolchain
// (mipsel-linux-gnu-as and -ld) into program flash at 0x9D000000, and run on a core of their
// own with nothing else in flash: for the tests of the cycle table and of CP0 and exceptions.
// The general exception vector and the interrupt vectors are the program's own (EBase
// 0x9D001000, 32 bytes between vectors, multi-vector mode), placed with `.org` from the
// program's start; its labels are read back by name.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sim/board/board.h"
#include "sim/m4k/m4k_core.h"

namespace chiptest {

inline constexpr std::uint32_t kProgramBase = 0x9D000000u;
inline constexpr std::uint32_t kProgramEBase = 0x9D001000u;  // .org 0x1000 in the program
inline constexpr std::uint32_t kProgramRam = 0x80000100u;    // $gp when the program starts

// The toolchain's name of what is missing, or empty when it is installed.
std::string missing_assembler();
// A test's first line where it builds programs: skipped, with what to install, without them.
#define REQUIRE_ASSEMBLER()                                                    \
  if (const std::string tool = chiptest::missing_assembler(); !tool.empty()) \
  GTEST_SKIP() << tool << " is missing (run scripts/setup.sh test)"

class AssembledProgram {
 public:
  // Builds `source` (GNU as, .set noreorder and noat already given); nullptr with `why` set
  // when the toolchain fails.
  static std::unique_ptr<AssembledProgram> build(const std::string &source, std::string &why);

  std::uint32_t label(const std::string &name) const;
  // The same program on a board and core of its own, as built: nothing run yet.
  std::unique_ptr<AssembledProgram> copy() const;

  sim::Board board;
  std::unique_ptr<sim::chip::M4kCore> core;

  // Ready to run from `start`: EBase, vector spacing, Cause.IV, multi-vector mode, Status as
  // after start-up (level 0, BEV, ERL and EXL clear; IE as given), RAM without wait states,
  // $gp at kProgramRam.
  void prepare(const std::string &start, bool interrupts_on = false);
  // A vector's interrupt source enabled at `priority` (the core's software interrupt 0 is
  // vector 1, the core timer vector 0).
  void enable_vector(int vector, int priority);
  // Runs until the breakpoint at `label`; the cycles it took (nullopt when it did not get
  // there within `limit` cycles).
  std::optional<sim::Cycle> run_to(const std::string &label, sim::Cycle limit = 100000);

 private:
  explicit AssembledProgram(const sim::chip::FlashImage &image);
  std::map<std::string, std::uint32_t> labels_;
};

}  // namespace chiptest
