#include "sim/kernel/cpu.h"

#include <utility>

#include "sim/kernel/state_archive.h"

namespace sim {

Cpu::Cpu(Scheduler &scheduler, Bus &bus, InterruptController &intc)
    : Cpu(scheduler, bus, intc, Timing{}) {}

Cpu::Cpu(Scheduler &scheduler, Bus &bus, InterruptController &intc, Timing timing)
    : scheduler_(scheduler), bus_(bus), intc_(intc), timing_(timing) {
  for (std::size_t x = 0; x < jitter_of_.size(); x++)
    jitter_of_[x] = static_cast<std::uint8_t>(x % (timing_.irq_entry_jitter + 1));
}

void Cpu::attach_handler(int vector, Handler handler, int priority, Cycle cycles) {
  vectors_.at(static_cast<std::size_t>(vector)) = Vector{handler, priority, cycles};
}

void Cpu::enable_interrupts() {
  ie_ = true;
  take_interrupts();
}

void Cpu::advance_through_events(Cycle cycles) {
  take_interrupts();  // a request raised since the last point is taken before this code runs
  Cycle target = now_ + cycles;
  while (scheduler_.next_due() <= target) {
    const Cycle due = scheduler_.next_due();
    if (due > now_) now_ = due;
    scheduler_.run_due(now_);
    const Cycle before = now_;
    take_interrupts();
    target += now_ - before;  // a nested handler delays the rest of this code
  }
  now_ = target;
  if (now_ >= breakpoint_) reach_breakpoint();
}

void Cpu::wait() {
  const std::uint64_t taken_before = taken_;
  if (!std::exchange(resume_wait_, false)) take_interrupts();
  in_wait_ = true;
  while (taken_ == taken_before) {
    const Cycle due = scheduler_.next_due();
    if (breakpoint_ != kNever && breakpoint_ <= due) {
      if (breakpoint_ > now_) now_ = breakpoint_;
      reach_breakpoint();
      continue;  // the harness may have changed what is pending
    }
    if (due == kNever) {
      in_wait_ = false;
      throw SimError("cpu: WAIT with no event pending that could ever wake the processor");
    }
    if (due > now_) now_ = due;
    scheduler_.run_due(now_);
    in_wait_ = false;  // a handler taken here runs outside the wait
    take_interrupts();
    in_wait_ = taken_ == taken_before;
  }
  in_wait_ = false;
}

void Cpu::take_waiting() {
  // Until the level has nothing to take, and nothing changed since it was found so.
  do {
    const auto request = intc_.highest_above(ipl_);
    if (!request) {
      idle_version_ = intc_.wake_version();
      return;
    }
    dispatch(request.irq, request.vector, request.priority);
  } while (!nothing_to_take());
}

void Cpu::refuse(int irq, int vector, int priority) const {
  if (!intc_.multi_vector())
    throw SimError("cpu: interrupt request " + std::to_string(irq) +
                   " taken in single-vector mode, which the board does not model");
  const Vector &v = vectors_[static_cast<std::size_t>(vector)];
  if (!v.handler)
    throw SimError("cpu: interrupt vector " + std::to_string(vector) + " (request " +
                   std::to_string(irq) + ") taken but the firmware has no handler for it");
  throw SimError("cpu: vector " + std::to_string(vector) + " is declared at priority " +
                 std::to_string(v.priority) + " but IPC gives it " + std::to_string(priority));
}

void Cpu::dispatch(int irq, int vector, int priority) {
  // Read before the handler runs, which could otherwise have changed them for all the
  // compiler knows; each field on its own (a copy of the whole entry went through the stack,
  // and the priority's load of it waited for the copy).
  const Vector &v = vectors_[static_cast<std::size_t>(vector)];
  const Handler handler = v.handler;
  const int declared = v.priority;
  const Cycle cycles = v.cycles;
  if (!intc_.multi_vector() || !handler || declared != priority) [[unlikely]]
    refuse(irq, vector, priority);
  intc_.note_taken({irq, vector, priority});
  ++taken_;
  const int saved_ipl = ipl_;
  const Cycle outer_nested = nested_, taken_at = now_;
  nested_ = 0;
  ipl_ = priority;
  // The request taken was the highest above the old level, so none is above its own: nothing
  // is to take at the new level until the controller changes.
  idle_version_ = intc_.wake_version();
  advance(timing_.irq_entry + entry_jitter());
  const Cycle first = now_, nested_in_entry = nested_;
  handler();
  const Cycle own = now_ - first - (nested_ - nested_in_entry);
  if (cycles == 0)
    advance(timing_.irq_exit);
  else if (own < cycles)
    advance(cycles - own);  // the rest of what the chip's handler takes, ERET included
  ipl_ = saved_ipl;
  idle_version_ = kNothingKnown;  // what waits above the old level was not looked at
  nested_ = outer_nested + (now_ - taken_at);
}

void Cpu::set_breakpoint(Cycle at, std::function<void()> on_reach) {
  breakpoint_ = at;
  on_breakpoint_ = std::move(on_reach);
}

void Cpu::reach_breakpoint() {
  breakpoint_ = kNever;
  if (on_breakpoint_) on_breakpoint_();
}

template <typename Self, typename Archive>
void Cpu::state_fields(Self &self, Archive &a) {
  a.part("cpu");
  a.io(self.now_, self.ipl_, self.ie_, self.taken_, self.nested_, self.jitter_state_);
}

void Cpu::save_state(StateWriter &out) const { state_fields(*this, out); }

void Cpu::load_state(StateReader &in) {
  state_fields(*this, in);
  idle_version_ = kNothingKnown;  // what was known to be quiet before is not known now
}

}  // namespace sim
