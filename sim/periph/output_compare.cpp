/*
 * Turns a write of OCxCON into at most one scheduled interrupt, at the cycle Timer 2's count
 * reaches r_. arm() checks the request, schedule_match() asks the timer for the cycle, and
 * on_event() raises the interrupt and disarms. OCxR has to be set before OCxCON, since writing it
 * alone reschedules nothing.
 */
#include "sim/periph/output_compare.h"
#include "sim/kernel/state_archive.h"

namespace sim {

OutputCompare::OutputCompare(int number, Scheduler &scheduler, const Cpu &cpu, InterruptController &intc,
                             int irq, Timer &timer2)
    : number_(number), name_("output compare " + std::to_string(number)), scheduler_(scheduler),
      cpu_(cpu), intc_(intc), irq_(irq), timer2_(timer2) {
  scheduler_.add(*this);
  timer2.on_restart([this] { schedule_match(); });
}

void OutputCompare::arm() {
  // Armed: ON and a mode; the one modelled is single compare (001) on Timer 2, 16 bits.
  const bool arming = (con_ & 0x8000u) && (con_ & 7u) != 0;
  // Cleared first, so that a throw from refuse() leaves the unit disarmed.
  armed_ = false;
  // 0x8001 passes the mask and 0x8009 (Timer 3) does not. With a period of 999, r_ = 999 is
  // accepted and 1000 refused; a stopped timer skips that test.
  if (arming && ((con_ & 0x2Fu) != 1u || (timer2_.running() && r_ > timer2_.period()))) [[unlikely]]
    refuse();
  armed_ = arming;
  schedule_match();
}

void OutputCompare::refuse() const {
  if ((con_ & 7u) != 1u)
    throw SimError(name_ + ": compare mode " + std::to_string(con_ & 7u) + " is not modelled (only single compare, 001)");
  if (con_ & (1u << 5)) throw SimError(name_ + ": 32-bit compare is not modelled");
  if (con_ & (1u << 3)) throw SimError(name_ + ": the Timer 3 time base is not on this board");
  throw SimError(name_ + " armed with OC" + std::to_string(number_) + "R = " + std::to_string(r_) +
                 ", which Timer 2 never reaches");
}

// The search starts one cycle ahead, so a count equal to r_ right now is no match.
void OutputCompare::schedule_match() {
  // A stopped time base holds the match back until it counts again; a unit not armed has none.
  scheduler_.schedule(*this, armed_ ? timer2_.next_cycle_with_count(r_, cpu_.now() + 1) : kNever);
}

void OutputCompare::on_event(Cycle) {
  // con_ keeps its ON and mode bits; this flag alone makes a later timer restart schedule kNever.
  armed_ = false;
  intc_.raise(irq_);
}

std::uint32_t OutputCompare::read(std::uint32_t offset) {
  switch (offset) {
    case 0x00: return con_;
    case 0x10: return r_;
    default: return rs_;
  }
}

void OutputCompare::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case 0x00:
      con_ = value & 0xA03Fu;
      arm();
      break;
    case 0x10: r_ = value & 0xFFFF; break;
    default: rs_ = value & 0xFFFF; break;
  }
}

// One field list serves saving (Self const) and loading, so both use the same order.
template <typename Self, typename Archive>
void OutputCompare::state_fields(Self &self, Archive &a) {
  a.part(self.name_);
  a.io(self.con_, self.r_, self.rs_, self.armed_);
}

void OutputCompare::save_state(StateWriter &out) const { state_fields(*this, out); }

void OutputCompare::load_state(StateReader &in) {
  state_fields(*this, in);
}

}  // namespace sim
