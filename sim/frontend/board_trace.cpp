/*
 * Records the PS/2, card and DAC lines of a running board into a VCD file. It takes the card's
 * place on SPI2, passes each byte on to the card and draws the byte's clock and data edges
 * afterwards, dated back over the time it took. Pin changes and these edges therefore arrive out
 * of order, and both go through a queue sorted by time before they reach the writer.
 */
#include "sim/frontend/board_trace.h"

#include <algorithm>

namespace sim::frontend {

BoardTrace::BoardTrace(Board &board, const std::string &path) : board_(board), lanes_(std::make_shared<Lanes>(path)) {
  follow(board.port_b, pin::kPs2Clock, 1, "ps2_clk");
  follow(board.port_b, pin::kPs2Data, 1, "ps2_data");
  sck_ = lanes_->vcd.add_signal("sd_sck", 1, 0);
  mosi_ = lanes_->vcd.add_signal("sd_mosi", 1, 1);
  miso_ = lanes_->vcd.add_signal("sd_miso", 1, 1);
  follow(board.port_a, pin::kCardSelect, 1, "sd_cs");
  follow(board.port_b, 0, 5, "dac");
  board.spi2.connect(*this);
}

BoardTrace::~BoardTrace() {
  // The card goes back on the bus first, so that SPI2 no longer refers to this object.
  board_.spi2.connect(board_.card);
  flush();
}

void BoardTrace::follow(Port &port, int first_pin, unsigned width, const char *name) {
  const std::uint32_t mask = ((1u << width) - 1) << first_pin;
  const int id = lanes_->vcd.add_signal(name, width, (port.levels() & mask) >> first_pin);
  std::weak_ptr<Lanes> weak = lanes_;
  port.listen(mask, [weak, id, mask, first_pin](Cycle now, std::uint32_t levels, std::uint32_t) {
    if (const auto lanes = weak.lock()) lanes->record(now, id, (levels & mask) >> first_pin);
  });
}

void BoardTrace::Lanes::record(Cycle at, int signal, std::uint64_t value) {
  // upper_bound places a change after those of the same cycle, so they keep the order in which
  // they were recorded.
  const auto later = std::upper_bound(pending.begin(), pending.end(), at,
                                      [](Cycle t, const Change &c) { return t < c.at; });
  pending.insert(later, {at, signal, value});
  const Cycle newest = pending.back().at;
  // Anything recorded later must not be dated before what has left here, or the writer may refuse
  // it. The newest change always stays queued, so front() is valid.
  while (pending.front().at + kHorizon < newest) {
    vcd.change(pending.front().signal, pending.front().at, pending.front().value);
    pending.pop_front();
  }
}

void BoardTrace::Lanes::flush() {
  for (const Change &c : pending) vcd.change(c.signal, c.at, c.value);
  pending.clear();
  vcd.flush();
}

void BoardTrace::flush() { lanes_->flush(); }

std::uint8_t BoardTrace::exchange(std::uint8_t mosi, Cycle now) {
  const std::uint8_t miso = board_.card.exchange(mosi, now);
  // `now` is taken as the end of the byte. With 160 cycles a byte, half is 10: data changes at
  // start + 0, 20, ... 140, the clock rises 10 cycles after each and falls after 20, the last time
  // at `now`.
  const Cycle byte = board_.spi2.byte_cycles(), half = byte / 16, start = now - byte;
  for (int i = 0; i < 8; ++i) {
    const Cycle bit = start + static_cast<Cycle>(2 * i) * half;
    lanes_->record(bit, mosi_, mosi >> (7 - i) & 1);
    lanes_->record(bit, miso_, miso >> (7 - i) & 1);
    lanes_->record(bit + half, sck_, 1);
    lanes_->record(bit + 2 * half, sck_, 0);
  }
  return miso;
}

}  // namespace sim::frontend
