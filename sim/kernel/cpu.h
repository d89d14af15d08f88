// The processor as the firmware sees it on the host: one cycle clock, the interrupt priority
// level, and the rules by which foreground code and handlers spend time.
//
// - Firmware code runs natively in zero simulated time between the points where it meets the
//   board: an SFR access costs a few cycles, `advance(n)` spends n cycles (handlers with
//   timing use it as their cycle cursor), `wait()` is the WAIT instruction.
// - At each of those points the events that fell due run in order, and interrupts are taken
//   as the chip would take them: enabled, flagged, and above the current priority level.
//   A higher-priority interrupt that falls due while a handler spends cycles is entered at its
//   due time (plus the entry latency), and the interrupted code's later cycles shift by the
//   nested handler's length.
// - A handler runs to completion when it is entered; the processor is busy until its cursor's
//   end, so the foreground and handlers of equal or lower priority wait for it. A handler
//   attached with its cycles (what it takes on the chip) keeps the processor busy at least
//   that long, not counting the handlers that nest in it: its native code spends only the
//   cycles of its SFR accesses.
// - Nothing here reads the wall clock: the same inputs give the same run, bit for bit.
#pragma once
#include <array>
#include <functional>

#include "sim/kernel/bus.h"
#include "sim/kernel/interrupt_controller.h"
#include "sim/kernel/scheduler.h"

namespace sim {

class Cpu {
 public:
  struct Timing {
    Cycle sfr_access = 2;      // one load or store on the peripheral bus
    Cycle irq_entry = 5;       // request to the vector's first instruction, as the chip core's
    Cycle irq_entry_jitter = 4;// extra 0..n cycles: the instruction the request lands on
    Cycle irq_exit = 10;       // epilogue and ERET of a handler attached without its cycles
  };
  using Handler = void (*)();

  Cpu(Scheduler &scheduler, Bus &bus, InterruptController &intc);
  Cpu(Scheduler &scheduler, Bus &bus, InterruptController &intc, Timing timing);

  // Installs the handler of a vector and the priority its prologue raises the level to.
  // `cycles`: what the handler takes on the chip from its vector to the instruction after its
  // ERET, nested handlers not counted; the processor stays busy that long at least. 0: its
  // own cycles and then `irq_exit`.
  void attach_handler(int vector, Handler handler, int priority, Cycle cycles = 0);

  Cycle now() const { return now_; }
  int ipl() const { return ipl_; }
  bool interrupts_enabled() const { return ie_; }
  std::uint64_t interrupts_taken() const { return taken_; }

  // --- what the firmware does
  std::uint32_t sfr_read(std::uint32_t addr) {
    advance(timing_.sfr_access);
    return bus_.read(addr);
  }
  void sfr_write(std::uint32_t addr, std::uint32_t value) {
    advance(timing_.sfr_access);
    bus_.write(addr, value);
    take_interrupts();  // a write may unmask a pending request or lower its competition
  }
  void advance(Cycle cycles) {
    // The common case, inline: no event falls due, no request is waiting, no breakpoint.
    const Cycle target = now_ + cycles;
    if (target < scheduler_.next_due() && target < breakpoint_ && nothing_to_take()) {
      now_ = target;
      return;
    }
    advance_through_events(cycles);
  }
  void wait();
  void enable_interrupts();
  // Whether the firmware is in wait() (a breakpoint reached there stops it between events).
  bool waiting() const { return in_wait_; }

  // --- what the harness does
  // The instruction-level core that runs a chip image owns the clock instead of this model:
  // it sets it before every SFR access and event, so peripherals read the cycle it reached.
  void set_now(Cycle now) { now_ = now; }
  // `on_reach` is called (on the firmware's side) at the first point where the clock is at
  // or past `at`; it may block, change the board, set a new breakpoint, or throw to stop.
  void set_breakpoint(Cycle at, std::function<void()> on_reach);
  // The firmware of a machine restored from a snapshot taken while it waited enters wait()
  // afresh: that call goes on as the wait in progress would have (it takes no request first).
  void resume_in_wait() { resume_wait_ = true; }

  // Snapshots: the clock, the level and the jitter's sequence (not the harness's breakpoint) into an archive and back (sim/kernel/state_archive.h).
  void save_state(StateWriter &out) const;
  void load_state(StateReader &in);

 private:
  template <typename Self, typename Archive>
  static void state_fields(Self &self, Archive &a);

  void advance_through_events(Cycle cycles);
  bool nothing_to_take() const { return !ie_ || idle_version_ == intc_.wake_version(); }
  // Takes every request above the level, highest first; inline, what most calls find:
  // nothing has changed since the level had none.
  void take_interrupts() {
    if (!nothing_to_take()) take_waiting();
  }
  void take_waiting();
  // The request's parts apart, in registers: a request built in registers and passed whole
  // went through memory and stalled the loads of it.
  void dispatch(int irq, int vector, int priority);
  [[noreturn]] void refuse(int irq, int vector, int priority) const;  // why a request cannot be taken
  void reach_breakpoint();
  Cycle entry_jitter() {
    jitter_state_ = jitter_state_ * 1664525u + 1013904223u;  // fixed sequence: runs repeat exactly
    return jitter_of_[jitter_state_ >> 24];
  }

  Scheduler &scheduler_;
  Bus &bus_;
  InterruptController &intc_;
  Timing timing_;
  struct Vector {
    Handler handler = nullptr;
    int priority = 0;
    Cycle cycles = 0;
  };
  std::array<Vector, 64> vectors_{};
  Cycle now_ = 0;
  int ipl_ = 0;
  bool ie_ = false;
  std::uint64_t taken_ = 0;
  Cycle nested_ = 0;  // cycles of the handlers nested in the one running, entry to exit
  // The controller's wake_version() when nothing was to take at the level now running;
  // kNothingKnown once the level changes.
  static constexpr std::uint64_t kNothingKnown = ~std::uint64_t{0};
  std::uint64_t idle_version_ = kNothingKnown;
  std::uint32_t jitter_state_ = 0x2545F491u;
  std::array<std::uint8_t, 256> jitter_of_{};  // the jitter of each top byte of the state: no division
  Cycle breakpoint_ = kNever;
  std::function<void()> on_breakpoint_;
  bool in_wait_ = false, resume_wait_ = false;
};

}  // namespace sim
