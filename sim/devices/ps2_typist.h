// Key scripts for tests and front ends: strokes, chords and text typed on a Ps2Keyboard at
// a steady pace in simulated time. The typist only plans: each press and release becomes a
// timed action of the keyboard, which carries it out when it falls due (and holds it back
// while its buffer is full). A script is built by chaining calls at a cursor in time:
//
//   Ps2Typist(board.keyboard).type("abc").stroke({Ps2Key::LeftCtrl, Ps2Key::S});
//   typist.press(Ps2Key::LeftShift).stroke({Ps2Key::Left}).release(Ps2Key::LeftShift);
#pragma once
#include <initializer_list>
#include <span>
#include <string_view>

#include "sim/devices/ps2_keyboard.h"

namespace sim {

class Ps2Typist {
 public:
  struct Pace {
    Cycle interval = 2 * kFrameCycles;  // from one stroke to the next
    Cycle hold = kFrameCycles;          // how long the keys of a stroke stay down
  };

  explicit Ps2Typist(Ps2Keyboard &keyboard) : Ps2Typist(keyboard, Pace{}) {}
  Ps2Typist(Ps2Keyboard &keyboard, Pace pace) : keyboard_(keyboard), pace_(pace) {}

  // Each character one stroke of its JIS key, inside Left Shift where it needs Shift; a
  // character that no key types is a SimError (nothing of the text is planned then).
  Ps2Typist &type(std::string_view text);
  // The keys pressed in order at the cursor and released in reverse order after the hold;
  // the cursor moves on by one interval.
  Ps2Typist &stroke(std::span<const Ps2Key> chord);
  Ps2Typist &stroke(std::initializer_list<Ps2Key> chord) { return stroke(std::span(chord.begin(), chord.size())); }
  // A single press or release at the cursor; the cursor stays.
  Ps2Typist &press(Ps2Key key);
  Ps2Typist &release(Ps2Key key);
  Ps2Typist &wait(Cycle cycles);

  // When the next action goes: the cursor, or now if that has passed.
  Cycle cursor() const;

  // For a script timed from power-on that a machine loaded from a snapshot goes on with:
  // from now on the cursor counts from power-on whatever the clock, and strokes and single
  // actions that would come before `at` are left out (counted by left_out()).
  void leave_out_before(Cycle at) {
    leave_out_before_ = at;
    from_power_on_ = true;
  }
  std::uint64_t left_out() const { return left_out_; }
  // The keyboard has carried out and sent everything planned so far.
  bool done() const { return keyboard_.now() >= cursor_ && keyboard_.idle(); }

 private:
  Ps2Keyboard &keyboard_;
  // Plans an action unless it is one to leave out.
  void act(Cycle at, Ps2Keyboard::KeyAction action);

  Pace pace_;
  Cycle cursor_ = 0;
  Cycle leave_out_before_ = 0;
  bool from_power_on_ = false;
  std::uint64_t left_out_ = 0;
};

}  // namespace sim
