#include "tests/keyboard/ps2_wire_decoder.h"

#include <bit>
#include <cstdio>

namespace ps2test {

namespace {
const sim::Cycle kClockPulseMax = sim::cycles_from_seconds(60e-6);  // a device clock is low 30-50 us
const sim::Cycle kBitGapMax = sim::cycles_from_seconds(200e-6);     // a longer pause ends a frame
}  // namespace

std::string describe(const std::vector<WireByte> &bytes) {
  std::string s;
  for (const WireByte &b : bytes) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%02X%s ", b.from_host ? "h" : "k", b.value, b.ok ? "" : "!");
    s += buf;
  }
  return s;
}

std::vector<std::uint8_t> Ps2WireDecoder::values(bool from_host) const {
  std::vector<std::uint8_t> v;
  for (const WireByte &b : bytes_)
    if (b.from_host == from_host) v.push_back(b.value);
  return v;
}

void Ps2WireDecoder::levels(sim::Cycle now, bool clock, bool data) {
  if (!started_) {
    started_ = true;
    clock_ = clock;
    data_ = data;
    return;
  }
  if (clock != clock_) {
    clock_ = clock;
    clock ? rising(now) : falling(now);
  }
  if (data != data_) {
    data_ = data;
    if (!data) data_fell(now);
  }
}

void Ps2WireDecoder::falling(sim::Cycle now) {
  low_since_ = now;
  const bool in_frame = state_ == State::FromKeyboard || state_ == State::FromHost;
  if (in_frame && now - last_edge_ > kBitGapMax) state_ = State::Idle;  // cut short
  if (state_ == State::Idle && !data_) {
    state_ = State::FromKeyboard;
    bit_ = 0;
    bits_ = 0;
    frame_start_ = now;
  }
  if (state_ == State::FromKeyboard) {
    bits_ |= static_cast<std::uint16_t>(data_) << bit_;
    last_edge_ = now;
    if (++bit_ == 11) finish(false);
  }
}

void Ps2WireDecoder::rising(sim::Cycle now) {
  const bool inhibit = now - low_since_ > kClockPulseMax;
  switch (state_) {
    case State::FromKeyboard:
      if (inhibit) state_ = State::Idle;  // the host took the line: the frame is lost
      break;
    case State::RequestToSend:  // the host released the clock: the keyboard clocks the byte in
      state_ = State::FromHost;
      bit_ = 0;
      bits_ = 0;
      frame_start_ = last_edge_ = now;
      break;
    case State::FromHost:
      if (inhibit) {
        state_ = State::Idle;
        break;
      }
      bits_ |= static_cast<std::uint16_t>(data_) << bit_;
      last_edge_ = now;
      if (++bit_ == 11) finish(true);
      break;
    case State::Idle: break;
  }
}

void Ps2WireDecoder::data_fell(sim::Cycle now) {
  (void)now;
  // Data pulled low while the clock is low can only be the host's request to send; inside a
  // host frame the host's bits change there too.
  if (!clock_ && state_ != State::FromHost) state_ = State::RequestToSend;
}

void Ps2WireDecoder::finish(bool from_host) {
  WireByte b{from_host, 0, false, frame_start_};
  if (from_host) {  // bits: 8 data, parity, stop, acknowledge
    b.value = static_cast<std::uint8_t>(bits_);
    b.ok = std::popcount(bits_ & 0x1FFu) % 2 == 1 && (bits_ >> 9 & 1) && !(bits_ >> 10 & 1);
  } else {  // bits: start, 8 data, parity, stop
    b.value = static_cast<std::uint8_t>(bits_ >> 1);
    b.ok = !(bits_ & 1) && std::popcount(bits_ & 0x3FEu) % 2 == 1 && (bits_ >> 10 & 1);
  }
  bytes_.push_back(b);
  state_ = State::Idle;
}

}  // namespace ps2test
