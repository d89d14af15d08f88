/*
 * Keeps the start-up registers as plain words and throws on writes that the rest of the model
 * could not honour. OSCCON needs both SYSKEY keys first, and PinSelect asks SystemRegisters for
 * the IOLOCK bit before it takes a value. The two pin select values in turn decide whether SPI2
 * may transfer.
 */
#include "sim/periph/system_regs.h"
#include "sim/kernel/state_archive.h"

namespace sim {

bool SystemRegisters::has_register(std::uint32_t offset) const {
  return offset == 0x000 || offset == 0x200 || offset == 0x220 || offset == 0x230;
}

std::uint32_t SystemRegisters::read(std::uint32_t offset) {
  switch (offset) {
    case 0x000: return osccon_;
    case 0x200: return cfgcon_;
    case 0x220: return 0x04D00053u;  // DEVID of the PIC32MX250F128B
    default: return 0;               // SYSKEY reads as 0
  }
}

void SystemRegisters::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case 0x000: {
      if (unlock_step_ != 2)
        throw SimError("OSCCON written without the SYSKEY unlock sequence (the chip would ignore it)");
      constexpr std::uint32_t kClockFields = 0x3FFF0701u;  // FRCDIV, PLLODIV, PBDIV, PLLMULT, NOSC, OSWEN
      // Only a change inside the clock fields is refused: 0x00013330 over 0x00013320 differs in
      // bit 4 alone, the one sleep_on_wait reads, and is stored.
      if ((value ^ osccon_) & kClockFields)
        throw SimError("OSCCON write would change the clock, which the board's timing rests on");
      osccon_ = value;
      break;
    }
    case 0x200: cfgcon_ = value & 0x0000300Bu; break;
    case 0x220: throw SimError("DEVID is read-only");
    default:
      // The keys must follow each other: the first key restarts at step 1 from any state, and any
      // other value out of turn locks again.
      if (value == 0xAA996655u) unlock_step_ = 1;
      else if (value == 0x556699AAu && unlock_step_ == 1) unlock_step_ = 2;
      else unlock_step_ = 0;
      break;
  }
}

void PinSelect::write(std::uint32_t offset, std::uint32_t value) {
  if (sys_.io_locked()) throw SimError("peripheral pin select written while CFGCON.IOLOCK is set");
  (offset == kSdi2r ? sdi2r_ : rpb5r_) = value & 0xF;
}

template <typename Self, typename Archive>
void SystemRegisters::state_fields(Self &self, Archive &a) {
  a.part("system registers");
  a.io(self.osccon_, self.cfgcon_, self.unlock_step_);
}

void SystemRegisters::save_state(StateWriter &out) const { state_fields(*this, out); }

void SystemRegisters::load_state(StateReader &in) {
  state_fields(*this, in);
}

// Save and load list the fields separately here and in PinSelect, so both must keep the same
// order.
void BusMatrix::save_state(StateWriter &out) const {
  out.part("bus matrix");
  out.io(bmxcon_);
}

void BusMatrix::load_state(StateReader &in) {
  in.part("bus matrix");
  in.io(bmxcon_);
}

void PinSelect::save_state(StateWriter &out) const {
  out.part("pin select");
  out.io(sdi2r_, rpb5r_);
}

void PinSelect::load_state(StateReader &in) {
  in.part("pin select");
  in.io(sdi2r_, rpb5r_);
}

}  // namespace sim
