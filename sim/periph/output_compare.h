// An output-compare unit (OC1..OC5) as the video generator uses it: OCxCON, OCxR, OCxRS.
// Writing OCxCON with ON set and OCM = 001 (single compare, output driven high on the match)
// arms one match on the Timer 2 (OCTSEL = 0) or Timer 3 time base: at the first cycle the
// timer's count becomes OCxR the unit raises its interrupt request and is spent until OCxCON
// is written again. While the time base is stopped the match waits; when it restarts (or
// TMR2/PR2 are written) the match follows the new count. No output pin is routed (the generator uses only the interrupt).
// Not modelled (SimError): the other OCM modes, 32-bit compare, Timer 3 (not on this board).
#pragma once
#include "sim/periph/timer.h"

namespace sim {

class OutputCompare : public Peripheral, public EventOwner {
 public:
  OutputCompare(int number, Scheduler &scheduler, const Cpu &cpu, InterruptController &intc, int irq,
                Timer &timer2);

  std::uint32_t base() const { return 0x1F803000u + 0x200u * static_cast<std::uint32_t>(number_ - 1); }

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

  void arm();
  [[noreturn]] void refuse() const;  // why OCxCON asks for what is not modelled
  void schedule_match();  // the armed match on the time base as it now counts

  int number_;
  std::string name_;
  Scheduler &scheduler_;
  const Cpu &cpu_;
  InterruptController &intc_;
  int irq_;
  const Timer &timer2_;
  std::uint32_t con_ = 0, r_ = 0, rs_ = 0;
  bool armed_ = false;  // a match is due: armed by OCxCON, spent by the match
};

}  // namespace sim
