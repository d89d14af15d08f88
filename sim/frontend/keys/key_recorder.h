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
#include <optional>
#include <string>

#include "sim/frontend/keys/keys.h"
#include "sim/frontend/keys/recording_notes.h"
#include "sim/kernel/types.h"

namespace sim::frontend {

class KeyRecorder {
 public:
  // Creates `path` (a StartError when it cannot): the keys alone, or after the notes of how
  // the session was made.
  explicit KeyRecorder(const std::string &path);
  KeyRecorder(const std::string &path, const RecordingNotes &notes);

  // A stroke at `at`, after which the next goes no earlier than `next`: the live pace, which
  // must be the replay's --key-interval (2 frames by default, as the front ends type).
  void stroke(Cycle at, const Stroke &s, Cycle next);
  void key(Cycle at, Key key, bool press);
  // The card taken out (<Eject>) or put back (<InsertCard>) at `at`, or where the script's
  // time is when a stroke's interval still runs then; a card put back whose image changed
  // while it was out says so, with the image's SHA-256 (`changed_sha256`).
  void card(Cycle at, bool insert, const std::string &changed_sha256 = "");
  // The session ended at `at`: a last wait brings the script to its frame. The frames from
  // power-on to the end, which --frames gives the replay.
  unsigned finish(Cycle at);

  const std::string &path() const { return path_; }
  const std::optional<RecordingNotes> &notes() const { return notes_; }

 private:
  void wait_until(Cycle at);
  void write(const std::string &text);

  std::string path_;
  std::optional<RecordingNotes> notes_;
  std::ofstream out_;
  unsigned cursor_ = 0;  // the script's time in frames after what is written
};

// The notes of a session about to start: the chip image it runs, if any, and its card image
// ("" for none) with the image's SHA-256 now.
RecordingNotes session_notes(const std::optional<std::string> &chip_image, const std::string &card_image);

// How a stroke is written in a key script.
std::string script_text(const Stroke &s);

// Ends the recording at `end` and says how to replay it: a line for standard error with the
// whole command (this program, the chip image and the card of the session, the keys and the
// frames), which runs as printed.
std::string recorded_note(KeyRecorder &recorder, Cycle end);

}  // namespace sim::frontend
