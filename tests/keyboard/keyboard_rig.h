// The keyboard driver on the simulated board through its real path: a test entry sets up
// the pins and interrupts as start-up does, calls ps2init and then takes every key code
// from the queue into a list; keys are typed on the board's PS/2 keyboard model, and the
// wire is watched by a decoder that knows only the protocol.
#pragma once
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "sim/board/machine.h"
#include "sim/devices/ps2_typist.h"
#include "tests/keyboard/ps2_wire_decoder.h"

namespace ps2test {

struct Key {  // a key code taken by ps2readkey and its character
  std::uint16_t vkey;
  unsigned char ch;
  bool operator==(const Key &) const = default;
};
void PrintTo(const Key &k, std::ostream *os);

// Written by the test entry (firmware side), read and steered by the tests.
inline constexpr int kInitRunning = 1;
extern volatile int init_result;  // kInitRunning until ps2init has returned
extern volatile int reading_paused;  // 1: the foreground takes no key codes (a busy editor)

class KeyboardRig {
 public:
  explicit KeyboardRig(const sim::BoardConfig &config = {});

  sim::Board &board() { return machine_.board(); }
  sim::Ps2Keyboard &keyboard() { return board().keyboard; }
  sim::Ps2Typist &typist() { return typist_; }
  const Ps2WireDecoder &wire() const { return wire_; }
  sim::Cycle now() const { return machine_.now(); }

  // Runs until ps2init has returned; its result.
  int boot();
  // Runs in steps of `step` cycles until `done` holds; false if `limit` passed first.
  bool run_until(const std::function<bool()> &done, sim::Cycle limit, sim::Cycle step);
  void run(sim::Cycle cycles) { machine_.run_cycles(cycles); }
  // Runs until the typist is done and the firmware's queues are empty; false on time-out.
  bool settle(sim::Cycle limit = sim::cycles_from_seconds(5));
  // The key codes taken so far.
  std::vector<Key> keys() const;

 private:
  Ps2WireDecoder wire_;  // outlives the machine, whose port calls it
  sim::Machine machine_;
  sim::Ps2Typist typist_;
};

}  // namespace ps2test
