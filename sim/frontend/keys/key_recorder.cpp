/*
 * Writes a session's keys as script text and builds the command that replays them. Each action
 * first goes through wait_until, or for a card step through a looser check of its own, which
 * writes the frames since the last action as a wait. cursor_ is the frame a reader of the script
 * would have reached, so it must move just as the script's own timing does. recorded_note closes
 * the script through finish and puts the frame count into the command.
 */
#include "sim/frontend/keys/key_recorder.h"

#include <filesystem>

#include "sim/frontend/card_setup.h"
#include "sim/frontend/sha256.h"

namespace sim::frontend {

namespace {

std::string chord_text(Chord c) {
  std::string t;
  if (c.mods & kCtrl) t += "Ctrl+";
  if (c.mods & kAlt) t += "Alt+";
  if (c.mods & kShift) t += "Shift+";
  if (c.key == Key::KpDecimal) return t + "KPDot";
  return t + std::string(key_info(c.key).name);
}

// The path of this program as it can be run from here: relative when it lies below the
// current directory.
std::string this_program() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "tvwriter";
  const auto here = std::filesystem::current_path(ec);
  // From /home/u, /home/u/build/x becomes ./build/x; a program outside the current directory would
  // begin with ".." and keeps its full path.
  const auto relative = ec ? exe : exe.lexically_relative(here);
  if (relative.empty() || *relative.begin() == "..") return exe.string();
  return "./" + relative.string();
}

// A word for the shell: as it stands when it is plain, else in single quotes.
std::string shell_word(const std::string &s) {
  if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./+=:,@") ==
                        std::string::npos)
    return s;
  std::string q = "'";
  // A single quote can't stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

std::string script_text(const Stroke &s) {
  Chord c = s.chord;
  if (s.ch) {
    // A single '<' would open a bracket when the script is read, so it is doubled.
    if (!c.mods) return s.ch == '<' ? "<<" : std::string(1, static_cast<char>(s.ch));
    // A character with Ctrl or Alt is its key with the Shift the layout needs.
    const auto jis = jis_stroke_for(static_cast<char>(s.ch));
    if (!jis) throw SimError("no key of the JIS layout types character " + hex32(s.ch));
    c = {jis->key, static_cast<Mods>(c.mods | (jis->shift ? kShift : 0))};
  }
  // A letter or digit key alone is written as its character, as the script language wants.
  if (!c.mods && c.key >= Key::A && c.key <= Key::Z)
    return std::string(1, static_cast<char>('a' + (static_cast<int>(c.key) - static_cast<int>(Key::A))));
  if (!c.mods && c.key >= Key::Digit0 && c.key <= Key::Digit9) return std::string(key_info(c.key).name);
  return "<" + chord_text(c) + ">";
}

KeyRecorder::KeyRecorder(const std::string &path) : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
  if (!out_) throw StartError("cannot write the --record file " + path);
}

// The other constructor opens the file first, so the notes are the first text in it.
KeyRecorder::KeyRecorder(const std::string &path, const RecordingNotes &notes) : KeyRecorder(path) {
  notes_ = notes;
  write(notes.header());
}

// With cursor_ at 10, an action at frame 14 writes <wait 4>, and one at frame 10 writes no wait.
// An earlier frame, or a cycle inside a frame, throws, because waits only move forward by whole
// frames.
void KeyRecorder::wait_until(Cycle at) {
  const auto frame = static_cast<unsigned>(at / kFrameCycles);
  if (at % kFrameCycles != 0 || frame < cursor_)
    throw SimError("key recorder: a key at cycle " + std::to_string(at) + " is not where the script can put it");
  if (frame > cursor_) write("<wait " + std::to_string(frame - cursor_) + ">");
  cursor_ = frame;
}

void KeyRecorder::stroke(Cycle at, const Stroke &s, Cycle next) {
  wait_until(at);
  const std::string text = script_text(s);
  write(text == "<Enter>" || text == "<KPEnter>" ? text + "\n" : text);  // a script line a text line
  // A stroke uses up its interval when replayed, so the script is already at `next`: after a
  // stroke at frame 10 with `next` at frame 12, a key at frame 15 needs <wait 3>, not 5.
  cursor_ = static_cast<unsigned>(next / kFrameCycles);
}

// cursor_ stays at the key's own frame, as <press> and <release> take no script time.
void KeyRecorder::key(Cycle at, Key key, bool press) {
  wait_until(at);
  write(std::string(press ? "<press " : "<release ") + chord_text({key, 0}) + ">");
}

// The cycle may lie inside a frame and is rounded down to its start, which wait_until accepts.
void KeyRecorder::card(Cycle at, bool insert, const std::string &changed_sha256) {
  const auto frame = static_cast<unsigned>(at / kFrameCycles);
  if (frame > cursor_) wait_until(static_cast<Cycle>(frame) * kFrameCycles);
  if (!changed_sha256.empty()) write(RecordingNotes::changed_note(cursor_, changed_sha256));
  write(insert ? "<InsertCard>" : "<Eject>");
}

unsigned KeyRecorder::finish(Cycle at) {
  const auto end = static_cast<unsigned>(at / kFrameCycles);
  if (end > cursor_) wait_until(end * kFrameCycles);
  write("\n");
  // If a stroke's interval outlasts the session, cursor_ is the larger: a stroke at frame 10 with
  // `next` at 12 and an end at 11 gives 12. A run with fewer --frames would be refused as ending
  // before its script.
  return std::max(end, cursor_);
}

void KeyRecorder::write(const std::string &text) {
  out_ << text;
  // Flushed at each write, so a failure shows at the action that met it.
  if (!out_.flush()) throw SimError("cannot write the --record file " + path_);
}

RecordingNotes session_notes(const std::optional<std::string> &chip_image, const std::string &card_image) {
  RecordingNotes notes;
  notes.chip = chip_image;
  notes.card = card_image;
  if (!card_image.empty()) notes.card_sha256 = sha256_of_file(card_image);
  return notes;
}

std::string recorded_note(KeyRecorder &recorder, Cycle end) {
  // Must come before the command is built, which needs the count.
  const unsigned frames = recorder.finish(end);
  std::string command = shell_word(this_program()) + " --headless";
  std::string card;
  if (const auto &notes = recorder.notes()) {
    if (notes->chip) command += " --chip " + shell_word(*notes->chip);
    command += notes->card.empty() ? " --no-card" : " --card " + shell_word(notes->card);
    if (!notes->card.empty()) card = " (on the card as it was when the session began: sha256 " + notes->card_sha256 + ")";
  }
  command += " --keys " + shell_word(recorder.path()) + " --frames " + std::to_string(frames);
  return "tvwriter: the keys of " + std::to_string(frames) + " frames are in " + recorder.path() +
         "; this replays them" + card + ":\n    " + command + "\n";
}

}  // namespace sim::frontend
