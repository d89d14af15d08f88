/*
 * Turns text, chords and single key events into timed actions queued on the keyboard. The calls
 * share one cursor, so each plans from where the last left off, and actions due before the
 * leave-out time are counted instead of planned.
 */
#include "sim/devices/ps2_typist.h"

#include <algorithm>
#include <vector>

namespace sim {

Cycle Ps2Typist::cursor() const { return from_power_on_ ? cursor_ : std::max(cursor_, keyboard_.now()); }

void Ps2Typist::act(Cycle at, Ps2Keyboard::KeyAction action) {
  if (at < leave_out_before_) {
    ++left_out_;
    return;
  }
  keyboard_.act_at(at, action);
}

Ps2Typist &Ps2Typist::type(std::string_view text) {
  std::vector<Ps2Stroke> strokes;
  for (char ch : text) {
    const auto s = jis_stroke_for(ch);
    if (!s) throw SimError("ps2 typist: no key of the JIS layout types character " + hex32(static_cast<std::uint8_t>(ch)));
    strokes.push_back(*s);
  }
  for (const Ps2Stroke &s : strokes) {
    if (s.shift) stroke({Ps2Key::LeftShift, s.key});
    else stroke({s.key});
  }
  return *this;
}

Ps2Typist &Ps2Typist::stroke(std::span<const Ps2Key> chord) {
  const Cycle at = cursor();
  if (at < leave_out_before_) {  // a stroke goes whole or not at all
    ++left_out_;
  } else {
    for (Ps2Key k : chord) keyboard_.act_at(at, {k, true});
    for (auto k = chord.rbegin(); k != chord.rend(); ++k) keyboard_.act_at(at + pace_.hold, {*k, false});
  }
  // The cursor moves on even when the stroke was left out, so later strokes keep their times.
  cursor_ = at + pace_.interval;
  return *this;
}

Ps2Typist &Ps2Typist::press(Ps2Key key) {
  // Stores the time brought up to the clock, which done() compares with.
  cursor_ = cursor();
  act(cursor_, {key, true});
  return *this;
}

Ps2Typist &Ps2Typist::release(Ps2Key key) {
  cursor_ = cursor();
  act(cursor_, {key, false});
  return *this;
}

Ps2Typist &Ps2Typist::wait(Cycle cycles) {
  cursor_ = cursor() + cycles;
  return *this;
}

}  // namespace sim
