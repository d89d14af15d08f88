// A PS/2 line decoder written from the protocol alone, apart from the keyboard model: fed
// with the levels of the clock and data lines whenever one changes, it finds the frames in
// both directions.
//
// Keyboard to host: the data line falls while the clock is high (start bit), and the bits
// are read at the next 11 falling clock edges. Host to keyboard: the host holds the clock
// low and pulls the data line low (request to send), then releases the clock; the bits are
// read at the keyboard's rising clock edges (8 data bits, parity, stop), and the 11th
// clock carries the acknowledge (data low). A clock held low much longer than a clock
// pulse inside a keyboard frame is the host's inhibit, which aborts that frame.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/kernel/types.h"

namespace ps2test {

struct WireByte {
  bool from_host;
  std::uint8_t value;
  bool ok;         // start, parity and stop bits right (and, from the host, acknowledged)
  sim::Cycle at;   // the frame's first clock edge
};
std::string describe(const std::vector<WireByte> &bytes);

class Ps2WireDecoder {
 public:
  void levels(sim::Cycle now, bool clock, bool data);
  const std::vector<WireByte> &bytes() const { return bytes_; }
  // Keyboard-to-host bytes only, or host-to-keyboard bytes only.
  std::vector<std::uint8_t> values(bool from_host) const;

 private:
  enum class State { Idle, FromKeyboard, RequestToSend, FromHost };
  void falling(sim::Cycle now);
  void rising(sim::Cycle now);
  void data_fell(sim::Cycle now);
  void finish(bool from_host);

  State state_ = State::Idle;
  bool clock_ = false, data_ = false, started_ = false;
  sim::Cycle low_since_ = 0, last_edge_ = 0, frame_start_ = 0;
  int bit_ = 0;
  std::uint16_t bits_ = 0;
  std::vector<WireByte> bytes_;
};

}  // namespace ps2test
