// Strokes and key events of the front ends, played on the PS/2 keyboard model through its
// typist: a stroke presses its modifiers (Left Ctrl, Left Alt, and Left Shift when asked for
// or when the JIS layout needs it for a character), then its key, holds them and releases
// them in reverse order; strokes follow one another at the typist's pace, so text that comes
// faster (a paste) waits its turn. A real press holds its key, and the modifiers it needs,
// until its release (the keyboard repeats a held key as a real one does); a modifier shared
// by several held keys goes up with the last of them.
//
// Every action starts a video frame (counted from power-on), as a key script's do: a key that
// comes in the middle of a frame waits for the next one. So a session recorded as it goes
// (record_to) is a key script that gives the keyboard the very same actions.
#pragma once
#include <map>
#include <vector>

#include "sim/devices/ps2_typist.h"
#include "sim/frontend/keys/key_recorder.h"
#include "sim/frontend/keys/keys.h"

namespace sim::frontend {

class KeyFeeder {
 public:
  // `pace` in whole frames.
  KeyFeeder(Ps2Keyboard &keyboard, Ps2Typist::Pace pace) : typist_(keyboard, pace) {}

  void stroke(const Stroke &s);
  void wait(Cycle cycles) { typist_.wait(cycles); }
  // A script timed from power-on, on a machine loaded from a snapshot taken at `at`.
  void leave_out_before(Cycle at) { typist_.leave_out_before(at); }
  std::uint64_t left_out() const { return typist_.left_out(); }
  void press(const Stroke &s);
  void release(const Stroke &s);
  // Releases every key still held by a press.
  void release_all();
  // One key alone, as a recorded script has it (no modifiers, nothing remembered).
  void key(Key key, bool press);

  // Writes every action from now on to `recorder` (none: stops); it must outlive the feeder
  // or be unset first.
  void record_to(KeyRecorder *recorder) { recorder_ = recorder; }

 private:
  // The keys of a stroke in pressing order: modifiers, then the key itself.
  static std::vector<Key> keys_of(const Stroke &s);
  // The typist's cursor moved on to the start of a frame; the cycle of the next action.
  Cycle frame_start();
  void raw(Key key, bool press);

  Ps2Typist typist_;
  KeyRecorder *recorder_ = nullptr;
  std::map<Key, std::vector<Key>> held_;  // a pressed key and the modifiers pressed for it
  std::map<Key, int> modifier_users_;     // held keys that need each modifier
};

}  // namespace sim::frontend
