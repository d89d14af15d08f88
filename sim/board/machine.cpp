/*
 * Runs the firmware's entry against the board and passes control between it and the harness at
 * processor breakpoints. With two sides, a breakpoint parks the firmware until the next run;
 * inline, the harness's step runs inside the breakpoint callback. If core_ is set, that core is
 * run directly and no turns are taken.
 */
#include "sim/board/machine.h"

#include <atomic>
#include <exception>

#include "platform/host/binding.h"
#include "sim/m4k/m4k_core.h"
#include "sim/m4k/run_watcher.h"

namespace sim {

namespace {
std::atomic<bool> powered_on{false};  // firmware globals exist once per process
}

Machine::Machine(const BoardConfig &config, Entry entry, Turns::Kind turns) : board_(config), entry_(entry), inline_(turns == Turns::Kind::Inline) {
  // Nothing clears this flag, so a second machine is refused even after the first is destroyed.
  if (powered_on.exchange(true))
    throw SimError("a process powers on one machine only: the firmware's globals exist once");
  for (std::size_t i = 0; i < host_vector_count; ++i)
    if (host_vectors[i].handler)
      board_.cpu.attach_handler(host_vectors[i].vector, host_vectors[i].handler, host_vectors[i].priority,
                                host_handler_cycles(host_vectors[i].vector));
  platform_host_bind(&board_);
  turns_ = Turns::make(turns, [this] { firmware_side(); });
}

// Resuming with stopping_ set makes the parked callback throw Stop, which unwinds the firmware's
// frames up to firmware_side. The board is unbound only after that.
Machine::~Machine() {
  if (core_) return;
  stopping_ = true;
  if (started_ && !finished_) turns_->to_firmware();  // its breakpoint throws Stop
  turns_.reset();
  platform_host_bind(nullptr);
}

void Machine::firmware_side() {
  try {
    entry_();
  } catch (const Stop &) {
    stopped_ = true;
  } catch (const std::exception &e) {
    error_ = e.what();
  }
  finished_ = true;
}

void Machine::run_cycles(Cycle cycles) {
  if (core_) {
    const Cycle target = now() + cycles;
    if (!watcher_) {
      core_->run_until(target);
      return;
    }
    while (now() < target) watcher_->after_slice(core_->run_until(std::min(target, now() + watcher_->slice())));
    return;
  }
  if (inline_) throw SimError("machine: an inline machine runs from stop to stop only (run_stops)");
  // Time no longer advances once the firmware has ended; a stored error is thrown again on each
  // call.
  if (finished_) {
    if (!error_.empty()) throw SimError(error_);
    return;
  }
  // The callback runs on the firmware's side, so to_harness returns there only at the next
  // to_firmware, which is when stopping_ is tested.
  board_.cpu.set_breakpoint(now() + cycles, [this] {
    turns_->to_harness();
    if (stopping_) throw Stop{};
  });
  started_ = true;
  turns_->to_firmware();
  if (finished_ && !error_.empty()) throw SimError(error_);
}

void Machine::run_stops(const std::function<Cycle()> &step) {
  if (!inline_ || core_) {
    // At cycle 500, a stop at 700 runs 200 cycles and one at 450 runs 0.
    for (Cycle at = step(); at != kNever; at = step()) run_cycles(at > now() ? at - now() : 0);
    return;
  }
  if (started_) throw SimError("machine: an inline machine runs once (its firmware ends with the run)");
  const Cycle first = step();
  if (first == kNever) return;
  // Each stop is a breakpoint whose callback does the harness's work and sets the next; the
  // last one unwinds the firmware. A fault of the harness's work comes out here as itself.
  std::exception_ptr harness_fault;
  std::function<void()> at_stop = [&] {
    Cycle next = kNever;
    try {
      next = step();
    } catch (...) {
      // Kept aside because firmware_side would otherwise catch it and reduce it to error text.
      harness_fault = std::current_exception();
    }
    if (next == kNever) throw Stop{};
    board_.cpu.set_breakpoint(next, at_stop);  // replaces this callback: nothing of it is used after
  };
  board_.cpu.set_breakpoint(first, at_stop);
  started_ = true;
  turns_->to_firmware();
  if (harness_fault) std::rethrow_exception(harness_fault);
  if (!error_.empty()) throw SimError(error_);
}

// The condition is tested only between slices of at most kLineCycles, so it may be noticed late.
// Testing finished_ prevents an endless loop once time stands still.
bool Machine::run_until(const std::function<bool()> &done, Cycle limit) {
  const Cycle end = now() + limit;
  while (!done()) {
    if (now() >= end || finished_) return false;
    run_cycles(std::min(kLineCycles, end - now()));
  }
  return true;
}

}  // namespace sim
