// The keys of a live session (the terminal or the window) written as a key script that
// replays it: `--headless --keys FILE` then gives the keyboard the same actions at the same
// cycles, so the run is the same as the session was. A stroke is written as the character it
// types or as a chord, a key pressed and released on its own as <press KEY> and
// <release KEY>, and the frames between as <wait N>, counted so that the script's time runs
// from power-on as the session's did. Every action must start a frame (the key feeder sees
// to it) and come no earlier than the one before. The file is written as the session goes,
// so a session that ends badly keeps its keys.
#pragma once
#include <fstream>
#include <string>

#include "sim/frontend/keys/keys.h"
#include "sim/kernel/types.h"

namespace sim::frontend {

class KeyRecorder {
 public:
  // Creates `path` (a StartError when it cannot).
  explicit KeyRecorder(const std::string &path);

  // A stroke at `at`, after which the next goes no earlier than `next`: the live pace, which
  // must be the replay's --key-interval (2 frames by default, as the front ends type).
  void stroke(Cycle at, const Stroke &s, Cycle next);
  void key(Cycle at, Key key, bool press);
  // The card taken out (<Eject>) or put back (<InsertCard>) at `at`, or where the script's
  // time is when a stroke's interval still runs then.
  void card(Cycle at, bool insert);
  // The session ended at `at`: a last wait brings the script to its frame. The frames from
  // power-on to the end, which --frames gives the replay.
  unsigned finish(Cycle at);

  const std::string &path() const { return path_; }

 private:
  void wait_until(Cycle at);
  void write(const std::string &text);

  std::string path_;
  std::ofstream out_;
  unsigned cursor_ = 0;  // the script's time in frames after what is written
};

// How a stroke is written in a key script.
std::string script_text(const Stroke &s);

// Ends the recording at `end` and says how to replay it (a line for standard error).
std::string recorded_note(KeyRecorder &recorder, Cycle end);

}  // namespace sim::frontend
