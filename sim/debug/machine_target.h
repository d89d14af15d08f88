// The chip-image machine as a target the gdb server can take back: a checkpoint is the
// machine's snapshot in memory.
#pragma once
#include "sim/board/machine.h"
#include "sim/debug/rewindable_target.h"

namespace sim::debug {

class MachineTarget : public RewindableTarget {
 public:
  // `machine` runs a chip image and outlives the target.
  explicit MachineTarget(Machine &machine) : machine_(machine) {}

  chip::M4kCore &core() override { return *machine_.chip_core(); }
  std::unique_ptr<const Checkpoint> checkpoint() override { return std::make_unique<Snapshot>(machine_.save_state()); }
  void restore(const Checkpoint &c) override { machine_.load_state(static_cast<const Snapshot &>(c).state); }

 private:
  struct Snapshot : Checkpoint {
    explicit Snapshot(MachineState s) : state(std::move(s)) {}
    std::size_t bytes() const override { return state.bytes.size(); }
    MachineState state;
  };
  Machine &machine_;
};

}  // namespace sim::debug
