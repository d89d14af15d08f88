// Draws the machine's screen in a terminal: each cell in its form (two columns, or one) in
// its palette colour on the background colour, the help beside or below, and only what
// changed since the last frame. A terminal too small for the screen gets a message instead,
// and the picture comes back whole when it grows.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/video_config.h"
#include "sim/frontend/screen_image.h"
#include "sim/frontend/terminal/cell_text.h"

namespace sim::frontend {

struct TerminalSize {
  int columns = 0, rows = 0;
  bool operator==(const TerminalSize &) const = default;
};

class TerminalRenderer {
 public:
  static constexpr int kScreenRows = SCREEN_ROWS;

  // `help` is a few short lines, set below the screen in one line or beside it one per row;
  // `short_help` says the same in fewer columns, for a line below that is too narrow for
  // `help`. With `ascii` every cell is drawn in ASCII alone (a locale that is not UTF-8).
  TerminalRenderer(bool true_colour, std::vector<std::string> help, CellForm cells, bool ascii = false,
                   std::vector<std::string> short_help = {})
      : true_colour_(true_colour), ascii_(ascii), help_(std::move(help)), short_help_(std::move(short_help)),
        cells_(cells) {}

  // The columns the screen takes.
  int screen_columns() const { return SCREEN_COLUMNS * cell_columns(cells_); }

  // The bytes that bring the terminal from the last frame drawn to this one; `note` follows
  // the help, cut to the room there is.
  std::string frame(const ScreenImage &screen, TerminalSize size, const std::string &note);
  // Forgets what the terminal shows (after it was cleared or resized).
  void invalidate() { drawn_.clear(); }

 private:
  struct Drawn {
    std::uint8_t code;
    Rgb fg, bg;
    bool operator==(const Drawn &) const = default;
  };
  enum class Layout { TooSmall, HelpBelow, HelpBeside };

  Layout layout_for(TerminalSize size, int screen_columns) const;
  // The line below the screen in `columns`: the help and the note, in short words if need
  // be, or the note alone when both do not fit.
  std::string help_line(const std::string &note, int columns) const;
  void move_to(std::string &out, int row, int column);
  void set_colours(std::string &out, const Rgb &fg, const Rgb &bg);
  void colour(std::string &out, int base, const Rgb &c) const;
  void draw_help(std::string &out, Layout layout, TerminalSize size, const std::string &note);
  void draw_too_small(std::string &out, TerminalSize size, int need_columns, int need_rows);

  bool true_colour_;
  bool ascii_;
  std::vector<std::string> help_, short_help_;
  CellForm cells_;
  std::vector<Drawn> drawn_;  // empty: nothing known, draw everything
  std::optional<std::string> drawn_note_;  // none: the help is not drawn yet
  Layout drawn_layout_ = Layout::TooSmall;
  TerminalSize drawn_size_;
  // Where the terminal's cursor is and which colours are set, while building one frame.
  int row_ = -1, column_ = -1;
  bool colours_known_ = false;
  Rgb fg_, bg_;
};

}  // namespace sim::frontend
