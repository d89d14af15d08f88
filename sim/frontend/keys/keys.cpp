/*
 * Maps host characters and script names onto the machine's codes and the keyboard's keys. The
 * functions keep no state, and the lookups answer nullopt for input they do not know, so the
 * caller decides what that means.
 */
#include "sim/frontend/keys/keys.h"

namespace sim::frontend {

std::optional<std::uint8_t> machine_char(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return static_cast<std::uint8_t>(c);  // the backslash is 0x5C
  if (c == 0xA5) return std::uint8_t{0x5C};  // the yen sign
  return std::nullopt;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<Key> key_from_script_name(std::string_view name) {
  if (equal_ignoring_case(name, "KPDot")) return Key::KpDecimal;
  for (std::size_t i = 0; i < kPs2KeyCount; ++i) {
    // The index itself is cast to a key, so key values must run from 0 to kPs2KeyCount - 1 without
    // gaps.
    const Ps2KeyInfo &info = key_info(static_cast<Key>(i));
    if (equal_ignoring_case(info.name, name)) return info.key;
  }
  return std::nullopt;
}

std::optional<Key> letter_or_digit_key(char32_t c) {
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  // Relies on the letter keys being consecutive: 'c' becomes 'C', two after 'A', so the result is
  // Key::A + 2.
  if (c >= 'A' && c <= 'Z') return static_cast<Key>(static_cast<int>(Key::A) + static_cast<int>(c - 'A'));
  if (c >= '0' && c <= '9') return static_cast<Key>(static_cast<int>(Key::Digit0) + static_cast<int>(c - '0'));
  return std::nullopt;
}

}  // namespace sim::frontend
