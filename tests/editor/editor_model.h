// A reference editor on a plain string, for the model-based test of the command loop: the
// text, the cursor and the display top as offsets, the anchor as an offset, and every key's
// effect written from the editor's rules directly, with none of the firmware's block walks.
// The layout comes from the text engine tests' string reference (rowstart, nextrow, ...).
#pragma once
#include <algorithm>
#include <string>

#include "tests/text/text_helpers.h"

namespace editormodel {

using texttest::lastcolumn;
using texttest::nextrow;
using texttest::prevrow;
using texttest::rowstart;

// What one key does in the loop, decoded from the key code by the test.
enum class Action {
  Type, Enter, Left, Right, Up, Down, Home, End, PageUp, PageDown,
  Delete, Backspace, Insert, Copy, Cut, Paste, None,
};

struct Model {
  std::string text;
  int cursor = 0;     // offset of the cursor
  int top = 0;        // offset of the display top, always a row start
  int cx2 = 0;        // remembered column
  int anchor = -1;    // offset of the area's anchor, -1 without an area
  bool insert = true;
  bool edited = false;
  std::string clip;

  int length() const { return static_cast<int>(text.size()); }
  int column(int off) const { return off - rowstart(text, off); }
  // Rows from the display top down to the row of off (off at or after the top).
  int row(int off) const {
    int y = 0;
    for (int p = top, rs = rowstart(text, off); p != rs; p = nextrow(text, p)) y++;
    return y;
  }
  int cx() const { return column(cursor); }
  int cy() const { return row(cursor); }
  int areastart() const { return std::min(anchor, cursor); }
  int areaend() const { return std::max(anchor, cursor); }

  // The view follows the cursor by at most one row.
  void follow() {
    int rs = rowstart(text, cursor);
    if (rs < top)
      top = rs;
    else if (row(cursor) >= TEXT_ROWS)
      top = nextrow(text, top);
  }

  // ---- Moves -------------------------------------------------------------------------------
  void left() {
    if (cursor == 0) return;
    cursor--;
    follow();
    cx2 = cx();
  }
  void right() {
    if (cursor == length()) return;
    cursor++;
    follow();
    cx2 = cx();
  }
  void up() {
    int rs = rowstart(text, cursor);
    if (rs == 0) return;
    int p = prevrow(text, rs);
    cursor = p + std::min(cx2, lastcolumn(text, p));
    follow();
  }
  void down() {
    int nr = nextrow(text, rowstart(text, cursor));
    if (nr < 0) return;
    cursor = nr + std::min(cx2, lastcolumn(text, nr));
    follow();
  }
  void home() {
    cursor = rowstart(text, cursor);
    cx2 = 0;
  }
  void end() {
    int rs = rowstart(text, cursor);
    cursor = rs + lastcolumn(text, rs);
    cx2 = cx();
  }
  // A page is 25 rows: up to 25 scrolls, the cursor back on its screen row.
  void pageup() {
    int r = cy();
    while (cy() > 0) up();
    int scrolled = 0;
    for (; scrolled < TEXT_ROWS - 1; scrolled++) {
      int before = top;
      up();
      if (top == before) break;
    }
    if (scrolled > 0)
      while (cy() < r) down();
  }
  void pagedown() {
    int r = cy();
    while (cy() < TEXT_ROWS - 1) {
      int before = cy();
      down();
      if (cy() == before) break;
    }
    int scrolled = 0;
    for (; scrolled < TEXT_ROWS - 1; scrolled++) {
      int before = top;
      down();
      if (top == before) break;
    }
    if (scrolled > 0)
      while (cy() > r) up();
  }

  // ---- Edits -------------------------------------------------------------------------------
  bool insertat(char ch) {
    if (length() >= TEXT_LIMIT) return false;
    text.insert(text.begin() + cursor, ch);
    return true;
  }
  void deletearea() {
    int lo = areastart(), hi = areaend();
    text.erase(lo, hi - lo);
    cursor = lo;
    cx2 = cx();
    anchor = -1;
  }
  void typechar(char ch) {
    edited = true;
    bool stored;
    if (!insert && ch != LINEFEED && anchor < 0) {
      if (cursor < length() && text[cursor] != LINEFEED) {
        text[cursor] = ch;
        stored = true;
      } else {
        stored = insertat(ch);
      }
    } else {
      if (anchor >= 0) deletearea();
      stored = insertat(ch);
    }
    if (stored) right();
  }
  void paste() {
    edited = true;
    int after = length() + static_cast<int>(clip.size()) - (anchor >= 0 ? areaend() - areastart() : 0);
    if (after > TEXT_LIMIT) return;
    if (anchor >= 0) deletearea();
    for (char ch : clip) {
      if (!insertat(ch)) break;
      right();
    }
  }

  // ---- One pass of the loop ----------------------------------------------------------------
  // The start of every pass: an area that shrank back to its anchor is dropped.
  void startpass() {
    if (anchor == cursor) anchor = -1;
  }

  // A move key: the area rule, the move, and the scroll guard when the move can scroll.
  void move(Action a, bool shifted) {
    if (!shifted)
      anchor = -1;
    else if (anchor < 0)
      anchor = cursor;
    int c0 = cursor, top0 = top;
    switch (a) {
      case Action::Left: left(); break;
      case Action::Right: right(); break;
      case Action::Up: up(); break;
      case Action::Down: down(); break;
      case Action::Home: home(); break;
      case Action::End: end(); break;
      default: break;
    }
    // The anchor stays on the text rows: a scroll that would take it off is undone.
    if (anchor >= 0 && top != top0 && (anchor < top || row(anchor) >= TEXT_ROWS)) {
      cursor = c0;
      top = top0;
    }
  }

  void key(Action a, bool shifted, char ch) {
    switch (a) {
      case Action::Type: typechar(ch); break;
      case Action::Enter: typechar(LINEFEED); break;
      case Action::Left: case Action::Right: case Action::Up:
      case Action::Down: case Action::Home: case Action::End:
        move(a, shifted);
        break;
      case Action::PageUp: case Action::PageDown:
        if (shifted) break;
        anchor = -1;
        if (a == Action::PageUp) pageup(); else pagedown();
        break;
      case Action::Delete:
        edited = true;
        if (anchor >= 0) deletearea();
        else if (cursor < length()) text.erase(cursor, 1);
        break;
      case Action::Backspace:
        edited = true;
        if (anchor >= 0) {
          deletearea();
        } else if (cursor > 0) {
          left();
          text.erase(cursor, 1);
        }
        break;
      case Action::Insert: insert = !insert; break;
      case Action::Copy:
        if (anchor >= 0) clip = text.substr(areastart(), areaend() - areastart());
        break;
      case Action::Cut:
        if (anchor >= 0) {
          clip = text.substr(areastart(), areaend() - areastart());
          deletearea();
          edited = true;
        }
        break;
      case Action::Paste:
        if (!clip.empty()) paste();
        break;
      case Action::None: break;
    }
  }
};

}  // namespace editormodel
