/*
 * Records line changes into a time-ordered buffer that feeds a VCD writer. Port pins arrive
 * through listeners as they change, while the SPI2 lines are worked out in exchange() after the
 * fact, with times in the past. Both go through Lanes::record, which holds changes back long
 * enough for late ones to be sorted in; flush() then empties the buffer.
 */
#include "sim/frontend/headless/board_trace.h"

#include <algorithm>

namespace sim::frontend {

BoardTrace::BoardTrace(Board &board, const std::string &path, const std::vector<std::string> &signals)
    : board_(board), lanes_(std::make_shared<Lanes>(path)) {
  for (const std::string &name : signals) {
    if (name == "ps2_clk") follow(board.port_b, pin::kPs2Clock, name);
    else if (name == "ps2_data") follow(board.port_b, pin::kPs2Data, name);
    else if (name == "sd_sck") sck_ = lanes_->vcd.add_signal(name, 1, 0);
    else if (name == "sd_mosi") mosi_ = lanes_->vcd.add_signal(name, 1, 1);
    else if (name == "sd_miso") miso_ = lanes_->vcd.add_signal(name, 1, 1);
    else if (name == "sd_cs") follow(board.port_a, pin::kCardSelect, name);
    else if (const int bit = name.size() == 4 && name.starts_with("dac") ? name[3] - '0' : -1; bit >= 0 && bit <= 4)
      dac_[bit] = lanes_->vcd.add_signal(name, 1, board.port_b.levels() >> bit & 1);
    else throw SimError("vcd " + path + ": no line is called " + name);
  }
  follow_dac(board.port_b);
  tapped_ = sck_ >= 0 || mosi_ >= 0 || miso_ >= 0;
  if (tapped_) board.spi2.connect(*this);
}

BoardTrace::~BoardTrace() {
  // The card goes back on SPI2 before this object is gone, or the next byte would go to a dead
  // tap.
  if (tapped_) board_.spi2.connect(board_.card);
  try {
    flush();
  } catch (const SimError &) {
    // A run that ends well has flushed already and heard of a failure then; one that ends
    // by a fault reports that fault, not this.
  }
}

void BoardTrace::follow(Port &port, int pin, const std::string &name) {
  const std::uint32_t mask = 1u << pin;
  const int id = lanes_->vcd.add_signal(name, 1, (port.levels() & mask) != 0);
  std::weak_ptr<Lanes> weak = lanes_;
  port.listen(mask, [weak, id, mask](Cycle now, std::uint32_t levels, std::uint32_t) {
    if (const auto lanes = weak.lock()) lanes->record(now, id, (levels & mask) != 0);
  });
}

void BoardTrace::follow_dac(Port &port) {
  std::uint32_t mask = 0;
  for (int bit = 0; bit < 5; ++bit)
    if (dac_[bit] >= 0) mask |= 1u << bit;
  if (!mask) return;
  std::weak_ptr<Lanes> weak = lanes_;
  port.listen(mask, [weak, ids = dac_](Cycle now, std::uint32_t levels, std::uint32_t changed) {
    const auto lanes = weak.lock();
    if (!lanes) return;
    for (int bit = 0; bit < 5; ++bit)
      if (changed >> bit & 1 && ids[bit] >= 0) lanes->record(now, ids[bit], levels >> bit & 1);
  });
}

void BoardTrace::Lanes::record(Cycle at, int signal, std::uint64_t value) {
  if (pending.empty() || pending.back().at <= at) {  // most changes come in time order
    pending.push_back({at, signal, value});
  } else {
    // upper_bound places a change after those of the same cycle, so equal times keep the order
    // they were recorded in.
    const auto later = std::upper_bound(pending.begin(), pending.end(), at,
                                        [](Cycle t, const Change &c) { return t < c.at; });
    pending.insert(later, {at, signal, value});
  }
  const Cycle newest = pending.back().at;
  // A change leaves once it is more than kHorizon (131072 cycles) older than the newest: with the
  // newest at 200000, those before 68928 go out. The newest never meets the test, so front() stays
  // valid.
  while (pending.front().at + kHorizon < newest) {
    vcd.change(pending.front().signal, pending.front().at, pending.front().value);
    pending.pop_front();
  }
}

void BoardTrace::Lanes::flush(Cycle now) {
  for (const Change &c : pending) vcd.change(c.signal, c.at, c.value);
  pending.clear();
  vcd.mark_time(now);
  vcd.flush();
}

void BoardTrace::flush() { lanes_->flush(board_.cpu.now()); }

int BoardTrace::add_signal(const std::string &name, unsigned width, std::uint64_t initial) {
  return lanes_->vcd.add_signal(name, width, initial);
}

std::uint8_t BoardTrace::exchange(std::uint8_t mosi, Cycle now) {
  const std::uint8_t miso = board_.card.exchange(mosi, now);
  // The byte has just ended, so its edges are counted back from now. For a byte of 160 cycles half
  // is 10: the last bit is set at start + 140, SCK rises at start + 150 and falls at start + 160,
  // which is now.
  const Cycle byte = board_.spi2.byte_cycles(), half = byte / 16, start = now - byte;
  for (int i = 0; i < 8; ++i) {
    const Cycle bit = start + static_cast<Cycle>(2 * i) * half;
    if (mosi_ >= 0) lanes_->record(bit, mosi_, mosi >> (7 - i) & 1);
    if (miso_ >= 0) lanes_->record(bit, miso_, miso >> (7 - i) & 1);
    if (sck_ >= 0) {
      lanes_->record(bit + half, sck_, 1);
      lanes_->record(bit + 2 * half, sck_, 0);
    }
  }
  return miso;
}

}  // namespace sim::frontend
