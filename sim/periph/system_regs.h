// The system registers that start-up and the video initialisation write, accepted and
// checked: OSCCON (only with the SYSKEY unlock sequence before it, as on the chip), CFGCON,
// SYSKEY, BMXCON, and the peripheral pin select registers SDI2R and RPB5R (only while
// CFGCON.IOLOCK is clear). The oscillator itself is fixed by the configuration words: a
// write that would change the clock source or the dividers is a SimError, since the board's
// timing rests on the 57.272727 MHz clock.
#pragma once
#include "sim/kernel/bus.h"

namespace sim {

class SystemRegisters : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x1F80F000, kSize = 0x240;
  std::string_view name() const override { return "oscillator and configuration registers"; }
  bool has_register(std::uint32_t offset) const override;
  bool has_set_clr_inv(std::uint32_t offset) const override { return offset == 0x000 || offset == 0x230; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  bool sleep_on_wait() const { return osccon_ & (1u << 4); }
  bool io_locked() const { return cfgcon_ & (1u << 13); }

  // Snapshots: the model's state into an archive and back (sim/kernel/state_archive.h).
  void save_state(StateWriter &out) const;
  void load_state(StateReader &in);

 private:
  template <typename Self, typename Archive>
  static void state_fields(Self &self, Archive &a);

  // COSC = NOSC = 3 (primary oscillator with PLL), PLLMULT = x16 (1), SLOCK.
  std::uint32_t osccon_ = 0x00013320u;
  std::uint32_t cfgcon_ = 0;
  int unlock_step_ = 0;  // 0 locked, 1 first key written, 2 unlocked
};

class BusMatrix : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x1F882000, kSize = 0x80;
  std::string_view name() const override { return "bus matrix"; }
  bool has_register(std::uint32_t offset) const override { return offset == 0; }
  std::uint32_t read(std::uint32_t) override { return bmxcon_; }
  void write(std::uint32_t, std::uint32_t value) override { bmxcon_ = value & 0x041F0047u; }
  bool ram_wait_state() const { return bmxcon_ & (1u << 6); }

  // Snapshots: the model's state into an archive and back (sim/kernel/state_archive.h).
  void save_state(StateWriter &out) const;
  void load_state(StateReader &in);

 private:
  std::uint32_t bmxcon_ = 0x00000041u;  // BMXWSDRM set after reset
};

class PinSelect : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x1F80FA00, kSize = 0x200;
  static constexpr std::uint32_t kSdi2r = 0x090, kRpb5r = 0x140;
  explicit PinSelect(const SystemRegisters &sys) : sys_(sys) {}
  std::string_view name() const override { return "peripheral pin select"; }
  bool has_register(std::uint32_t offset) const override { return offset == kSdi2r || offset == kRpb5r; }
  bool has_set_clr_inv(std::uint32_t) const override { return false; }
  std::uint32_t read(std::uint32_t offset) override { return offset == kSdi2r ? sdi2r_ : rpb5r_; }
  void write(std::uint32_t offset, std::uint32_t value) override;

  // SPI2 reaches the card only when SDI2 comes from RPA4 (2) and SDO2 goes out on RPB5 (4).
  bool spi2_routed() const { return sdi2r_ == 2 && rpb5r_ == 4; }

  // Snapshots: the model's state into an archive and back (sim/kernel/state_archive.h).
  void save_state(StateWriter &out) const;
  void load_state(StateReader &in);

 private:
  const SystemRegisters &sys_;
  std::uint32_t sdi2r_ = 0, rpb5r_ = 0;
};

}  // namespace sim
