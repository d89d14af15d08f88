/*
 * Turns key presses and releases into the byte sequences of scan code set 2, and characters into
 * key strokes, all from constant tables. The key table is indexed directly by the enum value, and
 * a compile-time check holds the two in the same order. For make and break codes, the key's form
 * selects a pattern, and the modifier and Num Lock state passed in selects the variant of it.
 * Nothing is remembered between calls, so a caller has to pass the state that holds at that moment
 * for each press, repeat and release.
 */
#include "sim/devices/ps2_keys.h"

#include <array>

#include "sim/kernel/types.h"

namespace sim {

namespace {

using K = Ps2Key;
using F = Ps2KeyForm;

// In the order of the enum (checked below).
constexpr std::array<Ps2KeyInfo, kPs2KeyCount> kKeys = {{
    {K::A, "A", 0x1C, F::Plain}, {K::B, "B", 0x32, F::Plain}, {K::C, "C", 0x21, F::Plain},
    {K::D, "D", 0x23, F::Plain}, {K::E, "E", 0x24, F::Plain}, {K::F, "F", 0x2B, F::Plain},
    {K::G, "G", 0x34, F::Plain}, {K::H, "H", 0x33, F::Plain}, {K::I, "I", 0x43, F::Plain},
    {K::J, "J", 0x3B, F::Plain}, {K::K, "K", 0x42, F::Plain}, {K::L, "L", 0x4B, F::Plain},
    {K::M, "M", 0x3A, F::Plain}, {K::N, "N", 0x31, F::Plain}, {K::O, "O", 0x44, F::Plain},
    {K::P, "P", 0x4D, F::Plain}, {K::Q, "Q", 0x15, F::Plain}, {K::R, "R", 0x2D, F::Plain},
    {K::S, "S", 0x1B, F::Plain}, {K::T, "T", 0x2C, F::Plain}, {K::U, "U", 0x3C, F::Plain},
    {K::V, "V", 0x2A, F::Plain}, {K::W, "W", 0x1D, F::Plain}, {K::X, "X", 0x22, F::Plain},
    {K::Y, "Y", 0x35, F::Plain}, {K::Z, "Z", 0x1A, F::Plain},
    {K::Digit0, "0", 0x45, F::Plain}, {K::Digit1, "1", 0x16, F::Plain},
    {K::Digit2, "2", 0x1E, F::Plain}, {K::Digit3, "3", 0x26, F::Plain},
    {K::Digit4, "4", 0x25, F::Plain}, {K::Digit5, "5", 0x2E, F::Plain},
    {K::Digit6, "6", 0x36, F::Plain}, {K::Digit7, "7", 0x3D, F::Plain},
    {K::Digit8, "8", 0x3E, F::Plain}, {K::Digit9, "9", 0x46, F::Plain},
    {K::Escape, "Esc", 0x76, F::Plain},
    {K::F1, "F1", 0x05, F::Plain}, {K::F2, "F2", 0x06, F::Plain}, {K::F3, "F3", 0x04, F::Plain},
    {K::F4, "F4", 0x0C, F::Plain}, {K::F5, "F5", 0x03, F::Plain}, {K::F6, "F6", 0x0B, F::Plain},
    {K::F7, "F7", 0x83, F::Plain}, {K::F8, "F8", 0x0A, F::Plain}, {K::F9, "F9", 0x01, F::Plain},
    {K::F10, "F10", 0x09, F::Plain}, {K::F11, "F11", 0x78, F::Plain}, {K::F12, "F12", 0x07, F::Plain},
    {K::HankakuZenkaku, "HankakuZenkaku", 0x0E, F::Plain}, {K::Minus, "Minus", 0x4E, F::Plain},
    {K::Caret, "Caret", 0x55, F::Plain}, {K::Yen, "Yen", 0x6A, F::Plain},
    {K::Backspace, "Backspace", 0x66, F::Plain},
    {K::Tab, "Tab", 0x0D, F::Plain}, {K::At, "At", 0x54, F::Plain},
    {K::LeftBracket, "LeftBracket", 0x5B, F::Plain}, {K::Enter, "Enter", 0x5A, F::Plain},
    {K::CapsLock, "CapsLock", 0x58, F::Plain}, {K::Semicolon, "Semicolon", 0x4C, F::Plain},
    {K::Colon, "Colon", 0x52, F::Plain}, {K::RightBracket, "RightBracket", 0x5D, F::Plain},
    {K::LeftShift, "LeftShift", 0x12, F::Plain}, {K::Comma, "Comma", 0x41, F::Plain},
    {K::Period, "Period", 0x49, F::Plain}, {K::Slash, "Slash", 0x4A, F::Plain},
    {K::Ro, "Ro", 0x51, F::Plain}, {K::RightShift, "RightShift", 0x59, F::Plain},
    {K::LeftCtrl, "LeftCtrl", 0x14, F::Plain}, {K::LeftWin, "LeftWin", 0x1F, F::Extended},
    {K::LeftAlt, "LeftAlt", 0x11, F::Plain}, {K::Muhenkan, "Muhenkan", 0x67, F::Plain},
    {K::Space, "Space", 0x29, F::Plain}, {K::Henkan, "Henkan", 0x64, F::Plain},
    {K::KatakanaHiragana, "KatakanaHiragana", 0x13, F::Plain},
    {K::RightAlt, "RightAlt", 0x11, F::Extended}, {K::RightWin, "RightWin", 0x27, F::Extended},
    {K::Menu, "Menu", 0x2F, F::Extended}, {K::RightCtrl, "RightCtrl", 0x14, F::Extended},
    {K::PrintScreen, "PrintScreen", 0x7C, F::PrintScreen},
    {K::ScrollLock, "ScrollLock", 0x7E, F::Plain}, {K::Pause, "Pause", 0x00, F::Pause},
    {K::Insert, "Insert", 0x70, F::Navigation}, {K::Home, "Home", 0x6C, F::Navigation},
    {K::PageUp, "PageUp", 0x7D, F::Navigation}, {K::Delete, "Delete", 0x71, F::Navigation},
    {K::End, "End", 0x69, F::Navigation}, {K::PageDown, "PageDown", 0x7A, F::Navigation},
    {K::Up, "Up", 0x75, F::Navigation}, {K::Left, "Left", 0x6B, F::Navigation},
    {K::Down, "Down", 0x72, F::Navigation}, {K::Right, "Right", 0x74, F::Navigation},
    {K::NumLock, "NumLock", 0x77, F::Plain}, {K::KpDivide, "KpDivide", 0x4A, F::KeypadSlash},
    {K::KpMultiply, "KpMultiply", 0x7C, F::Plain}, {K::KpSubtract, "KpSubtract", 0x7B, F::Plain},
    {K::KpAdd, "KpAdd", 0x79, F::Plain}, {K::KpEnter, "KpEnter", 0x5A, F::Extended},
    {K::KpDecimal, "KpDecimal", 0x71, F::Plain},
    {K::Kp0, "Kp0", 0x70, F::Plain}, {K::Kp1, "Kp1", 0x69, F::Plain}, {K::Kp2, "Kp2", 0x72, F::Plain},
    {K::Kp3, "Kp3", 0x7A, F::Plain}, {K::Kp4, "Kp4", 0x6B, F::Plain}, {K::Kp5, "Kp5", 0x73, F::Plain},
    {K::Kp6, "Kp6", 0x74, F::Plain}, {K::Kp7, "Kp7", 0x6C, F::Plain}, {K::Kp8, "Kp8", 0x75, F::Plain},
    {K::Kp9, "Kp9", 0x7D, F::Plain},
}};

// Entry i must describe the key whose enum value is i, since key_info indexes without searching. A
// table that is too short fails as well: its unfilled entries have key value 0, which is A and
// does not match their index.
constexpr bool in_enum_order() {
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (static_cast<std::size_t>(kKeys[i].key) != i) return false;
  return true;
}
static_assert(in_enum_order(), "the key table follows the order of Ps2Key");

// Printable characters of the JIS layout other than letters and digits.
struct CharKey {
  char ch;
  Ps2Key key;
  bool shift;
};
// Searched linearly by jis_stroke_for. A key appears once for each character it types, such as '-'
// and '=' on Minus. Digit0 has no entry because Shift with it types nothing here.
constexpr CharKey kPunctuation[] = {
    {' ', K::Space, false},        {'!', K::Digit1, true},        {'"', K::Digit2, true},
    {'#', K::Digit3, true},        {'$', K::Digit4, true},        {'%', K::Digit5, true},
    {'&', K::Digit6, true},        {'\'', K::Digit7, true},       {'(', K::Digit8, true},
    {')', K::Digit9, true},        {'-', K::Minus, false},        {'=', K::Minus, true},
    {'^', K::Caret, false},        {'~', K::Caret, true},         {'\\', K::Yen, false},
    {'|', K::Yen, true},           {'@', K::At, false},           {'`', K::At, true},
    {'[', K::LeftBracket, false},  {'{', K::LeftBracket, true},   {';', K::Semicolon, false},
    {'+', K::Semicolon, true},     {':', K::Colon, false},        {'*', K::Colon, true},
    {']', K::RightBracket, false}, {'}', K::RightBracket, true},  {',', K::Comma, false},
    {'<', K::Comma, true},         {'.', K::Period, false},       {'>', K::Period, true},
    {'/', K::Slash, false},        {'?', K::Slash, true},         {'_', K::Ro, true},
    {'\n', K::Enter, false},       {'\t', K::Tab, false},         {'\b', K::Backspace, false},
    {'\x1b', K::Escape, false},
};

// Does no range check: the caller must keep n inside a run of consecutive enum values. For
// example, 'c' - 'a' is 2, and A + 2 is C.
Ps2Key offset_key(Ps2Key first, int n) { return static_cast<Ps2Key>(static_cast<int>(first) + n); }

constexpr std::uint8_t kExtended = 0xE0, kBreak = 0xF0, kPausePrefix = 0xE1;
// The same codes as the real Shift keys in the table; only the E0 in front tells them apart.
constexpr std::uint8_t kFakeLeftShift = 0x12, kFakeRightShift = 0x59;
constexpr std::uint8_t kSysRq = 0x84;  // Print Screen with Alt
constexpr std::uint8_t kBreakCode = 0x7E;  // Ctrl + Pause

using Codes = std::vector<std::uint8_t>;

// Takes the first sequence by value, so the caller's own copy is left unchanged while the second
// is appended.
Codes join(Codes a, const Codes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The extra Shift codes: fake makes, or fake breaks, of the Shift keys held.
Codes fake_shifts(const Ps2CodeState &s, bool as_break) {
  Codes v;
  // Left comes before right, for makes and breaks alike. With neither Shift held the result is
  // empty, so joining it changes nothing.
  for (auto [held, code] : {std::pair{s.left_shift, kFakeLeftShift}, std::pair{s.right_shift, kFakeRightShift}}) {
    if (!held) continue;
    v.push_back(kExtended);
    // The break byte belongs between the prefix and the code: a held Left Shift gives E0 F0 12 as
    // a break and E0 12 as a make.
    if (as_break) v.push_back(kBreak);
    v.push_back(code);
  }
  return v;
}

}  // namespace

const Ps2KeyInfo &key_info(Ps2Key key) {
  const auto i = static_cast<std::size_t>(key);
  // Catches values cast to Ps2Key that lie past the last key, which would otherwise read beyond
  // the table.
  if (i >= kKeys.size()) throw SimError("ps2 keyboard: no key number " + std::to_string(i));
  return kKeys[i];
}

std::optional<Ps2Key> key_from_name(std::string_view name) {
  // The match is exact, including case: "Left" is found, "left" is not.
  for (const Ps2KeyInfo &k : kKeys)
    if (k.name == name) return k.key;
  return std::nullopt;
}

Codes scan_codes(Ps2Key key, bool press, const Ps2CodeState &s) {
  const Ps2KeyInfo &k = key_info(key);
  const std::uint8_t c = k.code;
  const bool shift = s.left_shift || s.right_shift;
  const Codes make = {kExtended, c}, brk = {kExtended, kBreak, c};
  // The release mirrors the press, so the key's own codes stay inside the simulated Shift: for
  // Left, E0 12 E0 6B on press and E0 F0 6B E0 F0 12 on release.
  const Codes make_in_fake_shift = {kExtended, kFakeLeftShift, kExtended, c};
  const Codes break_in_fake_shift = {kExtended, kBreak, c, kExtended, kBreak, kFakeLeftShift};
  switch (k.form) {
    case Ps2KeyForm::Plain: return press ? Codes{c} : Codes{kBreak, c};
    case Ps2KeyForm::Extended: return press ? make : brk;
    case Ps2KeyForm::Navigation:
      // Navigation keys share their codes with keypad keys (Left and Kp4 are both 6B), and Num
      // Lock and Shift decide what those mean. With Num Lock on and no Shift held, a Shift is
      // simulated around the key.
      if (s.num_lock && !shift) return press ? make_in_fake_shift : break_in_fake_shift;
      // With Num Lock off, the held Shift is lifted before the key and put back after it. Left
      // with Left Shift held sends E0 F0 12 E0 6B, then E0 F0 6B E0 12 on release.
      if (!s.num_lock && shift) return press ? join(fake_shifts(s, true), make) : join(brk, fake_shifts(s, false));
      // Num Lock and Shift are both on or both off here, so no extra codes are needed.
      return press ? make : brk;
    case Ps2KeyForm::KeypadSlash:
      // Num Lock plays no part for this key. Without Shift the extra part is empty, leaving E0 4A
      // and E0 F0 4A.
      return press ? join(fake_shifts(s, true), make) : join(brk, fake_shifts(s, false));
    case Ps2KeyForm::PrintScreen:
      // Alt is tested first, so it wins over Shift and Ctrl held at the same time.
      if (s.alt) return press ? Codes{kSysRq} : Codes{kBreak, kSysRq};
      if (shift || s.ctrl) return press ? make : brk;
      return press ? make_in_fake_shift : break_in_fake_shift;
    case Ps2KeyForm::Pause:
      // The press already sends both the make and the break part, so a release yields an empty
      // sequence that callers must accept.
      if (!press) return {};
      if (s.ctrl) return {kExtended, kBreakCode, kExtended, kBreak, kBreakCode};
      // The whole sequence is spelled out, so the code 00 in this key's table entry is not used
      // here.
      return {kPausePrefix, 0x14, 0x77, kPausePrefix, kBreak, 0x14, kBreak, 0x77};
  }
  // Each form above returns, so this is reached only when a table entry holds a value outside the
  // enum.
  throw SimError("ps2 keyboard: key " + std::string(k.name) + " has no scan code form");
}

Codes repeat_codes(Ps2Key key, const Ps2CodeState &s) {
  const Ps2KeyInfo &k = key_info(key);
  if (k.form == Ps2KeyForm::Plain) return {k.code};
  if (k.form == Ps2KeyForm::PrintScreen && s.alt) return {kSysRq};
  // Navigation keys repeat without the extra Shift codes whatever the state: Left gives E0 6B even
  // with Num Lock on.
  return {kExtended, k.code};
}

std::optional<Ps2Stroke> jis_stroke_for(char ch) {
  // Both letter ranges map to the same keys and differ only in Shift: 'c' is C without it, 'C' is
  // C with it.
  if (ch >= 'a' && ch <= 'z') return Ps2Stroke{offset_key(K::A, ch - 'a'), false};
  if (ch >= 'A' && ch <= 'Z') return Ps2Stroke{offset_key(K::A, ch - 'A'), true};
  if (ch >= '0' && ch <= '9') return Ps2Stroke{offset_key(K::Digit0, ch - '0'), false};
  for (const CharKey &c : kPunctuation)
    if (c.ch == ch) return Ps2Stroke{c.key, c.shift};
  return std::nullopt;
}

}  // namespace sim
