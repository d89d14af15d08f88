// The key script of headless runs: characters typed as they stand (through the JIS layout),
// "<<" for a "<", named keys and chords in angle brackets (<Enter>, <Ctrl+Shift+End>), and
// <wait N> for N frames; <press KEY> and <release KEY> move one key alone (a recorded session
// holds keys as long as they were held). Line breaks only separate lines of the script; a
// tab is <Tab>; <# ...> is a note, which types nothing.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/frontend/keys/keys.h"

namespace sim::frontend {

// A fault in a script, with its line and column (counted in characters, from 1).
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Wait {
  unsigned frames = 0;
  bool operator==(const Wait &) const = default;
};
// One key pressed or released at the script's time, which this does not move on.
struct RawKey {
  Key key{};
  bool press = true;
  bool operator==(const RawKey &) const = default;
};
// <Eject> takes the card out of the slot, <InsertCard> puts it back; neither takes time.
struct CardStep {
  bool insert = false;
  bool operator==(const CardStep &) const = default;
};
using ScriptStep = std::variant<Stroke, Wait, RawKey, CardStep>;

// The largest key script file taken: 16 MiB, millions of keys (a recorded session writes a
// few bytes a key and its wait), more than a day of typing.
inline constexpr std::size_t kMaxKeyScriptBytes = 16u << 20;

// Steps in the order they come; time linear in the script's length.
std::vector<ScriptStep> parse_key_script(std::string_view utf8);

// Frames from the first stroke's press to the last one's release, when strokes follow one
// another `interval` frames apart, each held for a frame, and waits move the rest on.
// Counted in 64 bits: waits may add up past any run.
std::uint64_t script_frames(const std::vector<ScriptStep> &steps, unsigned interval);

}  // namespace sim::frontend
