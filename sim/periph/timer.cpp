#include "sim/periph/timer.h"
#include "sim/kernel/state_archive.h"

namespace sim {

namespace {
// The prescaler's ratios 1, 2, 4, 8, 16, 32, 64 and 256 as shifts: a division by one was a
// 64-bit division on every read of the count.
constexpr unsigned kPrescaleShift[8] = {0, 1, 2, 3, 4, 5, 6, 8};
}

Timer::Timer(int number, Scheduler &scheduler, const Cpu &cpu, InterruptController &intc, int irq)
    : number_(number), name_("timer " + std::to_string(number)), scheduler_(scheduler), cpu_(cpu),
      intc_(intc), irq_(irq) {
  scheduler_.add(*this);
}

unsigned Timer::prescale_shift() const { return kPrescaleShift[(con_ >> 4) & 7]; }

Cycle Timer::ticks_to_reset() const {
  // Past the period the count runs up to 0xFFFF and wraps first.
  return base_count_ <= pr_ ? pr_ - base_count_ + 1 : 0x10000 - base_count_ + pr_ + 1;
}

std::uint32_t Timer::count_at_otherwise(Cycle t) const {
  if (!running() || t < base_cycle_) return base_count_;
  const Cycle ticks = (t - base_cycle_) >> prescale_shift();
  const Cycle to_first_reset = ticks_to_reset();
  if (ticks < to_first_reset) return static_cast<std::uint32_t>((base_count_ + ticks) & 0xFFFF);
  return static_cast<std::uint32_t>((ticks - to_first_reset) % (pr_ + 1));
}

Cycle Timer::next_cycle_with_count_otherwise(std::uint32_t value, Cycle from) const {
  if (!running() || value > pr_) return kNever;
  // The count changes only at prescaler boundaries; take the first one at or after `from`.
  const unsigned shift = prescale_shift();
  const Cycle p = Cycle{1} << shift;
  const Cycle start = from <= base_cycle_ ? base_cycle_ : base_cycle_ + ((from - base_cycle_ + p - 1) >> shift << shift);
  const std::uint32_t c = count_at(start);
  Cycle ticks;
  if (c > pr_) ticks = 0x10000 - c + value;  // runs up to 0xFFFF and wraps first
  else if (value >= c) ticks = value - c;
  else ticks = pr_ - c + 1 + value;
  return start + ticks * p;
}

void Timer::rebase(std::uint32_t count) {
  base_cycle_ = cpu_.now();
  base_count_ = count & 0xFFFF;
  schedule_period();
  for (const auto &callback : on_restart_) callback();
}

void Timer::schedule_period() {
  if (!running()) {
    scheduler_.cancel(*this);
    return;
  }
  next_reset_ = base_cycle_ + (ticks_to_reset() << prescale_shift());
  scheduler_.schedule(*this, next_reset_);
}

void Timer::on_event(Cycle now) {
  // The count has just wrapped to 0: the period interrupt.
  (void)now;
  base_cycle_ = next_reset_;
  base_count_ = 0;
  intc_.raise(irq_);
  schedule_period();
}

std::uint32_t Timer::read(std::uint32_t offset) {
  switch (offset) {
    case 0x00: return con_;
    case 0x10: return count_at(cpu_.now());
    default: return pr_;
  }
}

void Timer::write(std::uint32_t offset, std::uint32_t value) {
  const std::uint32_t count = count_at(cpu_.now());
  switch (offset) {
    case 0x00:
      if (value & (1u << 3)) throw SimError(name_ + ": 32-bit mode (T32) is not modelled");
      if (value & (1u << 1)) throw SimError(name_ + ": the external clock (TCS) is not modelled");
      if (value & (1u << 7)) throw SimError(name_ + ": gated mode (TGATE) is not modelled");
      con_ = value & 0xA0F2u;
      rebase(count);
      break;
    case 0x10: rebase(value); break;
    default:
      pr_ = value & 0xFFFF;
      rebase(count);
      break;
  }
}

template <typename Self, typename Archive>
void Timer::state_fields(Self &self, Archive &a) {
  a.part(self.name_);
  a.io(self.con_, self.pr_, self.base_count_, self.base_cycle_, self.next_reset_);
}

void Timer::save_state(StateWriter &out) const { state_fields(*this, out); }

void Timer::load_state(StateReader &in) {
  state_fields(*this, in);
}

}  // namespace sim
