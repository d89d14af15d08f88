/*
 * Moves bytes between the firmware's buffer register and one attached device, with one scheduled
 * event per byte. A buffer write starts a transfer if none is running, or else parks the byte in
 * tx_; start books the end of the byte, and on_event then exchanges it, fills rx_ and starts the
 * parked one. The flags shifting_, tx_full_, rx_full_ and overflow_ hold the progress, and reads
 * of the status register are looked up from them. SPI2 must be on and routed by the pin select
 * before a byte can start.
 */
#include "sim/periph/spi.h"

#include <array>
#include "sim/kernel/state_archive.h"

namespace sim {

namespace {
constexpr std::uint32_t kOn = 1u << 15, kMasterEnable = 1u << 5, kClockEdge = 1u << 8, kClockPolarity = 1u << 6;
constexpr std::uint32_t kStatRxFull = 1u << 0, kStatTxFull = 1u << 1, kStatTxEmpty = 1u << 3,
                        kStatRxEmpty = 1u << 5, kStatOverflow = 1u << 6, kStatShiftEmpty = 1u << 7,
                        kStatBusy = 1u << 11;
// SPI2STAT for each combination of receive full, transmit full, overflow and shifting (bits
// 0..3 of the index): a firmware that waits for a byte reads it thousands of times a byte.
constexpr auto kStatus = [] {
  std::array<std::uint32_t, 16> s{};
  for (unsigned i = 0; i < 16; i++) {
    const bool rx_full = i & 1, tx_full = i & 2, overflow = i & 4, shifting = i & 8;
    // Index 9, a received byte waiting while another shifts, gives receive full, transmit empty
    // and busy: 0x809. Index 0, all idle, gives 0x0A8.
    s[i] = (rx_full ? kStatRxFull : kStatRxEmpty) | (tx_full ? kStatTxFull : kStatTxEmpty) |
           (overflow ? kStatOverflow : 0) | (shifting ? 0 : kStatShiftEmpty) | (shifting || tx_full ? kStatBusy : 0);
  }
  return s;
}();

struct Unmodelled {
  std::uint32_t bit;
  const char *what;
};
constexpr Unmodelled kUnmodelled[] = {
    {1u << 31, "framed mode (FRMEN)"}, {1u << 28, "slave select pulses (MSSEN)"},
    {1u << 23, "REFCLK as clock source (MCLKSEL)"}, {1u << 17, "frame sync edge (SPIFE)"},
    {1u << 16, "enhanced buffers (ENHBUF)"}, {1u << 12, "disabled SDO (DISSDO)"},
    {1u << 11, "32-bit words (MODE32)"}, {1u << 10, "16-bit words (MODE16)"},
    {1u << 7, "slave select input (SSEN)"}, {1u << 4, "disabled SDI (DISSDI)"},
};
}  // namespace

Spi::Spi(Scheduler &scheduler, const Cpu &cpu, const PinSelect &pps, Port &data_in, int data_in_pin)
    : scheduler_(scheduler), cpu_(cpu), pps_(pps), data_in_(data_in), data_in_pin_(data_in_pin) {
  scheduler_.add(*this);
}

std::uint32_t Spi::read(std::uint32_t offset) {
  switch (offset) {
    case 0x00: return con_;
    case 0x10:
      // The order of these bits must match the index that kStatus was built with.
      return kStatus[rx_full_ | tx_full_ << 1 | overflow_ << 2 | shifting_ << 3];
    // Reading frees the buffer but keeps rx_, so a second read returns the same byte; overflow_ is
    // left set.
    case 0x20: rx_full_ = false; return rx_;
    case 0x30: return brg_;
    default: return 0;
  }
}

void Spi::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case 0x00: write_con(value); break;
    // A write can only clear the overflow: writing 1 keeps the flag as it was.
    case 0x10: overflow_ = overflow_ && (value & kStatOverflow); break;  // the other bits are status
    case 0x20:
      if (!on()) throw SimError("SPI2: SPI2BUF written while SPI2 is off");
      // Of three writes in quick succession the first shifts, the second waits in tx_ and the
      // third throws.
      if (!shifting_) start(static_cast<std::uint8_t>(value));
      else if (tx_full_) throw SimError("SPI2: SPI2BUF written while both transmit buffers are full");
      else {
        tx_ = static_cast<std::uint8_t>(value);
        tx_full_ = true;
      }
      break;
    case 0x30:
      // The end of the running byte is already scheduled from the old divider.
      if (shifting_) throw SimError("SPI2: SPI2BRG changed during a transfer");
      brg_ = value & 0x1FFFu;
      break;
    case 0x40:
      if (value != 0)
        throw SimError("SPI2: SPI2CON2 = " + hex32(value) +
                       ": audio mode and the error and overflow controls are not modelled");
      break;
    default: throw SimError("SPI2: register at offset " + hex32(offset) + " is not modelled");
  }
}

void Spi::write_con(std::uint32_t value) {
  // The mode is checked only when ON is set, and before con_ is replaced, so a refused value
  // leaves the register as it was.
  if (value & kOn) {
    for (const Unmodelled &u : kUnmodelled)
      if (value & u.bit) throw SimError(std::string("SPI2: ") + u.what + " is not modelled");
    if (!(value & kMasterEnable)) throw SimError("SPI2: slave mode is not modelled");
    if ((value & kClockPolarity) || !(value & kClockEdge))
      throw SimError("SPI2: only clock mode 0 (CKP = 0, CKE = 1) is modelled, SPI2CON = " + hex32(value));
  }
  const bool was_on = on();
  con_ = value;
  if (was_on && !on()) stop();
}

void Spi::start(std::uint8_t byte) {
  if (!pps_.spi2_routed())
    throw SimError("SPI2: transfer while the pin select does not route SPI2 to the card (needs SDI2R = 2, RPB5R = 4)");
  shift_ = byte;
  shifting_ = true;
  scheduler_.schedule(*this, cpu_.now() + byte_cycles());
}

void Spi::stop() {
  // The unread received byte and the overflow go too; cancelling keeps on_event from finishing a
  // byte that was dropped.
  shifting_ = tx_full_ = rx_full_ = overflow_ = false;
  scheduler_.cancel(*this);
}

void Spi::on_event(Cycle now) {
  // Offset 0x10 is TRIS, where 1 means input. Reading PORT instead would relatch the port's levels
  // and clear its CNSTAT.
  if (data_in_.read(0x10) >> data_in_pin_ & 1u) {
    if (!device_) throw SimError("SPI2: transfer with no device on the bus");
    const std::uint8_t in = device_->exchange(shift_, now);
    // The exchange has already happened, so the device has seen the byte sent even when its answer
    // is dropped; rx_ keeps the older, unread byte.
    if (rx_full_) overflow_ = true;  // the new byte is lost
    else {
      rx_ = in;
      rx_full_ = true;
    }
  } else {
    throw SimError("SPI2: SDI2's pin " + std::to_string(data_in_pin_) + " of " + std::string(data_in_.name()) +
                   " is an output, so the card's data out would fight it");
  }
  shifting_ = false;
  // tx_full_ is cleared before start, so the firmware can queue another byte as soon as the parked
  // one begins to shift.
  if (tx_full_) {
    tx_full_ = false;
    start(tx_);
  }
}

template <typename Self, typename Archive>
void Spi::state_fields(Self &self, Archive &a) {
  a.part("SPI2");
  a.io(self.con_, self.brg_, self.shifting_, self.tx_full_, self.rx_full_, self.overflow_, self.shift_, self.tx_, self.rx_);
}

void Spi::save_state(StateWriter &out) const { state_fields(*this, out); }

void Spi::load_state(StateReader &in) {
  state_fields(*this, in);
}

}  // namespace sim
