/*
 * Runs the keyboard driver on a simulated machine and records the key codes its foreground reads.
 * keyboard_entry fills taken and taken_count on the firmware side, and keys() copies them out for
 * the tests. boot and settle both advance the machine through run_until, and no key code is taken
 * until ps2init has returned.
 */
#include "editor/boardpins.h"
#include "tests/keyboard/keyboard_rig.h"

#include <algorithm>

#include "keyboard/ps2decode.h"
#include "keyboard/ps2keyboard.h"
#include "keyboard/ps2line.h"
#include "platform/cpu.h"
#include "platform/sfr.h"

namespace ps2test {

namespace {

constexpr int kMaxKeys = 512;
Key taken[kMaxKeys];       // key codes in the order taken; test entry
volatile int taken_count;  // entries written to taken; test entry

// What start-up does for the keyboard, then a foreground that takes every key code.
int keyboard_entry() {
  initports();
  INTCONSET = INTCON_MVEC;
  cpu_enable_interrupts();
  init_result = ps2init();
  for (;;) {
    if (reading_paused) {
      cpu_wait();
      continue;
    }
    const unsigned char ch = ps2readkey();
    // The character can't show an empty queue, since Shift also gives 0 (the tests expect {0x21A0,
    // 0}).
    if (vkey == 0) {
      cpu_wait();
      continue;
    }
    // Stored before the count rises, so keys() finds every counted entry filled; past 512 only the
    // count grows.
    if (taken_count < kMaxKeys) taken[taken_count] = {vkey, ch};
    taken_count = taken_count + 1;
  }
}

}  // namespace

volatile int init_result = kInitRunning;
volatile int reading_paused = 0;

void PrintTo(const Key &k, std::ostream *os) {
  *os << std::hex << "{0x" << k.vkey << ", 0x" << static_cast<int>(k.ch) << "}" << std::dec;
}

KeyboardRig::KeyboardRig(const sim::BoardConfig &config)
    : machine_(config, keyboard_entry), typist_(machine_.board().keyboard) {
  sim::Port &port = board().port_b;
  port.listen(1u << sim::pin::kPs2Clock | 1u << sim::pin::kPs2Data, [this](sim::Cycle now, std::uint32_t levels, std::uint32_t) {
    wire_.levels(now, levels >> sim::pin::kPs2Clock & 1, levels >> sim::pin::kPs2Data & 1);
  });
}

int KeyboardRig::boot() {
  // On a time-out the result is still kInitRunning (1).
  run_until([] { return init_result != kInitRunning; }, sim::cycles_from_seconds(3), sim::cycles_from_seconds(1e-3));
  return init_result;
}

bool KeyboardRig::run_until(const std::function<bool()> &done, sim::Cycle limit, sim::Cycle step) {
  const sim::Cycle end = now() + limit;
  while (!done()) {
    if (now() >= end) return false;
    // The last step is cut to fit: limit 2.5 ms, step 1 ms runs 1, 1, 0.5.
    machine_.run_cycles(std::min(step, end - now()));
  }
  return true;
}

bool KeyboardRig::settle(sim::Cycle limit) {
  return run_until(
      [this] {
        // Key codes queued while reading_paused is set keep this false.
        return typist_.done() && ps2status == PS2ST_IDLE && scancodebufp1 == scancodebufp2 &&
               keycodebufp1 == keycodebufp2;
      },
      limit, sim::cycles_from_seconds(1e-3));
}

std::vector<Key> KeyboardRig::keys() const {
  const int count = taken_count;
  const int n = std::min(count, kMaxKeys);
  return std::vector<Key>(taken, taken + n);
}

}  // namespace ps2test
