// A headless run: the machine from power-on for a number of frames as fast as the host
// allows, a key script typed on its keyboard, and the outputs asked for written at the end.
// Every fault in the script, the length or an output path is found before the run starts;
// no output is opened before then, and none may be the card image.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/frontend/keys/key_script.h"
#include "sim/frontend/keys/recording_notes.h"
#include "sim/frontend/options.h"

namespace sim::frontend {

// An output that could not be written (a full disk, a path that went away): the run ends
// with a message and a status of its own.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HeadlessRun {
 public:
  // A rough run length for the machine to reach its editor and show the script's last key.
  static constexpr unsigned kMinimumFrames = 240, kFramesAfterScript = 60;
  // The longest run, script and --frames alike: 5 000 000 frames, about 23 hours of the machine.
  static constexpr unsigned kMaximumFrames = 5'000'000;

  explicit HeadlessRun(const Options &options);
  void run();

  unsigned frames() const { return frames_; }

 private:
  // The card differs from the one a recorded session began with: a warning for standard
  // error, "" when it does not (or the script is no recording).
  std::string card_warning(const std::string &card_image) const;

  const Options &options_;
  std::string script_sha256_;  // of the script's text, "" when there is none
  std::vector<ScriptStep> script_;
  std::optional<RecordingNotes> recording_;  // how the session was made, when the script is a recording
  unsigned key_interval_ = 2;                // frames from one stroke to the next
  unsigned frames_ = 0;
};

}  // namespace sim::frontend
