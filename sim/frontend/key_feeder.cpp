/*
 * Plays strokes on the typist, either whole or as a press that lasts until its release. Both ways
 * get their keys from keys_of. A press stores its key and modifiers in held_, and the release
 * works from that entry, not from the modifiers of its own stroke.
 */
#include "sim/frontend/key_feeder.h"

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

void KeyFeeder::stroke(const Stroke &s) { typist_.stroke(keys_of(s)); }

void KeyFeeder::press(const Stroke &s) {
  std::vector<Key> modifiers = keys_of(s);
  const Key key = modifiers.back();
  modifiers.pop_back();
  if (held_.contains(key)) return;
  // With Shift+A and then Shift+B held, the count for Left Shift is 2: releasing A leaves 1 and
  // Shift stays down, releasing B makes it 0 and Shift goes up.
  for (Key m : modifiers)
    if (modifier_users_[m]++ == 0) typist_.press(m);
  typist_.press(key);
  held_[key] = std::move(modifiers);
}

void KeyFeeder::release(const Stroke &s) {
  const auto it = held_.find(keys_of(Stroke{.ch = s.ch, .chord = {s.chord.key, 0}}).back());
  if (it == held_.end()) return;  // pressed before the session began, or never
  typist_.release(it->first);
  for (auto m = it->second.rbegin(); m != it->second.rend(); ++m)
    if (--modifier_users_[*m] == 0) typist_.release(*m);
  held_.erase(it);
}

void KeyFeeder::release_all() {
  while (!held_.empty()) release(Stroke{.ch = 0, .chord = {held_.begin()->first, 0}});
}

}  // namespace sim::frontend
