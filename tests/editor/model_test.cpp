// The command loop against a reference editor: random key sequences typed on the booted
// board, and after every frame the text, the cursor, the view, the area, the clipboard, the
// modes and the screen compared with what the model says they must be.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <sstream>
#include <string>

#include "editor/area.h"
#include "editor/cursor.h"
#include "keyboard/ps2keyboard.h"
#include "tests/editor/editor_model.h"
#include "tests/support/booted_editor.h"
#include "tests/support/editor_text.h"
#include "tests/text/text_helpers.h"

namespace {

using namespace testsupport;
using editormodel::Action;
using editormodel::Model;

// One stroke of a sequence: the chord typed, the virtual key the editor must see, and what
// it means to the model.
struct Stroke {
  Chord chord;
  unsigned vk;
  Action action;
  bool shifted;
  char ch;
  std::string name;
};

struct MoveKey {
  Ps2Key key;
  unsigned vk;
  Action action;
  const char *name;
};
const MoveKey kMoves[] = {
    {Ps2Key::Left, VK_LEFT, Action::Left, "Left"},     {Ps2Key::Right, VK_RIGHT, Action::Right, "Right"},
    {Ps2Key::Up, VK_UP, Action::Up, "Up"},             {Ps2Key::Down, VK_DOWN, Action::Down, "Down"},
    {Ps2Key::Home, VK_HOME, Action::Home, "Home"},     {Ps2Key::End, VK_END, Action::End, "End"},
    {Ps2Key::PageUp, VK_PRIOR, Action::PageUp, "PageUp"}, {Ps2Key::PageDown, VK_NEXT, Action::PageDown, "PageDown"},
};

Stroke randomstroke(std::mt19937 &rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int r = pick(100);
  if (r < 30) {
    char c = pick(6) == 0 ? ' ' : static_cast<char>('a' + pick(26));
    Ps2Key k = c == ' ' ? Ps2Key::Space : static_cast<Ps2Key>(static_cast<int>(Ps2Key::A) + (c - 'a'));
    return {key(k), c == ' ' ? VK_SPACE : VK_A + static_cast<unsigned>(c - 'a'), Action::Type, false, c, std::string(1, c)};
  }
  if (r < 38) return {key(Ps2Key::Enter), VK_RETURN, Action::Enter, false, 0, "Enter"};
  if (r < 78) {
    // Rows and characters more often than rows' ends, pages least; mostly with Shift, so that
    // areas grow until the view has to scroll under them.
    static const int weights[] = {6, 6, 10, 10, 2, 2, 1, 2};
    int w = pick(39), i = 0;
    while (w >= weights[i]) w -= weights[i++];
    const MoveKey &m = kMoves[i];
    bool sh = pick(3) != 0;
    return {sh ? shift(m.key) : key(m.key), m.vk, m.action, sh, 0, (sh ? "Shift+" : "") + std::string(m.name)};
  }
  if (r < 80) {
    bool right = pick(2) == 0;
    bool sh = pick(2) == 0;
    Chord c{right ? Ps2Key::Right : Ps2Key::Left, {Ps2Key::LeftCtrl}};
    if (sh) c.mods.push_back(Ps2Key::LeftShift);
    return {c, right ? VK_RIGHT : VK_LEFT, right ? Action::End : Action::Home, sh, 0,
            std::string(sh ? "Ctrl+Shift+" : "Ctrl+") + (right ? "Right" : "Left")};
  }
  if (r < 85) return {key(Ps2Key::Delete), VK_DELETE, Action::Delete, false, 0, "Delete"};
  if (r < 91) return {key(Ps2Key::Backspace), VK_BACK, Action::Backspace, false, 0, "Backspace"};
  if (r < 93) return {key(Ps2Key::Insert), VK_INSERT, Action::Insert, false, 0, "Insert"};
  if (r < 95) return {ctrl(Ps2Key::X), VK_X, Action::Cut, false, 0, "Ctrl+X"};
  if (r < 97) return {ctrl(Ps2Key::C), VK_C, Action::Copy, false, 0, "Ctrl+C"};
  return {ctrl(Ps2Key::V), VK_V, Action::Paste, false, 0, "Ctrl+V"};
}

// A starting text of `lines` lines of 0 to 44 letters: wrapped rows, empty rows, a view to
// scroll.
std::string randomtext(std::mt19937 &rng, int lines) {
  std::string s;
  for (int i = 0; i < lines; i++) {
    int n = static_cast<int>(rng() % 45);
    for (int k = 0; k < n; k++) s += static_cast<char>('A' + rng() % 26);
    s += '\n';
  }
  return s;
}

// "" when the board agrees with the model, else the first difference.
std::string compare(const Model &m) {
  std::ostringstream why;
  std::string text = BootedEditor::text();
  if (text != m.text) return "text differs: board \"" + text + "\"\nmodel \"" + m.text + "\"";
  std::string fault = texttest::chainfault();
  if (!fault.empty()) return "chain: " + fault;
  if (texttest::cursoroffset() != m.cursor) why << "cursor at " << texttest::cursoroffset() << ", model " << m.cursor;
  else if (texttest::disptopoffset() != m.top) why << "display top at " << texttest::disptopoffset() << ", model " << m.top;
  else if (cx != m.cx() || cy != m.cy()) why << "cursor cell (" << cx << "," << cy << "), model (" << m.cx() << "," << m.cy() << ")";
  else if (cx2 != m.cx2) why << "remembered column " << cx2 << ", model " << m.cx2;
  else if ((cursorbp1 != nullptr) != (m.anchor >= 0)) why << "area " << (cursorbp1 ? "marked" : "none") << ", model anchor " << m.anchor;
  else if (cursorbp1 != nullptr && texttest::textoffset(cursorbp1, cursorix1) != m.anchor) why << "anchor at " << texttest::textoffset(cursorbp1, cursorix1) << ", model " << m.anchor;
  else if (cursorbp1 != nullptr && (cx1 != m.column(m.anchor) || cy1 != m.row(m.anchor))) why << "anchor cell (" << cx1 << "," << cy1 << "), model (" << m.column(m.anchor) << "," << m.row(m.anchor) << ")";
  else if ((insertmode != 0) != m.insert) why << "insert mode " << insertmode;
  else if ((edited != 0) != m.edited) why << "edited " << edited;
  else if (std::string(reinterpret_cast<char *>(clipboard), static_cast<size_t>(clipsize)) != m.clip) why << "clipboard differs";
  if (!why.str().empty()) return why.str();

  int first = m.anchor >= 0 ? m.areastart() : 0, last = m.anchor >= 0 ? m.areaend() : 0;
  std::vector<unsigned char> want = texttest::expectedscreen(m.text, m.top, first, last);
  std::vector<unsigned char> have = texttest::actualscreen();
  int cursorcell = m.cy() * TEXT_COLUMNS + m.cx();
  if (blinkchar != want[cursorcell] || blinkcolor != want[TEXT_CELLS + cursorcell]) return "the remembered cursor cell differs";
  unsigned char shape = m.insert ? CURSOR_GLYPH_INSERT : CURSOR_GLYPH_OVERWRITE;
  if (have[cursorcell] == shape && have[TEXT_CELLS + cursorcell] == COLOUR_TEXT) {
    have[cursorcell] = want[cursorcell];
    have[TEXT_CELLS + cursorcell] = want[TEXT_CELLS + cursorcell];
  }
  for (int i = 0; i < TEXT_CELLS; i++)
    if (have[i] != want[i] || have[TEXT_CELLS + i] != want[TEXT_CELLS + i]) {
      why << "cell (" << i % TEXT_COLUMNS << "," << i / TEXT_COLUMNS << ") holds " << int(have[i]) << " in colour "
          << int(have[TEXT_CELLS + i]) << ", model " << int(want[i]) << " in colour " << int(want[TEXT_CELLS + i]);
      return why.str();
    }
  return "";
}

// Types `count` random strokes from `seed` into the booted editor, a few ahead of the editor,
// and compares after every frame. Result: "" or the first difference with the strokes before.
std::string runsequence(BootedEditor &ed, unsigned seed, int count) {
  std::mt19937 rng(seed);
  Model m;
  m.text = randomtext(rng, 40);
  showtext(m.text);
  clipsize = 0;
  insertmode = 1;
  std::deque<Stroke> pending;
  std::deque<std::string> history;
  constexpr size_t kAhead = 3, kHistory = 12;
  int typed = 0;
  for (int frame = 0; typed < count || !pending.empty(); frame++) {
    if (frame > count * 8) return "the editor stopped taking keys";
    if (typed < count && pending.size() < kAhead) {
      pending.push_back(randomstroke(rng));
      ed.push(pending.back().chord);
      typed++;
    }
    ed.frames(1);
    m.startpass();
    unsigned vk = vkey & 0xFFu;
    if (vkey != 0 && !(vk >= VK_LSHIFT && vk <= VK_RMENU)) {
      if (pending.empty()) return "an unexpected key " + std::to_string(vk);
      Stroke s = pending.front();
      pending.pop_front();
      if (vk != s.vk) return "key " + std::to_string(vk) + " where " + s.name + " was typed";
      m.key(s.action, s.shifted, s.ch);
      history.push_back(s.name);
      if (history.size() > kHistory) history.pop_front();
    }
    std::string why = compare(m);
    if (!why.empty()) {
      std::string h;
      for (const std::string &n : history) h += " " + n;
      return why + "\nafter:" + h;
    }
  }
  return "";
}

TEST(EditorModel, RandomKeySequencesAgreeWithTheReference) {
  BootedEditor ed;
  ed.boot();
  for (unsigned seed = 1; seed <= 3; seed++) {
    std::string why = runsequence(ed, seed, 150);
    ASSERT_EQ(why, "") << "seed " << seed;
  }
}

}  // namespace
