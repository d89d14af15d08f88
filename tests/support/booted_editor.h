// The booted board for end-to-end tests, on either build: the firmware's own main on the
// simulated board with a FAT card in the slot (files put on it before power-on), run until
// the editor shows its status line; keys typed on the simulated PS/2 keyboard at the pace the
// editor takes them (one key code per frame); the screen read back from TVRAM as text; the
// text buffer read back as a string. Firmware globals are read with FIRMWARE(ed, name), and
// the rest of EitherBuild's accessors.
//
// The chip image's passes take time where the native build's take none, so every wait here
// ends with the foreground asleep in its wait for the next frame: what a test reads then is
// what the pass left, on both builds.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/area.h"
#include "editor/cursor.h"
#include "editor/editor_config.h"
#include "editor/textbuf.h"
#include "keyboard/ps2decode.h"
#include "sim/board/machine.h"
#include "sim/devices/ps2_keyboard.h"
#include "tests/support/booted_snapshot.h"
#include "tests/support/either_build.h"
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

// The card, made before the machine that holds it in its slot.
struct CardFirst {
  FatImage card_;
};

class BootedEditor : private CardFirst, public EitherBuild {
 public:
  static constexpr unsigned kBootFrames = 600;    // start-up takes about 2 s: keyboard, card, 1 s pause
  static constexpr unsigned kSettleFrames = 120;  // a few strokes: a few frames each
  static constexpr unsigned kPassFrames = 300;    // the longest pass: a whole text loaded, pasted or saved

  using Files = std::vector<std::pair<std::string, std::string>>;  // 8.3 name, bytes

  explicit BootedEditor(Build build = Build::Native) : BootedEditor(Files{}, {}, build) { from_snapshot_ = true; }
  explicit BootedEditor(const Files &files, sim::BoardConfig config = {}, Build build = Build::Native)
      : EitherBuild(build, withcard(card_, files, std::move(config))) {}

  FatImage &card() { return card_; }
  sim::Ps2Keyboard &keyboard() { return machine().board().keyboard; }

  // Runs the start-up until the editor's first pass has drawn the status line (on a blank
  // card and the board as it comes, the booted editor's snapshot stands in for it).
  void boot() {
    const auto up = [&] { return run_frames_until([&] { return row(STATUS_ROW) == kStatusLine; }, kBootFrames); };
    ASSERT_TRUE(from_snapshot_ ? boot_from_snapshot(machine(), build_name(build()) + "-editor-blank8m", up) : up())
        << "the editor did not come up; the screen:\n" << screen();
  }

  // Runs frame by frame until `done()` holds after a frame and still holds once the pass is
  // over, at most `limit` frames.
  template <typename Done>
  bool run_frames_until(Done done, unsigned limit) {
    for (unsigned i = 0; i <= limit; i++) {
      if (i > 0) frames(1);
      if (done() && pass_over() && done()) return true;
    }
    return false;
  }

  // Runs whole frames (one pass of the editor, or of a dialog's key wait, each), then until
  // the pass is over.
  void frames(unsigned n) {
    machine().run_frames(n);
    EXPECT_TRUE(pass_over()) << "the foreground was still busy " << kPassFrames << " frames on";
  }
  // Runs until the foreground sleeps in a wait, at most kPassFrames frames on; at once on the
  // native build. The steps are short against a line, so that a stop finds the foreground
  // between the video's handlers.
  bool pass_over() {
    const sim::Cycle end = machine().now() + kPassFrames * sim::kFrameCycles;
    while (!foreground_waiting()) {
      if (machine().now() >= end) return false;
      machine().run_cycles(kIdleStep);
    }
    return true;
  }
  // Runs until some row reads `text` from its start, at most `limit` frames.
  bool wait_for(std::string_view text, unsigned limit = 200) {
    return run_frames_until([&] { return shows(text); }, limit);
  }
  // Runs until the editor is back from a dialog: the status line on row 26.
  bool wait_for_editor(unsigned limit = 200) {
    return run_frames_until([&] { return row(STATUS_ROW) == kStatusLine; }, limit);
  }

  // Loads the first file of the card's list (F1, Enter; Esc at the question whether to save
  // a changed text): a text in place as a person puts it there, on either build.
  void open_first_file() {
    press({key(Ps2Key::F1)});
    if (shows("Save Editing File?")) press({key(Ps2Key::Escape)});
    ASSERT_TRUE(wait_for("Select File + [Enter] / [ESC]", 150)) << screen();
    press({key(Ps2Key::Enter)});
    ASSERT_TRUE(wait_for_editor(kPassFrames)) << screen();
  }

  // Whether every key typed has been taken by the foreground: nothing left on the keyboard,
  // on the line, in the scan code ring or in the key queue.
  bool keys_taken() {
    return keyboard().idle() && FIRMWARE(*this, scancodebufp1) == FIRMWARE(*this, scancodebufp2) &&
           FIRMWARE(*this, keycodebufp1) == FIRMWARE(*this, keycodebufp2);
  }
  // Runs frame by frame until every key typed has been taken and its pass is over, then one
  // more frame.
  void settle() {
    ASSERT_TRUE(run_frames_until([&] { return keys_taken(); }, kSettleFrames))
        << "keys were still waiting after " << kSettleFrames << " frames";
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
    const int at = y * SCREEN_COLUMNS + x;
    const unsigned char c = tvram(at);
    const bool cursorcell = (x == FIRMWARE(*this, cx) && y == FIRMWARE(*this, cy)) ||
                            FIRMWARE(*this, cursor) == address(TVRAM, "TVRAM") + static_cast<std::uintptr_t>(at);
    const bool blinking =
        (c == CURSOR_GLYPH_INSERT || c == CURSOR_GLYPH_OVERWRITE) && tvram(TVRAM_COLOR_OFFSET + at) == COLOUR_TEXT;
    return cursorcell && blinking ? FIRMWARE(*this, blinkchar) : c;
  }
  int colour(int x, int y) const { return tvram(TVRAM_COLOR_OFFSET + y * SCREEN_COLUMNS + x); }
  // Writes a character and its colour into TVRAM, as something drawn over the screen.
  void put(int x, int y, unsigned char c, unsigned char colour) {
    const std::uintptr_t at = address(TVRAM, "TVRAM") + static_cast<std::uintptr_t>(y * SCREEN_COLUMNS + x);
    write_bytes(at, std::string(1, static_cast<char>(c)));
    write_bytes(at + TVRAM_COLOR_OFFSET, std::string(1, static_cast<char>(colour)));
  }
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

  // The text: the chain from TBufstart.
  std::string text() const {
    std::string s;
    walk_chain([&](std::uintptr_t, const std::string &chars) { s += chars; return false; });
    return s;
  }
  // The text offset of a position (a block's address and an index), or -1 when the block is
  // not in the chain or the index beyond its count.
  int offset_of(std::uintptr_t bp, unsigned ix) const {
    int off = 0, found = -1;
    walk_chain([&](std::uintptr_t block, const std::string &chars) {
      if (block == bp) {
        found = ix <= chars.size() ? off + static_cast<int>(ix) : -1;
        return true;
      }
      off += static_cast<int>(chars.size());
      return false;
    });
    return found;
  }
  int cursor_offset() const { return offset_of(FIRMWARE(*this, cursorbp), FIRMWARE(*this, cursorix)); }
  int display_top_offset() const { return offset_of(FIRMWARE(*this, disptopbp), FIRMWARE(*this, disptopix)); }
  // The anchor's offset, -1 with no area marked.
  int anchor_offset() const {
    const std::uintptr_t bp = FIRMWARE(*this, cursorbp1);
    return bp ? offset_of(bp, FIRMWARE(*this, cursorix1)) : -1;
  }
  // The marked area's size in characters: from the anchor to the cursor, either way round.
  int area_size() const {
    const int anchor = anchor_offset();
    return anchor < 0 ? 0 : std::abs(cursor_offset() - anchor);
  }
  // The clipboard's first clipsize bytes.
  std::string clipboard_text() const {
    return bytes(FIRMWARE(*this, clipboard), static_cast<std::size_t>(FIRMWARE(*this, clipsize)));
  }

 private:
  // Strokes typed ahead: the key queue holds 15 key codes, and a stroke makes one for each
  // modifier and one for its key.
  static constexpr size_t kBatch = 6;       // characters: Shift at most
  static constexpr size_t kChordBatch = 4;  // chords: up to three modifiers
  static constexpr sim::Cycle kIdleStep = sim::kLineCycles / 16;
  static constexpr std::size_t kChipBufOffset = 2 * 4 + 2;  // a record's Buf with 4-byte pointers

  // Calls visit(block's address, its characters) for each block of the chain in order until
  // it returns true. On the chip image a record has 4-byte pointers: prev, next, n, Buf.
  template <typename Visit>
  void walk_chain(Visit visit) const {
    if (build() == Build::Native) {
      for (const _tbuf *bp = TBufstart; bp != nullptr; bp = bp->next)
        if (visit(reinterpret_cast<std::uintptr_t>(bp), std::string(reinterpret_cast<const char *>(bp->Buf), bp->n)))
          return;
      return;
    }
    static_assert(TBUF_RECORD_32BIT >= kChipBufOffset + TBUF_SIZE, "prev, next, n, then Buf");
    unsigned blocks = 0;
    for (std::uintptr_t bp = FIRMWARE(*this, TBufstart); bp != 0; ++blocks) {
      if (blocks > TBUF_COUNT) throw std::runtime_error("the chip image's text chain does not end");
      const std::string record = bytes(bp, kChipBufOffset + TBUF_SIZE);
      std::uint32_t next = 0;
      std::uint16_t n = 0;
      std::memcpy(&next, record.data() + 4, sizeof next);
      std::memcpy(&n, record.data() + 8, sizeof n);
      if (visit(bp, record.substr(kChipBufOffset, std::min<std::size_t>(n, TBUF_SIZE)))) return;
      bp = next;
    }
  }

  static sim::BoardConfig withcard(FatImage &card, const Files &files, sim::BoardConfig config) {
    for (const auto &[name, bytes] : files) card.put(name, bytes);
    config.card_image = card.path().string();
    return config;
  }

  bool from_snapshot_ = false;  // a blank card and the board as it comes: the booted snapshot's
};

}  // namespace testsupport
