/*
 * Builds the escape-sequence string that turns the last frame drawn into the next, sending only
 * cells that differ from drawn_. frame picks a layout for the terminal's size, starts afresh when
 * size or layout changed, then emits cells, help and note, or a message when nothing fits. row_,
 * column_ and the colour fields track the terminal's state inside one string, with -1 for an
 * unknown position, so needless moves and colour changes are skipped. drawn_ is updated as the
 * string is built, so the caller has to write each result in full and in order, or call
 * invalidate().
 */
#include "sim/frontend/terminal/terminal_renderer.h"

#include <algorithm>

#include "sim/frontend/terminal/cell_text.h"

namespace sim::frontend {

namespace {

constexpr int kHelpGap = 2;  // columns between the screen and help beside it

std::string joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) {
    if (!s.empty()) s += "   ";
    s += l;
  }
  return s;
}

std::size_t longest(const std::vector<std::string> &lines) {
  std::size_t n = 0;
  for (const std::string &l : lines) n = std::max(n, l.size());
  return n;
}

// Breaks `text` into lines of at most `width` characters at spaces.
std::vector<std::string> wrapped(const std::string &text, std::size_t width) {
  std::vector<std::string> lines(1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the joining space. A word longer than `width` gets a line of its own and is cut to
    // fit.
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width) lines.emplace_back();
    if (!lines.back().empty()) lines.back() += ' ';
    lines.back() += word.substr(0, width);
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Help below wins when both fit. With a longest help line of 20, help beside needs screen_columns
// + 22 columns but saves the extra row.
TerminalRenderer::Layout TerminalRenderer::layout_for(TerminalSize size, int screen_columns) const {
  if (size.columns >= screen_columns && size.rows >= kScreenRows + 1) return Layout::HelpBelow;
  if (size.rows >= kScreenRows && size.columns >= screen_columns + kHelpGap + static_cast<int>(longest(help_)))
    return Layout::HelpBeside;
  return Layout::TooSmall;
}

std::string TerminalRenderer::help_line(const std::string &note, int columns) const {
  const auto width = static_cast<std::size_t>(columns);
  std::vector<std::vector<std::string>> choices{help_};
  if (!short_help_.empty()) choices.push_back(short_help_);
  for (auto lines : choices) {
    if (!note.empty()) lines.push_back(note);
    if (const std::string line = joined(lines); line.size() <= width) return line;
  }
  return (note.empty() ? joined(choices.back()) : note).substr(0, width);
}

void TerminalRenderer::move_to(std::string &out, int row, int column) {
  // Writing a cell moves the cursor to the next one, so a run of changed neighbours in a row needs
  // one move only.
  if (row == row_ && column == column_) return;
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
  row_ = row;
  column_ = column;
}

void TerminalRenderer::colour(std::string &out, int base, const Rgb &c) const {
  if (true_colour_) {
    out += std::to_string(base) + ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" +
           std::to_string(c.b);
  } else {
    out += std::to_string(base) + ";5;" + std::to_string(xterm256_from_rgb(c));
  }
}

void TerminalRenderer::set_colours(std::string &out, const Rgb &fg, const Rgb &bg) {
  if (colours_known_ && fg == fg_ && bg == bg_) return;
  out += "\x1b[";
  colour(out, 38, fg);
  out += ';';
  colour(out, 48, bg);
  out += 'm';
  colours_known_ = true;
  fg_ = fg;
  bg_ = bg;
}

void TerminalRenderer::draw_help(std::string &out, Layout layout, TerminalSize size, const std::string &note) {
  // The reset keeps the last cell's colours off the help and off what ESC [ K clears, and makes
  // the tracked colours stale.
  out += "\x1b[0m";
  colours_known_ = false;
  if (layout == Layout::HelpBelow) {
    move_to(out, kScreenRows, 0);
    out += help_line(note, size.columns);
    out += "\x1b[K";
    // The length written is not tracked, so the next move_to must not trust the column.
    column_ = -1;
    return;
  }
  std::vector<std::string> help = help_;
  if (!note.empty()) help.push_back(note);
  const auto width = static_cast<std::size_t>(size.columns - screen_columns() - kHelpGap);
  if (note.empty()) help.emplace_back();  // clears a note that was there
  for (std::size_t i = 0; i < help.size() && static_cast<int>(i) < kScreenRows; ++i) {
    move_to(out, static_cast<int>(i), screen_columns() + kHelpGap);
    out += help[i].substr(0, width);
    out += "\x1b[K";
    column_ = -1;
  }
}

void TerminalRenderer::draw_too_small(std::string &out, TerminalSize size, int need_columns, int need_rows) {
  // --cells narrow is offered only where it would fit this terminal.
  const bool narrow_fits =
      cells_ != CellForm::Narrow &&
      layout_for(size, SCREEN_COLUMNS * cell_columns(CellForm::Narrow)) != Layout::TooSmall;
  const std::string text = "tvwriter needs a terminal of at least " + std::to_string(need_columns) + " x " +
                           std::to_string(need_rows) + " characters; this one is " +
                           std::to_string(size.columns) + " x " + std::to_string(size.rows) +
                           ". Please make it larger (or run tvwriter " +
                           (narrow_fits ? "--cells narrow, which fits it, or " : "") + "--window). Ctrl+Q quits.";
  const auto lines = wrapped(text, static_cast<std::size_t>(std::max(size.columns, 1)));
  for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < size.rows; ++i) {
    move_to(out, static_cast<int>(i), 0);
    out += lines[i];
    column_ = -1;
  }
}

std::string TerminalRenderer::frame(const ScreenImage &screen, TerminalSize size, const std::string &note) {
  std::string out;
  row_ = column_ = -1;
  colours_known_ = false;
  const Layout layout = layout_for(size, screen_columns());
  const bool fresh = drawn_.empty() || size != drawn_size_ || layout != drawn_layout_;
  if (fresh) {
    out += "\x1b[0m\x1b[2J";
    drawn_.clear();
    drawn_note_.reset();
    drawn_size_ = size;
    drawn_layout_ = layout;
  }
  if (layout == Layout::TooSmall) {
    if (fresh) draw_too_small(out, size, screen_columns(), kScreenRows + 1);
    // One entry makes drawn_ non-empty, so later frames of the same size return no bytes. It is
    // never compared with cells: leaving TooSmall changes the layout, which makes the frame fresh.
    drawn_.assign(1, Drawn{});  // remembers that the message stands
    return out;
  }
  std::vector<Drawn> now(SCREEN_CELLS);
  for (int cell = 0; cell < SCREEN_CELLS; ++cell) {
    const Drawn d{screen.chars[cell], screen.palette[screen.colours[cell]], screen.background};
    now[cell] = d;
    // Compares resolved colours, so a changed palette entry redraws each cell that uses it.
    // `fresh` is tested first because drawn_ is then empty.
    if (!fresh && drawn_[cell] == d) continue;
    const int width = cell_columns(cells_);
    move_to(out, cell / SCREEN_COLUMNS, width * (cell % SCREEN_COLUMNS));
    set_colours(out, d.fg, d.bg);
    const CellText text = ascii_ ? ascii_cell_text(d.code, cells_) : cell_text(d.code, cells_);
    out += text.left;
    out += text.right;
    // With width 2, cell 3 of a row starts at column 6 and leaves the cursor at 8, where cell 4
    // starts.
    column_ += width;
  }
  drawn_ = std::move(now);
  // After a fresh start drawn_note_ holds nothing, which differs even from an empty note, so the
  // help is drawn.
  if (note != drawn_note_) {
    draw_help(out, layout, size, note);
    drawn_note_ = note;
  }
  return out;
}

}  // namespace sim::frontend
