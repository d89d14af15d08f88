// A small assembled program on the M4K core alone as a machine the gdb server can take back:
// the core alone is deterministic, so a checkpoint is its point (the cycle) and a restore
// starts the program afresh and runs it to there. Changes made to the machine before a
// checkpoint are not in it: the tests make theirs after the first, or keep to one.
#pragma once
#include <memory>
#include <string>

#include "sim/debug/rewindable_target.h"
#include "tests/support/assembled_program.h"

namespace sim::debug {

class ReplayedProgram : public RewindableTarget {
 public:
  ReplayedProgram(const chiptest::AssembledProgram &built, std::string start)
      : built_(built), start_(std::move(start)), program_(afresh()) {}

  chip::M4kCore &core() override { return *program_->core; }
  std::unique_ptr<const Checkpoint> checkpoint() override {
    return std::make_unique<Point>(program_->core->now());
  }
  void restore(const Checkpoint &c) override {
    program_ = afresh();
    const Cycle at = static_cast<const Point &>(c).at;
    while (program_->core->now() < at) program_->core->run_until(at);
  }

 private:
  struct Point : Checkpoint {
    explicit Point(Cycle c) : at(c) {}
    std::size_t bytes() const override { return sizeof *this; }
    Cycle at;
  };
  std::unique_ptr<chiptest::AssembledProgram> afresh() const {
    auto p = built_.copy();
    p->prepare(start_);
    return p;
  }

  const chiptest::AssembledProgram &built_;
  const std::string start_;
  std::unique_ptr<chiptest::AssembledProgram> program_;
};

}  // namespace sim::debug
