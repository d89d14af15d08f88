/*
 * Reads a key script into steps and works out how many frames they last. ScriptReader goes through
 * the text once: read takes a character at a time and hands what follows a '<' to skip_note or
 * bracket, and bracket tries waits, single keys and card steps before it takes the text for a
 * chord. Any error throws a ScriptError with a line and column, so no partial list of steps comes
 * back. script_frames then adds up the steps without playing them.
 */
#include "sim/frontend/keys/key_script.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "sim/frontend/keys/utf8.h"

namespace sim::frontend {

namespace {

class ScriptReader {
 public:
  // Keeps a view, not a copy: the text must outlive the reader.
  explicit ScriptReader(std::string_view text) : text_(text) {}

  std::vector<ScriptStep> read() {
    std::vector<ScriptStep> steps;
    while (pos_ < text_.size()) {
      // Taken before next() moves on, so an error points at the character itself, or at the '<' of
      // a bracket.
      const Place at = place();
      const char32_t c = next();
      if (c == '\n') {
        // A line break types nothing; Enter has to be written as <Enter>.
        ++line_;
        column_ = 1;
      } else if (c == '\r') {
        continue;
      } else if (c == '<') {
        if (pos_ < text_.size() && text_[pos_] == '<') {
          next();
          steps.push_back(Stroke{.ch = '<', .chord = {}});
        } else if (pos_ < text_.size() && text_[pos_] == '#') {
          skip_note(at);
        } else {
          steps.push_back(bracket(at));
        }
      } else if (c == '\t') {
        steps.push_back(Stroke{.chord = {Key::Tab}});
      } else if (auto ch = machine_char(c)) {
        steps.push_back(Stroke{.ch = *ch, .chord = {}});
      } else {
        fail(at, c < 0x20 || c == 0x7F ? "a control character; use a named key such as <Enter>"
                                       : "a character the JIS keyboard cannot type");
      }
    }
    return steps;
  }

 private:
  struct Place {
    unsigned line, column;
  };

  Place place() const { return {line_, column_}; }

  [[noreturn]] void fail(Place at, const std::string &what) const {
    throw ScriptError("key script, line " + std::to_string(at.line) + ", column " +
                      std::to_string(at.column) + ": " + what);
  }

  // Moves pos_ by bytes but column_ by one per character, so a character of three bytes counts as
  // one column. Text has to be consumed through here to keep error places right.
  char32_t next() {
    const auto decoded = decode_utf8(text_.substr(pos_));
    if (!decoded) fail(place(), "bytes that are not UTF-8");
    pos_ += decoded->length;
    ++column_;
    return decoded->code_point;
  }

  // A note, <# ...> (a recording says how it was made in notes): nothing to type.
  void skip_note(Place at) {
    const std::size_t close = text_.find('>', pos_);
    // Without a later line break find gives npos, which no '>' lies beyond, so a note may end on
    // the last line.
    if (close == std::string_view::npos || close > text_.find('\n', pos_)) fail(at, "'<#' without its '>'");
    while (pos_ <= close) next();
  }

  // The inside of <...>, after the '<' at `at`.
  ScriptStep bracket(Place at) {
    // The line's end is looked for only up to the '>', so a line of many brackets is read once.
    const std::size_t close = text_.find('>', pos_);
    if (close == std::string_view::npos || text_.substr(pos_, close - pos_).find('\n') != std::string_view::npos)
      fail(at, "'<' without its '>' (type << for a <)");
    const std::string_view inside = text_.substr(pos_, close - pos_);
    while (pos_ <= close) next();
    // "wait 3" has 6 characters and leaves "3" as the number. "wait " alone is too short and ends
    // up in chord as an unknown key.
    if (inside.size() > 5 && equal_ignoring_case(inside.substr(0, 5), "wait "))
      return Wait{wait_frames(at, inside.substr(5))};
    for (const bool press : {true, false}) {
      const std::string_view word = press ? "press " : "release ";
      if (inside.size() > word.size() && equal_ignoring_case(inside.substr(0, word.size()), word)) {
        const auto key = key_from_script_name(inside.substr(word.size()));
        if (!key) fail(at, "unknown key <" + std::string(inside) + ">");
        return RawKey{*key, press};
      }
    }
    if (equal_ignoring_case(inside, "Eject")) return CardStep{.insert = false};
    if (equal_ignoring_case(inside, "InsertCard")) return CardStep{.insert = true};
    return Stroke{.chord = chord(at, inside)};
  }

  unsigned wait_frames(Place at, std::string_view number) const {
    unsigned frames = 0;
    // from_chars takes no leading space or sign and reports a number too large for unsigned; the
    // check of `end` catches trailing text such as "3x".
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), frames);
    if (number.empty() || ec != std::errc{} || end != number.data() + number.size())
      fail(at, "<wait N> needs a whole number of frames, not '" + std::string(number) + "'");
    return frames;
  }

  // Takes modifiers off the front until no '+' is left: "Ctrl+Alt+X" gives kCtrl, then kAlt, and
  // "X" remains as the key. Modifiers may come in any order, each once.
  Chord chord(Place at, std::string_view inside) const {
    Chord chord;
    for (;;) {
      const std::size_t plus = inside.find('+');
      // A '+' at the very end is the key itself: nothing on this layout, but named clearly.
      if (plus == std::string_view::npos || plus + 1 == inside.size()) break;
      const std::string_view mod = inside.substr(0, plus);
      Mods bit = 0;
      if (equal_ignoring_case(mod, "Shift")) bit = kShift;
      else if (equal_ignoring_case(mod, "Ctrl")) bit = kCtrl;
      else if (equal_ignoring_case(mod, "Alt")) bit = kAlt;
      else fail(at, "unknown modifier '" + std::string(mod) + "' (Shift, Ctrl or Alt)");
      if (chord.mods & bit) fail(at, "modifier " + std::string(mod) + " twice");
      chord.mods |= bit;
      inside.remove_prefix(plus + 1);
    }
    const auto key = key_from_script_name(inside);
    if (!key) fail(at, "unknown key <" + std::string(inside) + ">");
    // With a modifier the same key is accepted: <Ctrl+A> is a chord, <A> an error.
    if (*key >= Key::A && *key <= Key::Digit9 && chord.mods == 0)
      fail(at, "<" + std::string(inside) + "> is a character: type it without brackets");
    chord.key = *key;
    return chord;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  unsigned line_ = 1, column_ = 1;
};

}  // namespace

std::vector<ScriptStep> parse_key_script(std::string_view utf8) { return ScriptReader(utf8).read(); }

// With an interval of 2, a stroke, <wait 3> and a stroke move the cursor to 2, 5 and 7, and the
// second stroke is held until 6, so the result is 7. Single keys and card steps add no time. The
// sum has 64 bits, so long waits don't wrap before the caller compares it with its limit.
std::uint64_t script_frames(const std::vector<ScriptStep> &steps, unsigned interval) {
  std::uint64_t cursor = 0, end = 0;
  for (const ScriptStep &step : steps) {
    if (const Wait *w = std::get_if<Wait>(&step)) {
      cursor += w->frames;
    } else if (std::holds_alternative<Stroke>(step)) {
      end = cursor + 1;  // held for one frame
      cursor += interval;
    }
  }
  // `end` is the larger when the interval is 0: one stroke leaves the cursor at 0 but still needs
  // its frame.
  return std::max(end, cursor);
}

}  // namespace sim::frontend
