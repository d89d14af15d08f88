// How a recorded session was made, kept in its key script as notes (<# ...>, which a script
// skips): the chip image it ran, the card image it began with and that image's SHA-256, the
// pace of its keys, and a card image changed while the card was out of the slot. A replay
// reads them back: it takes the recording's pace, warns when it runs on another card or
// processor than the session did, and refuses a session whose card changed while out,
// since a replay cannot make that change.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace sim::frontend {

struct RecordingNotes {
  std::optional<std::string> chip;  // the chip image (--chip), when the session ran it
  std::string card;                 // the card image at the start, "" for none
  std::string card_sha256;          // its SHA-256 then
  unsigned key_interval = 2;        // frames from one stroke to the next
  std::optional<unsigned> changed_while_out;  // the frame where a changed card went back in

  // The first lines of a recording.
  std::string header() const;
  // The note at an <InsertCard> of a card whose image changed while it was out.
  static std::string changed_note(unsigned frame, const std::string &sha256);
};

// The notes of a key script, if it is a recording.
std::optional<RecordingNotes> read_recording_notes(std::string_view script);

}  // namespace sim::frontend
