/*
 * Builds the simulated board by handing its models references to one another, then maps their
 * register blocks onto the bus and connects the card to SPI2. Timers and output compares take the
 * scheduler, processor and interrupt controller, while the devices take the ports they are wired
 * to. Saving and loading walk the models in one shared sequence.
 */
#include "sim/board/board.h"
#include "sim/kernel/state_archive.h"

namespace sim {

namespace {
// Pins of the 28-pin package and the analogue function each port has after reset.
constexpr std::uint32_t kPortAPins = 0x001F, kPortAAnalog = 0x0003;
// Bits 6 and 12 are clear in 0xEFBF, so port B has no RB6 or RB12; 0xE00F makes RB0..RB3 and
// RB13..RB15 analogue after reset.
constexpr std::uint32_t kPortBPins = 0xEFBF, kPortBAnalog = 0xE00F;
}  // namespace

// Members are built in the order the class declares them, not the order of this list, so timer2
// must stay declared before the output compares and video_out that take it.
Board::Board(const BoardConfig &cfg)
    : config(cfg),
      cpu(scheduler, bus, intc, cfg.timing),
      pps(system),
      port_a('A', kPortAPins, kPortAAnalog, cpu, intc, irq::kChangeA),
      port_b('B', kPortBPins, kPortBAnalog, cpu, intc, irq::kChangeB),
      timer2(2, scheduler, cpu, intc, irq::kTimer2),
      timer5(5, scheduler, cpu, intc, irq::kTimer5),
      oc1(1, scheduler, cpu, intc, irq::kOc1, timer2),
      oc2(2, scheduler, cpu, intc, irq::kOc2, timer2),
      oc3(3, scheduler, cpu, intc, irq::kOc3, timer2),
      video_out(port_b, timer2),
      card(port_a, pin::kCardSelect),
      keyboard(scheduler, cpu, port_b, pin::kPs2Clock, pin::kPs2Data, cfg.keyboard_attached, cfg.keyboard),
      spi2(scheduler, cpu, pps, port_a, pin::kSpiDataIn) {
  bus.attach(InterruptController::kBase, InterruptController::kSize, intc);
  bus.attach(SystemRegisters::kBase, SystemRegisters::kSize, system);
  bus.attach(BusMatrix::kBase, BusMatrix::kSize, bus_matrix);
  bus.attach(PinSelect::kBase, PinSelect::kSize, pps);
  bus.attach(port_a.base(), 0xA0, port_a);
  bus.attach(port_b.base(), 0xA0, port_b);
  for (Timer *t : {&timer2, &timer5}) bus.attach(t->base(), 0x30, *t);
  for (OutputCompare *oc : {&oc1, &oc2, &oc3}) bus.attach(oc->base(), 0x30, *oc);
  bus.attach(Spi::kBase, Spi::kSize, spi2);
  spi2.connect(card);
  if (!cfg.card_image.empty()) card.insert(CardImage::open_file(cfg.card_image), cfg.card);
}

// The config and the bus attachments are not written: they come from the constructor.
void Board::save_state(StateWriter &out, CardBlocks blocks) const {
  scheduler.save_state(out);
  cpu.save_state(out);
  intc.save_state(out);
  system.save_state(out);
  bus_matrix.save_state(out);
  pps.save_state(out);
  for (const Port *p : {&port_a, &port_b}) p->save_state(out);
  for (const Timer *t : {&timer2, &timer5}) t->save_state(out);
  for (const OutputCompare *oc : {&oc1, &oc2, &oc3}) oc->save_state(out);
  video_out.save_state(out);
  card.save_state(out, blocks);
  keyboard.save_state(out);
  spi2.save_state(out);
}

// Must read in exactly save_state's order; a model added to one belongs at the same place in the
// other.
void Board::load_state(StateReader &in, CardBlocks blocks) {
  scheduler.load_state(in);
  cpu.load_state(in);
  intc.load_state(in);
  system.load_state(in);
  bus_matrix.load_state(in);
  pps.load_state(in);
  for (Port *p : {&port_a, &port_b}) p->load_state(in);
  for (Timer *t : {&timer2, &timer5}) t->load_state(in);
  for (OutputCompare *oc : {&oc1, &oc2, &oc3}) oc->load_state(in);
  video_out.load_state(in);
  card.load_state(in, blocks);
  keyboard.load_state(in);
  spi2.load_state(in);
}

}  // namespace sim
