// The tvwriter board: the PIC32MX250F128B's modelled peripherals on one bus, and the devices
// wired to its pins. Reads like the schematic:
//
//   RB0..RB4   resistor DAC -> video amplifier -> composite out   (Port B low byte, captured)
//   RB8, RB9   PS/2 data, PS/2 clock (open drain, pulled up)
//   RB15 SCK2, RB5 SDO2 (RPB5R = 4), RA4 SDI2 (SDI2R = 2), RA0 card select  -> SD card
//   RA1        driven high by start-up, nothing attached
//
// Construction order is the order of simultaneous events (see Scheduler). The board never
// reads the wall clock.
#pragma once
#include "sim/devices/composite_capture.h"
#include "sim/devices/ps2_keyboard.h"
#include "sim/devices/sd_card.h"
#include "sim/kernel/cpu.h"
#include "sim/periph/output_compare.h"
#include "sim/periph/port.h"
#include "sim/periph/spi.h"
#include "sim/periph/system_regs.h"
#include "sim/periph/timer.h"

namespace sim {

// Interrupt request bits of the sources on this board.
namespace irq {
inline constexpr int kOc1 = 7, kTimer2 = 9, kOc2 = 12, kOc3 = 17, kTimer5 = 24, kChangeB = 46;
inline constexpr int kChangeA = 45, kSpi2Fault = 50, kSpi2Rx = 51, kSpi2Tx = 52;
}  // namespace irq

namespace pin {
inline constexpr int kPs2Data = 8, kPs2Clock = 9;  // port B
inline constexpr int kCardSelect = 0, kSpiDataIn = 4;  // port A
inline constexpr int kSpiDataOut = 5, kSpiClock = 15;  // port B
}  // namespace pin

struct BoardConfig {
  bool keyboard_attached = true;
  Ps2Keyboard::Params keyboard{};  // the keyboard's timing (real keyboards differ) and strict mode
  Cpu::Timing timing{};
  std::string card_image;  // SD card image file in the slot; empty: no card
  // false: the host's video handlers render every sample from the line functions and store
  // it at its own cycle, the reference that their kept lines and runs of stores must equal.
  bool video_fast_paths = true;
  SdCard::Options card{};
};

class Board {
 public:
  explicit Board(const BoardConfig &config = {});
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // Snapshots: every model's state, in the order of construction (sim/kernel/state_archive.h).
  void save_state(StateWriter &out, CardBlocks blocks) const;
  void load_state(StateReader &in, CardBlocks blocks);

  const BoardConfig config;
  Scheduler scheduler;
  Bus bus;
  InterruptController intc;
  Cpu cpu;
  SystemRegisters system;
  BusMatrix bus_matrix;
  PinSelect pps;
  Port port_a, port_b;
  Timer timer2, timer5;
  OutputCompare oc1, oc2, oc3;

  // --- devices wired to the pins
  CompositeCapture video_out;  // RB0..RB4 through the resistor converter and its amplifier
  SdCard card;                 // select RA0; on SPI2 (SCK2 RB15, SDO2 RB5, SDI2 RA4)
  Ps2Keyboard keyboard;        // clock RB9, data RB8; unplugged unless config.keyboard_attached
  Spi spi2;
};

}  // namespace sim
