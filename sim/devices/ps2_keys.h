// The physical keys of a JIS 106/109-key PS/2 keyboard and what scan code set 2 makes of
// them: each key's code and the form of its make and break sequences, its name for scripts
// and front ends, and the key (with or without Shift) that types a given character.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

enum class Ps2Key : std::uint8_t {
  // letters and digits first, in order, so that characters map by offset
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Escape, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  HankakuZenkaku, Minus, Caret, Yen, Backspace,
  Tab, At, LeftBracket, Enter,
  CapsLock, Semicolon, Colon, RightBracket,
  LeftShift, Comma, Period, Slash, Ro, RightShift,
  LeftCtrl, LeftWin, LeftAlt, Muhenkan, Space, Henkan, KatakanaHiragana, RightAlt, RightWin,
  Menu, RightCtrl,
  PrintScreen, ScrollLock, Pause,
  Insert, Home, PageUp, Delete, End, PageDown, Up, Left, Down, Right,
  NumLock, KpDivide, KpMultiply, KpSubtract, KpAdd, KpEnter, KpDecimal,
  Kp0, Kp1, Kp2, Kp3, Kp4, Kp5, Kp6, Kp7, Kp8, Kp9,
};
inline constexpr std::size_t kPs2KeyCount = static_cast<std::size_t>(Ps2Key::Kp9) + 1;

// How a key's make and break codes are formed in scan code set 2.
enum class Ps2KeyForm : std::uint8_t {
  Plain,        // xx / F0 xx
  Extended,     // E0 xx / E0 F0 xx
  Navigation,   // extended, with the extra E0 12 / E0 59 Shift codes by Num Lock and Shift
  KeypadSlash,  // extended, with the extra Shift codes while Shift is held
  PrintScreen,  // E0 12 E0 7C, or E0 7C with Shift or Ctrl, or 84 with Alt
  Pause,        // E1 14 77 E1 F0 14 F0 77, or E0 7E E0 F0 7E with Ctrl; no break, no repeat
};

struct Ps2KeyInfo {
  Ps2Key key;
  std::string_view name;  // as scripts and front ends name it, e.g. "Left", "KpEnter", "A"
  std::uint8_t code;      // the set-2 code (after E0 for the extended forms)
  Ps2KeyForm form;
};

const Ps2KeyInfo &key_info(Ps2Key key);
std::optional<Ps2Key> key_from_name(std::string_view name);

// What shapes a key's codes: the modifier keys held and the keyboard's Num Lock LED.
struct Ps2CodeState {
  bool left_shift = false, right_shift = false, ctrl = false, alt = false, num_lock = false;
};
// The make (press) or break codes of a key in scan code set 2; Pause has no break codes.
std::vector<std::uint8_t> scan_codes(Ps2Key key, bool press, const Ps2CodeState &state);
// What a typematic repeat of a held key sends: its make code without extra Shift codes.
std::vector<std::uint8_t> repeat_codes(Ps2Key key, const Ps2CodeState &state);

// A key and whether Shift must be held for it.
struct Ps2Stroke {
  Ps2Key key;
  bool shift;
};
// The key of the JIS layout that types `ch` (printable ASCII, '\n' Enter, '\t' Tab,
// '\b' Backspace, 0x1B Esc; 0x5C is the yen sign on the Yen key); nothing when no key
// types it. Caps Lock is not looked at.
std::optional<Ps2Stroke> jis_stroke_for(char ch);

}  // namespace sim
