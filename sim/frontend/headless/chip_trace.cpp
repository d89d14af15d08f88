/*
 * Turns the core's exception, eret and CP0 callbacks into changes on one-bit wires of a
 * BoardTrace. The wires are declared on construction, before the core is observed. A stack of
 * running handlers decides the vector shown: entry pushes, eret pops and the top is drawn, so
 * leaving a nested handler brings back the one it interrupted.
 */
#include "sim/frontend/headless/chip_trace.h"

#include <string>

#include "sim/m4k/cp0.h"

namespace sim::frontend {

namespace {

unsigned ipl_of(std::uint32_t status) { return (status & chip::status::kIplMask) >> chip::status::kIplShift; }

}  // namespace

ChipTrace::ChipTrace(chip::M4kCore &core, BoardTrace &trace) : core_(core), trace_(trace) {
  const unsigned ipl = ipl_of(core.cp0(12, 0));
  for (unsigned i = 0; i < kIplWires; ++i) ipl_[i] = trace.add_signal("ipl" + std::to_string(i), 1, ipl >> i & 1);
  for (unsigned i = 0; i < kVectorWires; ++i) vector_[i] = trace.add_signal("vector" + std::to_string(i), 1, 0);
  core.add_observer(this);
}

ChipTrace::~ChipTrace() {
  core_.remove_observer(this);
}

void ChipTrace::show_vector(Cycle at) {
  const unsigned v = running_.empty() || running_.back() < 0 ? 0 : static_cast<unsigned>(running_.back());
  for (unsigned i = 0; i < kVectorWires; ++i) trace_.record(at, vector_[i], v >> i & 1);
}

void ChipTrace::show_ipl(Cycle at) {
  const unsigned ipl = ipl_of(core_.cp0(12, 0));
  for (unsigned i = 0; i < kIplWires; ++i) trace_.record(at, ipl_[i], ipl >> i & 1);
}

void ChipTrace::on_exception(const chip::ExceptionEntry &entry) {
  // An exception that is no interrupt is drawn as 0 but still takes a place, so that its eret pops
  // its own entry and not that of the handler beneath.
  running_.push_back(entry.code == chip::Exc::Interrupt ? entry.vector : -1);
  show_vector(entry.at);
}

void ChipTrace::on_eret(std::uint32_t /*eret_pc*/, std::uint32_t /*return_pc*/) {
  if (!running_.empty()) running_.pop_back();
  show_vector(core_.now());
  show_ipl(core_.now());
}



void ChipTrace::on_cp0_write(unsigned reg, unsigned sel, std::uint32_t /*value*/) {
  if (reg == 12 && sel == 0) show_ipl(core_.now());
}


}  // namespace sim::frontend
