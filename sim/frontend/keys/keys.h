// The keys of the front ends: a key of the JIS keyboard (the keyboard model's own), the
// modifiers of a chord, and a stroke (a character to type, or a key with modifiers). The
// terminal decoder, the window and the key script all speak in these.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "sim/devices/ps2_keys.h"

namespace sim::frontend {

using Key = Ps2Key;

// Modifier bits of a chord.
using Mods = std::uint8_t;
inline constexpr Mods kShift = 1, kCtrl = 2, kAlt = 4;

// A key with the modifiers held around it.
struct Chord {
  Key key{};
  Mods mods = 0;
  bool operator==(const Chord &) const = default;
};

// One key action: a character typed through the JIS layout (the layout decides the key and
// the Shift it needs; chord.mods adds to them), or a chord.
struct Stroke {
  std::uint8_t ch = 0;  // non-zero: the machine's character code to type (0x5C is the yen sign)
  Chord chord;          // the key when ch is 0
  bool operator==(const Stroke &) const = default;
};

// The machine's character code that a host character types: printable ASCII as it stands,
// the yen sign and the backslash both as 0x5C (the yen key); none for anything else.
std::optional<std::uint8_t> machine_char(char32_t c);

bool equal_ignoring_case(std::string_view a, std::string_view b);  // ASCII letters only

// The key a key script names: the keyboard's names in any case ("Enter", "pageup", "KP0",
// "KPEnter"), and "KPDot" for the keypad's decimal point.
std::optional<Key> key_from_script_name(std::string_view name);
// The letter or digit key of `c` ('a' and 'A' both give Key::A), or none.
std::optional<Key> letter_or_digit_key(char32_t c);

}  // namespace sim::frontend
