// SPI2 of the PIC32MX250F128B as the SD card driver uses it: SPI2CON, SPI2STAT, SPI2BUF,
// SPI2BRG, SPI2CON2 at their data-sheet offsets.
//
// Modelled: master mode, 8-bit transfers, clock mode 0 (CKP 0, CKE 1; SMP is accepted and
// has no effect here), the standard buffer (one byte in the shift register, one waiting in
// the transmit buffer, one received byte). A transfer takes 8 x 2 x (BRG + 1) peripheral
// clocks (BRG: 13 bits); at its end the device on the bus gets the byte sent and returns the
// byte received. SPI2STAT shows SPIRBF, SPITBF, SPITBE, SPIRBE, SRMT, SPIBUSY and SPIROV
// (set when a byte arrives while the last one is unread; cleared by writing 0). Turning ON
// off drops what is in flight.
//
// Not modelled (SimError when set): slave mode, framed mode, 16- and 32-bit words, the
// enhanced buffers, other clock modes, REFCLK as clock source, DISSDO/DISSDI, SPI2CON2's
// audio mode and error controls. The interrupt flags are never raised (the driver polls).
// A transfer fails loudly when the pin select does not route SPI2 to the card's pins, when
// the data-in pin is an output, or when SPI2BUF is written with both buffers full.
#pragma once
#include <functional>

#include "sim/kernel/cpu.h"
#include "sim/periph/port.h"
#include "sim/periph/system_regs.h"

namespace sim {

// Whatever sits on the SPI lines: it sees each byte the master sends and answers with one.
class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  virtual std::uint8_t exchange(std::uint8_t mosi, Cycle now) = 0;
};

class Spi : public Peripheral, public EventOwner {
 public:
  static constexpr std::uint32_t kBase = 0x1F805A00, kSize = 0x50;
  // `data_in` and `data_in_pin`: the pin the pin select gives SDI2 (RA4 on this board).
  Spi(Scheduler &scheduler, const Cpu &cpu, const PinSelect &pps, Port &data_in, int data_in_pin);

  void connect(SpiDevice &device) { device_ = &device; }
  // Cycles one byte takes at the current clock setting.
  Cycle byte_cycles() const { return 16 * (static_cast<Cycle>(brg_) + 1); }

  std::string_view name() const override { return "SPI2"; }
  bool has_register(std::uint32_t offset) const override { return offset <= 0x40; }
  bool has_set_clr_inv(std::uint32_t offset) const override { return offset != 0x20; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void on_event(Cycle now) override;

  // Snapshots: the model's state into an archive and back (sim/kernel/state_archive.h).
  void save_state(StateWriter &out) const;
  void load_state(StateReader &in);

 private:
  template <typename Self, typename Archive>
  static void state_fields(Self &self, Archive &a);

  bool on() const { return con_ & (1u << 15); }
  void write_con(std::uint32_t value);
  void start(std::uint8_t byte);
  void stop();

  Scheduler &scheduler_;
  const Cpu &cpu_;
  const PinSelect &pps_;
  Port &data_in_;
  int data_in_pin_;
  SpiDevice *device_ = nullptr;
  std::uint32_t con_ = 0, brg_ = 0;
  bool shifting_ = false, tx_full_ = false, rx_full_ = false, overflow_ = false;
  std::uint8_t shift_ = 0, tx_ = 0, rx_ = 0;
};

}  // namespace sim
