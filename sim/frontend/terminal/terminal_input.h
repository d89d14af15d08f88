// The edge of the terminal front end: bytes from the terminal become key events, once, here.
//
// Understood: UTF-8 text; the control bytes (Enter, Tab, Backspace, Ctrl+letter); Esc, and
// Esc in front of a character as Alt; xterm's cursor, editing and function key sequences with
// their modifier parameter (CSI 1;5D, CSI 3;2~, SS3 P), the keypad's application codes, the
// Linux console's function keys; xterm's modifyOtherKeys (CSI 27;m;c~); and the kitty keyboard
// protocol (CSI c;m:e u), whose release events give real key releases once the terminal has
// confirmed that it reports them. The cursor position report (CSI row ; column R, below the
// first row, where it cannot be F3) is kept; replies to other queries are dropped.
// Not understood: mouse reports, bracketed paste; their bytes are dropped.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/frontend/keys/keys.h"

namespace sim::frontend {

struct KeyEvent {
  enum class Kind {
    Stroke,   // pressed and released (the terminal tells no more)
    Press,    // pressed; a Release of the same key will follow
    Repeat,   // still held: the host keyboard repeats it
    Release,  // released; `stroke` names the key, its modifiers are those held now
  };
  Kind kind = Kind::Stroke;
  Stroke stroke;
  bool operator==(const KeyEvent &) const = default;
};

class TerminalInput {
 public:
  void feed(std::string_view bytes);
  // An unfinished sequence waits for more bytes (a lone Esc may be the Esc key).
  bool pending() const { return !buffer_.empty(); }
  // No more bytes came: a lone Esc is the Esc key, an unfinished sequence is dropped.
  void flush();
  std::vector<KeyEvent> take_events() { return std::exchange(events_, {}); }
  // Whether the terminal confirmed the kitty protocol's release events (CSI ? flags u).
  bool releases_reported() const { return releases_reported_; }
  // The column (from 1) of the last cursor position report, if one came.
  std::optional<int> reported_column() const { return reported_column_; }

 private:
  // Decodes the sequence at the start of the buffer; the bytes taken, or 0 when more must come.
  std::size_t decode(std::string_view b, bool final);
  std::size_t escape(std::string_view b, bool final);
  std::size_t csi(std::string_view b, std::size_t start);
  void control(unsigned char c, Mods mods);
  void key(Key k, Mods mods, int event);
  void character(char32_t c, Mods mods, int event);
  void emit(const Stroke &s, int event);

  std::string buffer_;
  std::vector<KeyEvent> events_;
  bool releases_reported_ = false;
  std::optional<int> reported_column_;
};

}  // namespace sim::frontend
