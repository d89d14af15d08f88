/*
 * Writes the notes that describe a recorded session and finds them again by scanning the script's
 * text. The reader matches the wording the writers emit, so the title, the field prefixes and the
 * change note must be altered on both sides together. Fields count only once a title note has been
 * seen.
 */
#include "sim/frontend/keys/recording_notes.h"

#include <charconv>

namespace sim::frontend {

namespace {

constexpr std::string_view kTitle = "tvwriter recording";
constexpr std::string_view kChangedWhileOut = "card changed while out, put back at frame ";

// A file name as a note can hold it: no '>' and no line break.
std::string note_safe(std::string name) {
  // A '>' would close the note early and leave the rest of the name to be typed; "a>b.img" is
  // written as "a?b.img".
  for (char &c : name)
    if (c == '>' || c == '\n' || c == '\r') c = '?';
  return name;
}

std::optional<unsigned> number(std::string_view text) {
  unsigned n = 0;
  // from_chars stops at the first character that is not a digit, so "120, sha256 ..." gives 120. A
  // number too large for unsigned gives none.
  if (text.empty() || std::from_chars(text.data(), text.data() + text.size(), n).ec != std::errc{}) return std::nullopt;
  return n;
}

}  // namespace

std::string RecordingNotes::header() const {
  std::string h = "<# " + std::string(kTitle) + ": the keys of a session from power-on, for --headless --keys>\n";
  if (chip) h += "<# chip " + note_safe(*chip) + ">\n";
  h += card.empty() ? "<# no card>\n" : "<# card " + note_safe(card) + " sha256 " + card_sha256 + ">\n";
  h += "<# key-interval " + std::to_string(key_interval) + ">\n";
  return h;
}

std::string RecordingNotes::changed_note(unsigned frame, const std::string &sha256) {
  return "<# " + std::string(kChangedWhileOut) + std::to_string(frame) + ", sha256 " + sha256 + ">";
}

std::optional<RecordingNotes> read_recording_notes(std::string_view script) {
  std::optional<RecordingNotes> notes;
  for (std::size_t at = script.find("<#"); at != std::string_view::npos; at = script.find("<#", at + 2)) {
    if (at > 0 && script[at - 1] == '<') continue;  // "<<#" types "<#"
    const std::size_t close = script.find('>', at);
    if (close == std::string_view::npos) break;
    std::string_view note = script.substr(at + 2, close - at - 2);
    while (note.starts_with(' ')) note.remove_prefix(1);
    if (note.starts_with(kTitle)) {
      // A further title discards what was gathered before it.
      notes.emplace();
      notes->key_interval = 2;
    }
    if (!notes) continue;
    if (note.starts_with(kChangedWhileOut)) {
      // The first frame that can be read is kept; later change notes do not replace it.
      if (!notes->changed_while_out) notes->changed_while_out = number(note.substr(kChangedWhileOut.size()));
    } else if (note.starts_with("chip ")) {
      notes->chip = std::string(note.substr(5));
    } else if (note.starts_with("card ")) {
      // Searching from the end keeps a name that itself contains " sha256 " whole. In "card a.img
      // sha256 ff" the match is at 10, so the name is the 5 characters from 5 and the hash starts
      // at 18.
      const std::size_t sha = note.rfind(" sha256 ");
      notes->card = std::string(note.substr(5, sha == std::string_view::npos ? std::string_view::npos : sha - 5));
      if (sha != std::string_view::npos) notes->card_sha256 = std::string(note.substr(sha + 8));
    } else if (note.starts_with("key-interval ")) {
      if (const auto n = number(note.substr(13))) notes->key_interval = *n;
    }
  }
  return notes;
}

}  // namespace sim::frontend
