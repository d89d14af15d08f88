// The chip core's side of a --vcd trace: the interrupt level (Status.IPL, as the wires
// ipl0..ipl2) and the vector of the handler running (vector0..vector5; 0 in the foreground,
// vector 0 being the core timer's, which the firmware leaves off), so that handlers and their
// nesting show beside the board's lines. Wires rather than buses, since sigrok reads only
// those; GTKWave groups them.
//
// Observes the core and passes every call on to the observer set before it.
#pragma once
#include <vector>

#include "sim/frontend/headless/board_trace.h"
#include "sim/m4k/m4k_core.h"

namespace sim::frontend {

class ChipTrace : public chip::CoreObserver {
 public:
  // Declares the signals on `trace` (before the run) and starts observing `core`.
  ChipTrace(chip::M4kCore &core, BoardTrace &trace);
  ~ChipTrace() override;
  ChipTrace(const ChipTrace &) = delete;
  ChipTrace &operator=(const ChipTrace &) = delete;

  void on_exception(const chip::ExceptionEntry &entry) override;
  void on_eret(std::uint32_t eret_pc, std::uint32_t return_pc) override;
  void on_cp0_write(unsigned reg, unsigned sel, std::uint32_t value) override;

 private:
  static constexpr unsigned kIplWires = 3, kVectorWires = 6;
  void show_vector(Cycle at);
  void show_ipl(Cycle at);

  chip::M4kCore &core_;
  BoardTrace &trace_;
  int ipl_[kIplWires], vector_[kVectorWires];
  std::vector<int> running_;  // vectors of the handlers entered and not yet left
};

}  // namespace sim::frontend
