// The booted board for end-to-end tests: the firmware's own main on the simulated board with
// a FAT card in the slot (files put on it before power-on), run until the editor shows its
// status line; keys typed on the simulated PS/2 keyboard at
// the pace the editor takes them (one key code per frame); the screen read back from TVRAM
// as text; the text buffer read back as a string.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/cursor.h"
#include "editor/editor_config.h"
#include "editor/textbuf.h"
#include "keyboard/ps2decode.h"
#include "sim/board/machine.h"
#include "sim/devices/ps2_keyboard.h"
#include "tests/support/booted_snapshot.h"
#include "tests/support/fat_image.h"
#include "video/textlib.h"
#include "video/tvram.h"

namespace testsupport {

using sim::Ps2Key;

// A named key with the modifiers held around it (pressed in order, released in reverse).
struct Chord {
  Ps2Key key;
  std::vector<Ps2Key> mods;
};
inline Chord key(Ps2Key k) { return {k, {}}; }
inline Chord shift(Ps2Key k) { return {k, {Ps2Key::LeftShift}}; }
inline Chord ctrl(Ps2Key k) { return {k, {Ps2Key::LeftCtrl}}; }
inline Chord alt(Ps2Key k) { return {k, {Ps2Key::LeftAlt}}; }

// The status line the editor rewrites after every pass.
inline constexpr std::string_view kStatusLine = "F1:LOAD F2:SAVE      F4:NEW";

class BootedEditor {
 public:
  static constexpr unsigned kBootFrames = 600;    // start-up takes about 2 s: keyboard, card, 1 s pause
  static constexpr unsigned kSettleFrames = 120;  // a few strokes: a few frames each

  using Files = std::vector<std::pair<std::string, std::string>>;  // 8.3 name, bytes

  BootedEditor() : BootedEditor(Files{}) { from_snapshot_ = true; }
  explicit BootedEditor(const Files &files, sim::BoardConfig config = {})
      : machine_(withcard(card_, files, std::move(config))) {}

  sim::Machine &machine() { return machine_; }
  FatImage &card() { return card_; }
  sim::Ps2Keyboard &keyboard() { return machine_.board().keyboard; }

  // Runs the start-up until the editor's first pass has drawn the status line (on a blank
  // card and the board as it comes, the booted editor's snapshot stands in for it).
  void boot() {
    const auto up = [&] { return run_frames_until([&] { return row(STATUS_ROW) == kStatusLine; }, kBootFrames); };
    ASSERT_TRUE(from_snapshot_ ? boot_from_snapshot(machine_, "native-editor-blank8m", up) : up())
        << "the editor did not come up; the screen:\n" << screen();
  }

  // Runs frame by frame until `done()` holds after a frame, at most `limit` frames.
  template <typename Done>
  bool run_frames_until(Done done, unsigned limit) {
    for (unsigned i = 0; i < limit; i++) {
      if (done()) return true;
      frames(1);
    }
    return done();
  }

  // Runs whole frames: one pass of the editor (or of a dialog's key wait) each.
  void frames(unsigned n) { machine_.run_frames(n); }
  // Runs until some row reads `text` from its start, at most `limit` frames.
  bool wait_for(std::string_view text, unsigned limit = 200) {
    return run_frames_until([&] { return shows(text); }, limit);
  }
  // Runs until the editor is back from a dialog: the status line on row 26.
  bool wait_for_editor(unsigned limit = 200) {
    return run_frames_until([&] { return row(STATUS_ROW) == kStatusLine; }, limit);
  }

  // Whether every key typed has been taken by the foreground: nothing left on the keyboard,
  // on the line, in the scan code ring or in the key queue.
  bool keys_taken() { return keyboard().idle() && scancodebufp1 == scancodebufp2 && keycodebufp1 == keycodebufp2; }
  // Runs frame by frame until every key typed has been taken, then one more frame.
  void settle() {
    for (unsigned i = 0; i < kSettleFrames && !keys_taken(); i++) frames(1);
    ASSERT_TRUE(keys_taken()) << "keys were still waiting after " << kSettleFrames << " frames";
    frames(1);
  }

  // Types text through the JIS layout ('\n' is Enter, '\b' Backspace, 0x1B Esc), a few
  // strokes at a time so that the key queue never overflows.
  void type(std::string_view text) {
    for (size_t i = 0; i < text.size(); i++) {
      keyboard().type_char(text[i]);
      if (i % kBatch == kBatch - 1) settle();
    }
    settle();
  }
  // Presses and releases chords one after the other, a few at a time.
  void press(std::initializer_list<Chord> chords) {
    size_t n = 0;
    for (const Chord &c : chords)
      if (push(c), ++n % kChordBatch == 0) settle();
    settle();
  }
  void repeat(const Chord &c, int times) {
    for (int i = 1; i <= times; i++)
      if (push(c), i % kChordBatch == 0) settle();
    settle();
  }
  // Presses and releases one chord without waiting for the editor to take it.
  void push(const Chord &c) {
    for (Ps2Key m : c.mods) keyboard().press(m);
    keyboard().press(c.key);
    keyboard().release(c.key);
    for (auto it = c.mods.rbegin(); it != c.mods.rend(); ++it) keyboard().release(*it);
  }

  // ---- The screen ----------------------------------------------------------------------------

  // Row y as text: cells 0 read as spaces, trailing spaces dropped. A blinking cursor shape
  // (on the editor's cursor cell or the console position) reads as the cell's own character.
  std::string row(int y) const {
    std::string r;
    for (int x = 0; x < SCREEN_COLUMNS; x++) {
      unsigned char c = cell(x, y);
      r += c == 0 ? ' ' : static_cast<char>(c);
    }
    return r.erase(r.find_last_not_of(' ') + 1);
  }
  unsigned char cell(int x, int y) const {
    const unsigned char *p = TVRAM + y * SCREEN_COLUMNS + x;
    bool cursorcell = (x == cx && y == cy) || p == cursor;
    bool blinking = (*p == CURSOR_GLYPH_INSERT || *p == CURSOR_GLYPH_OVERWRITE) && p[TVRAM_COLOR_OFFSET] == COLOUR_TEXT;
    return cursorcell && blinking ? blinkchar : *p;
  }
  int colour(int x, int y) const { return TVRAM[TVRAM_COLOR_OFFSET + y * SCREEN_COLUMNS + x]; }
  // The whole screen, one row a line, for failure messages.
  std::string screen() const {
    std::string s;
    for (int y = 0; y < SCREEN_ROWS; y++) s += "|" + row(y) + "\n";
    return s;
  }
  // The first row that reads `text` from its start, or -1.
  int find(std::string_view text) const {
    for (int y = 0; y < SCREEN_ROWS; y++)
      if (row(y).rfind(text, 0) == 0) return y;
    return -1;
  }
  bool shows(std::string_view text) const { return find(text) >= 0; }

  // ---- The text --------------------------------------------------------------------------------

  static std::string text() {
    std::string s;
    for (_tbuf *bp = TBufstart; bp != nullptr; bp = bp->next) s.append(reinterpret_cast<const char *>(bp->Buf), bp->n);
    return s;
  }

 private:
  // Strokes typed ahead: the key queue holds 15 key codes, and a stroke makes one for each
  // modifier and one for its key.
  static constexpr size_t kBatch = 6;       // characters: Shift at most
  static constexpr size_t kChordBatch = 4;  // chords: up to three modifiers

  static sim::BoardConfig withcard(FatImage &card, const Files &files, sim::BoardConfig config) {
    for (const auto &[name, bytes] : files) card.put(name, bytes);
    config.card_image = card.path().string();
    return config;
  }

  FatImage card_;
  sim::Machine machine_;
  bool from_snapshot_ = false;  // a blank card and the board as it comes: the booted snapshot's
};

}  // namespace testsupport
