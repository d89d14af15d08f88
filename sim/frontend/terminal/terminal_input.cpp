/*
 * Turns raw terminal bytes into KeyEvents, keeping whatever is incomplete in buffer_ until more
 * bytes or a flush settle it. feed and flush hand the start of the buffer to decode, which returns
 * the bytes it used, or 0 to wait; bytes that start with Esc go on to escape and, for control
 * sequences, to csi. Recognised keys pass through control, key or character and end in emit, which
 * queues them for take_events. The terminal's reply about its keyboard flags sets
 * releases_reported_, and that changes how emit labels the events decoded after it.
 */
#include "sim/frontend/terminal/terminal_input.h"

#include "sim/frontend/keys/utf8.h"

namespace sim::frontend {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr std::size_t kLongestSequence = 64;  // beyond this an unfinished sequence is noise

// kitty's event types, and kLegacy for keys that come as plain bytes or sequences that no
// release ever follows.
constexpr int kLegacy = 0, kPress = 1, kRepeat = 2, kRelease = 3;

// The parameters of a control sequence: ';' separates them, ':' their sub-parameters.
struct Params {
  std::vector<std::vector<unsigned>> fields;
  // A parameter that is missing, empty or 0 yields the fallback. For "1;5:3", get(1, 0, 1) is 5,
  // get(1, 1, kPress) is 3 and get(2, 0, 0) is 0.
  unsigned get(std::size_t i, std::size_t sub, unsigned fallback) const {
    if (i >= fields.size() || sub >= fields[i].size() || fields[i][sub] == 0) return fallback;
    return fields[i][sub];
  }
};

Params parse_params(std::string_view text) {
  Params p;
  p.fields.emplace_back();
  // Each field starts with a 0, so back().back() below has a value to extend even for empty text
  // or two separators in a row.
  p.fields.back().push_back(0);
  for (const char c : text) {
    if (c == ';') {
      p.fields.emplace_back();
      p.fields.back().push_back(0);
    } else if (c == ':') {
      p.fields.back().push_back(0);
    } else if (c >= '0' && c <= '9') {
      unsigned &v = p.fields.back().back();
      // Digits are ignored once the value reaches 10,000,000, so it stops at 99,999,999 at most
      // and cannot overflow 32 bits.
      if (v < 10'000'000) v = v * 10 + static_cast<unsigned>(c - '0');
    }
  }
  return p;
}

// xterm's modifier parameter: 1 + the bits Shift 1, Alt 2, Ctrl 4, Meta 32 (locks ignored).
Mods mods_from_parameter(unsigned m) {
  // 5 gives bits 4, Ctrl; 6 gives bits 5, Shift and Ctrl.
  const unsigned bits = m > 0 ? m - 1 : 0;
  Mods mods = 0;
  if (bits & 1) mods |= kShift;
  if (bits & (2 | 32)) mods |= kAlt;
  if (bits & 4) mods |= kCtrl;
  return mods;
}

std::optional<Key> final_letter_key(char final) {
  switch (final) {
    case 'A': return Key::Up;
    case 'B': return Key::Down;
    case 'C': return Key::Right;
    case 'D': return Key::Left;
    case 'H': return Key::Home;
    case 'F': return Key::End;
    case 'E': return Key::Kp5;  // the keypad's middle key with Num Lock off
    case 'P': return Key::F1;
    case 'Q': return Key::F2;
    case 'R': return Key::F3;
    case 'S': return Key::F4;
    default: return std::nullopt;
  }
}

std::optional<Key> tilde_key(unsigned n) {
  switch (n) {
    case 1: case 7: return Key::Home;
    case 2: return Key::Insert;
    case 3: return Key::Delete;
    case 4: case 8: return Key::End;
    case 5: return Key::PageUp;
    case 6: return Key::PageDown;
    case 11: return Key::F1;
    case 12: return Key::F2;
    case 13: return Key::F3;
    case 14: return Key::F4;
    case 15: return Key::F5;
    case 17: return Key::F6;
    case 18: return Key::F7;
    case 19: return Key::F8;
    case 20: return Key::F9;
    case 21: return Key::F10;
    case 23: return Key::F11;
    case 24: return Key::F12;
    default: return std::nullopt;
  }
}

// The keypad in application mode (SS3 p .. y and friends).
std::optional<Key> ss3_keypad_key(char c) {
  // Needs Kp0 to Kp9 to be consecutive in Key: 's' is 3 past 'p' and gives Kp3.
  if (c >= 'p' && c <= 'y') return static_cast<Key>(static_cast<int>(Key::Kp0) + (c - 'p'));
  switch (c) {
    case 'M': return Key::KpEnter;
    case 'j': return Key::KpMultiply;
    case 'k': return Key::KpAdd;
    case 'm': return Key::KpSubtract;
    case 'n': return Key::KpDecimal;
    case 'o': return Key::KpDivide;
    default: return std::nullopt;
  }
}

// kitty's code points of keys without a character (its private-use range).
std::optional<Key> kitty_functional_key(unsigned cp) {
  if (cp >= 57399 && cp <= 57408) return static_cast<Key>(static_cast<int>(Key::Kp0) + static_cast<int>(cp - 57399));
  switch (cp) {
    case 57358: return Key::CapsLock;
    case 57359: return Key::ScrollLock;
    case 57360: return Key::NumLock;
    case 57361: return Key::PrintScreen;
    case 57362: return Key::Pause;
    case 57363: return Key::Menu;
    case 57409: return Key::KpDecimal;
    case 57410: return Key::KpDivide;
    case 57411: return Key::KpMultiply;
    case 57412: return Key::KpSubtract;
    case 57413: return Key::KpAdd;
    case 57414: return Key::KpEnter;
    // The keypad's navigation codes are the same physical keys as its digits.
    case 57417: return Key::Kp4;
    case 57418: return Key::Kp6;
    case 57419: return Key::Kp8;
    case 57420: return Key::Kp2;
    case 57421: return Key::Kp9;
    case 57422: return Key::Kp3;
    case 57423: return Key::Kp7;
    case 57424: return Key::Kp1;
    case 57425: return Key::Kp0;
    case 57426: return Key::KpDecimal;
    case 57427: return Key::Kp5;
    case 57441: return Key::LeftShift;
    case 57442: return Key::LeftCtrl;
    case 57443: return Key::LeftAlt;
    case 57444: return Key::LeftWin;
    case 57447: return Key::RightShift;
    case 57448: return Key::RightCtrl;
    case 57449: return Key::RightAlt;
    case 57450: return Key::RightWin;
    default: return std::nullopt;
  }
}

}  // namespace

// An ESC [ 1 ; left by one call is decoded again from its Esc once the next call brings 5 D, so a
// key split over two reads still arrives as one.
void TerminalInput::feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::size_t taken;
  while (!buffer_.empty() && (taken = decode(buffer_, false)) > 0) buffer_.erase(0, taken);
}

// Ends because decode with final set takes at least one byte on every path; a new path that
// returned 0 there would loop forever.
void TerminalInput::flush() {
  while (!buffer_.empty()) buffer_.erase(0, decode(buffer_, true));
}

std::size_t TerminalInput::decode(std::string_view b, bool final) {
  const auto c = static_cast<unsigned char>(b[0]);
  if (c == kEsc) return escape(b, final);
  if (c < 0x20 || c == 0x7F) {
    control(c, 0);
    return 1;
  }
  if (const auto decoded = decode_utf8(b)) {
    character(decoded->code_point, 0, kLegacy);
    return decoded->length;
  }
  // Not UTF-8: wait for the rest of a character that has only begun, else drop the byte.
  const bool unfinished = utf8_length(c) > b.size() && !final;
  return unfinished ? 0 : 1;
}

std::size_t TerminalInput::escape(std::string_view b, bool final) {
  if (b.size() == 1) {
    if (!final) return 0;
    key(Key::Escape, 0, kLegacy);
    return 1;
  }
  const auto next = static_cast<unsigned char>(b[1]);
  if (next == '[') {
    for (std::size_t i = 2; i < b.size(); ++i) {
      const auto ch = static_cast<unsigned char>(b[i]);
      if (ch >= 0x40 && ch <= 0x7E) {
        if (ch == '[' && i == 2) {  // the Linux console's F1 .. F5: ESC [ [ A .. E
          if (b.size() < 4) return final ? b.size() : 0;
          const char f = b[3];
          if (f >= 'A' && f <= 'E') key(static_cast<Key>(static_cast<int>(Key::F1) + (f - 'A')), 0, kLegacy);
          return 4;
        }
        return csi(b, i);
      }
      // Returning i leaves the odd byte in the buffer: in ESC [ 1 ESC [ A the first three bytes go
      // and the rest decodes as Up.
      if (ch < 0x20 || ch > 0x3F) return i;  // not a sequence after all: drop what came
    }
    return final || b.size() > kLongestSequence ? b.size() : 0;
  }
  if (next == 'O') {
    // ESC O opens an SS3 key but is also Alt+O, and only the absence of a third byte tells them
    // apart.
    if (b.size() < 3) {
      if (!final) return 0;
      character('O', kAlt, kLegacy);
      return 2;
    }
    const char f = b[2];
    if (auto k = final_letter_key(f)) key(*k, 0, kLegacy);
    else if (auto kp = ss3_keypad_key(f)) key(*kp, 0, kLegacy);
    return 3;
  }
  // Only the first Esc is taken, since the second may open a sequence: ESC ESC [ A is Escape, then
  // Up.
  if (next == kEsc) {
    key(Key::Escape, 0, kLegacy);
    return 1;
  }
  if (next < 0x20 || next == 0x7F) {
    control(next, kAlt);
    return 2;
  }
  if (const auto decoded = decode_utf8(b.substr(1))) {
    character(decoded->code_point, kAlt, kLegacy);
    return 1 + decoded->length;
  }
  return utf8_length(next) > b.size() - 1 && !final ? 0 : 2;
}

// `end` is the index of the final byte. Every path returns end + 1, so a sequence with no matching
// key is swallowed whole instead of leaking its characters as typed text.
std::size_t TerminalInput::csi(std::string_view b, std::size_t end) {
  std::string_view body = b.substr(2, end - 2);
  const char final = b[end];
  char prefix = 0;
  if (!body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '<' || body[0] == '=')) {
    prefix = body[0];
    body.remove_prefix(1);
  }
  const Params p = parse_params(body);
  if (prefix == '?' && final == 'u') {  // kitty: the flags in force
    // The bit of value 2 stands for release reports: a reply of ESC [ ? 3 u turns them on, ESC [ ?
    // 1 u off.
    releases_reported_ = (p.get(0, 0, 0) & 2) != 0;
    return end + 1;
  }
  if (prefix) return end + 1;  // replies to other queries
  // ESC [ 1 ; 5 R is Ctrl+F3, while ESC [ 7 ; 20 R stores column 20. This has to come before
  // final_letter_key, which would make F3 of both.
  if (final == 'R' && p.get(0, 0, 1) > 1) {  // a cursor position report: F3 has a 1 there
    reported_column_ = static_cast<int>(p.get(1, 0, 1));
    return end + 1;
  }
  const Mods mods = mods_from_parameter(p.get(1, 0, 1));
  // ESC [ 97 ; 5 : 3 u carries modifiers 5 (Ctrl) and event 3, a release; without the
  // sub-parameter it is a press.
  const int event = static_cast<int>(p.get(1, 1, kPress));
  if (final == '~') {
    const unsigned n = p.get(0, 0, 0);
    if (n == 27) {  // xterm modifyOtherKeys: CSI 27 ; modifiers ; character ~
      const unsigned cp = p.get(2, 0, 0);
      if (cp < 0x20 || cp == 0x7F) control(static_cast<unsigned char>(cp), mods);
      else character(cp, mods, kLegacy);
    } else if (auto k = tilde_key(n)) {
      key(*k, mods, event);
    }
  } else if (final == 'u') {
    const unsigned cp = p.get(0, 0, 0);
    // Functional codes are looked up first, because as numbers above 0x20 they would otherwise
    // pass for characters.
    if (auto k = kitty_functional_key(cp)) key(*k, mods, event);
    else if (cp == 9) key(Key::Tab, mods, event);
    else if (cp == 13) key(Key::Enter, mods, event);
    else if (cp == 27) key(Key::Escape, mods, event);
    else if (cp == 8 || cp == 127) key(Key::Backspace, mods, event);
    else if (cp >= 0x20) character(cp, mods, event);
  } else if (final == 'Z') {
    key(Key::Tab, static_cast<Mods>(mods | kShift), event);
  } else if (auto k = final_letter_key(final)) {
    key(*k, mods, event);
  }
  return end + 1;
}

void TerminalInput::control(unsigned char c, Mods mods) {
  switch (c) {
    // 0x08, 0x09, 0x0A and 0x0D are also Ctrl+H, Ctrl+I, Ctrl+J and Ctrl+M; they count as the
    // named keys and so never reach the letter range.
    case 0x08: case 0x7F: key(Key::Backspace, mods, kLegacy); return;
    case 0x09: key(Key::Tab, mods, kLegacy); return;
    case 0x0A: case 0x0D: key(Key::Enter, mods, kLegacy); return;
    case 0x00: key(Key::Space, mods | kCtrl, kLegacy); return;
    case 0x1C: key(Key::Yen, mods | kCtrl, kLegacy); return;
    case 0x1D: key(Key::RightBracket, mods | kCtrl, kLegacy); return;
    case 0x1E: key(Key::Caret, mods | kCtrl, kLegacy); return;
    case 0x1F: key(Key::Minus, mods | kCtrl, kLegacy); return;
    default:
      // Relies on A to Z being consecutive in Key: 0x11 is A + 16, Ctrl+Q.
      if (c >= 0x01 && c <= 0x1A) key(static_cast<Key>(static_cast<int>(Key::A) + c - 1), mods | kCtrl, kLegacy);
  }
}

void TerminalInput::key(Key k, Mods mods, int event) { emit(Stroke{.ch = 0, .chord = {k, mods}}, event); }

// Sends text on as a machine character, except that space goes as Key::Space and a letter or digit
// with Ctrl or Alt as its key. Shift alone leaves it a character. One that machine_char cannot map
// gives no event.
void TerminalInput::character(char32_t c, Mods mods, int event) {
  if (c == ' ') return key(Key::Space, mods, event);
  // With a modifier, a letter or digit is its key (kitty and modifyOtherKeys send the base
  // character: Ctrl+Shift+A arrives as 'a' with Shift and Ctrl).
  if (mods & (kCtrl | kAlt))
    if (auto k = letter_or_digit_key(c)) return key(*k, mods, event);
  if (auto m = machine_char(c)) emit(Stroke{.ch = *m, .chord = {Key{}, mods}}, event);
}

void TerminalInput::emit(const Stroke &s, int event) {
  KeyEvent e{.kind = KeyEvent::Kind::Stroke, .stroke = s};
  // Legacy keys stay strokes even after the confirmation, since a Press would wait for a release
  // that never comes. Before it, a kitty press is a plain stroke too.
  if (event != kLegacy && releases_reported_) {
    e.kind = event == kRelease ? KeyEvent::Kind::Release
             : event == kRepeat ? KeyEvent::Kind::Repeat
                                : KeyEvent::Kind::Press;
  } else if (event == kRepeat || event == kRelease) {
    return;  // reported by a terminal that has not said it would: no press is held
  }
  events_.push_back(e);
}

}  // namespace sim::frontend
