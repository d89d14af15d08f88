// A 16-bit type B timer (Timer 2..5): TxCON, TMRx, PRx. It counts peripheral-bus clocks
// through the prescaler, from 0 up to PRx, and at the clock that resets it to 0 it raises
// its interrupt request. The count is derived from the cycle clock when read, never ticked.
// Not modelled (SimError when set): 32-bit pairing (T32), the external clock (TCS), gating.
#pragma once
#include <functional>
#include <vector>

#include "sim/kernel/cpu.h"
#include "sim/kernel/scheduler.h"

namespace sim {

class Timer : public Peripheral, public EventOwner {
 public:
  Timer(int number, Scheduler &scheduler, const Cpu &cpu, InterruptController &intc, int irq);

  std::uint32_t base() const { return 0x1F800600u + 0x200u * static_cast<std::uint32_t>(number_ - 1); }
  bool running() const { return con_ & 0x8000u; }
  std::uint32_t period() const { return pr_; }
  std::uint32_t count_at(Cycle t) const {
    // Most reads: no prescaler, within the period that began at base_cycle_ (inline, as the
    // video handlers read TMR2 on every interrupt).
    if (plain_count_at(t)) return base_count_ + static_cast<std::uint32_t>(t - base_cycle_);
    return count_at_otherwise(t);
  }
  // The first cycle at or after `from` at which the count becomes `value`; kNever if it
  // never does (timer off, value beyond the period).
  Cycle next_cycle_with_count(std::uint32_t value, Cycle from) const {
    if (value <= pr_ && plain_count_at(from)) {
      const std::uint32_t count = base_count_ + static_cast<std::uint32_t>(from - base_cycle_);
      return from + (value >= count ? value - count : pr_ - count + 1 + value);
    }
    return next_cycle_with_count_otherwise(value, from);
  }
  // Called whenever the count starts afresh (the timer switched on or off, TMRx or PRx or
  // the prescaler written): what was computed from the old count no longer holds.
  void on_restart(std::function<void()> callback) { on_restart_.push_back(std::move(callback)); }

  std::string_view name() const override { return name_; }
  bool has_register(std::uint32_t offset) const override { return offset <= 0x20; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void on_event(Cycle now) override;

  // Snapshots: the model's state into an archive and back (sim/kernel/state_archive.h).
  void save_state(StateWriter &out) const;
  void load_state(StateReader &in);

 private:
  template <typename Self, typename Archive>
  static void state_fields(Self &self, Archive &a);

  // Running without a prescaler, and `t` within the period from base_cycle_ to the next reset.
  bool plain_count_at(Cycle t) const {
    return (con_ & 0x8070u) == 0x8000u && t >= base_cycle_ && base_count_ <= pr_ && t - base_cycle_ <= pr_ - base_count_;
  }
  std::uint32_t count_at_otherwise(Cycle t) const;
  Cycle next_cycle_with_count_otherwise(std::uint32_t value, Cycle from) const;
  unsigned prescale_shift() const;
  Cycle ticks_to_reset() const;  // from base_count_ to the next reset to 0
  void rebase(std::uint32_t count);  // count from now on starts at `count`
  void schedule_period();

  int number_;
  std::string name_;
  Scheduler &scheduler_;
  const Cpu &cpu_;
  InterruptController &intc_;
  int irq_;
  std::uint32_t con_ = 0, pr_ = 0xFFFF;
  std::uint32_t base_count_ = 0;  // count at base_cycle_
  Cycle base_cycle_ = 0;          // a prescaler boundary
  Cycle next_reset_ = kNever;     // the cycle of the next period interrupt
  std::vector<std::function<void()>> on_restart_;
};

}  // namespace sim
