/*
 * Turns strokes into key actions that start on a frame, and tells the recorder, if one is set, the
 * cycle of each. Single key events, those of press and release included, go through raw; whole
 * strokes go to the typist in one call. What is held lives in held_ and modifier_users_, which
 * must change together.
 */
#include "sim/frontend/keys/key_feeder.h"

#include <algorithm>

namespace sim::frontend {

std::vector<Key> KeyFeeder::keys_of(const Stroke &s) {
  Mods mods = s.chord.mods;
  Key key = s.chord.key;
  if (s.ch) {
    const auto jis = jis_stroke_for(static_cast<char>(s.ch));
    if (!jis) throw SimError("no key of the JIS layout types character " + hex32(s.ch));
    key = jis->key;
    if (jis->shift) mods |= kShift;
  }
  std::vector<Key> keys;
  if (mods & kCtrl) keys.push_back(Key::LeftCtrl);
  if (mods & kAlt) keys.push_back(Key::LeftAlt);
  if (mods & kShift) keys.push_back(Key::LeftShift);
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  return keys;
}

// A cursor a quarter into frame 2 waits three quarters of a frame and returns the start of frame
// 3; one already on a boundary stays.
Cycle KeyFeeder::frame_start() {
  const Cycle at = typist_.cursor(), into = at % kFrameCycles;
  if (into) typist_.wait(kFrameCycles - into);
  return typist_.cursor();
}

void KeyFeeder::raw(Key key, bool press) {
  const Cycle at = frame_start();
  if (recorder_) recorder_->key(at, key, press);
  if (press) typist_.press(key);
  else typist_.release(key);
}

void KeyFeeder::stroke(const Stroke &s) {
  // Comes first because it throws for a character without a key, before the cursor has moved.
  const std::vector<Key> keys = keys_of(s);
  const Cycle at = frame_start();
  typist_.stroke(keys);
  // Recorded after the typist has taken the stroke, since the cursor then tells where the next
  // action may go.
  if (recorder_) recorder_->stroke(at, s, typist_.cursor());
}

void KeyFeeder::press(const Stroke &s) {
  std::vector<Key> modifiers = keys_of(s);
  const Key key = modifiers.back();
  modifiers.pop_back();
  if (held_.contains(key)) return;
  for (Key m : modifiers)
    if (modifier_users_[m]++ == 0) raw(m, true);
  raw(key, true);
  held_[key] = std::move(modifiers);
}

void KeyFeeder::release(const Stroke &s) {
  const auto it = held_.find(keys_of(Stroke{.ch = s.ch, .chord = {s.chord.key, 0}}).back());
  if (it == held_.end()) return;  // pressed before the session began, or never
  raw(it->first, false);
  for (auto m = it->second.rbegin(); m != it->second.rend(); ++m)
    if (--modifier_users_[*m] == 0) raw(*m, false);
  held_.erase(it);
}

void KeyFeeder::release_all() {
  while (!held_.empty()) release(Stroke{.ch = 0, .chord = {held_.begin()->first, 0}});
}

// Leaves held_ alone, so release_all does not release a key pressed here.
void KeyFeeder::key(Key key, bool press) { raw(key, press); }

}  // namespace sim::frontend
