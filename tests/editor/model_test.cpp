// The command loop against a reference editor: random key sequences typed on the booted
// board, and after every frame the text, the cursor, the view, the area, the clipboard, the
// modes and the screen compared with what the model says they must be.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <sstream>
#include <string>

#include "editor/area.h"
#include "editor/cursor.h"
#include "keyboard/ps2decode.h"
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

// The keypad's keys: with Num Lock off (or Shift held while it is on) the navigation key
// printed on each, with Num Lock on a digit or the point.
struct PadKey {
  Ps2Key key;
  unsigned vk;
  Action action;
  char ch;
};
const PadKey kPad[] = {
    {Ps2Key::Kp0, VK_NUMPAD0, Action::Insert, '0'},   {Ps2Key::Kp1, VK_NUMPAD1, Action::End, '1'},
    {Ps2Key::Kp2, VK_NUMPAD2, Action::Down, '2'},     {Ps2Key::Kp3, VK_NUMPAD3, Action::PageDown, '3'},
    {Ps2Key::Kp4, VK_NUMPAD4, Action::Left, '4'},     {Ps2Key::Kp5, VK_NUMPAD5, Action::None, '5'},
    {Ps2Key::Kp6, VK_NUMPAD6, Action::Right, '6'},    {Ps2Key::Kp7, VK_NUMPAD7, Action::Home, '7'},
    {Ps2Key::Kp8, VK_NUMPAD8, Action::Up, '8'},       {Ps2Key::Kp9, VK_NUMPAD9, Action::PageUp, '9'},
    {Ps2Key::KpDecimal, VK_DECIMAL, Action::Delete, '.'},
};

// A keypad stroke, Num Lock itself or Keypad Enter, read as the editor must read it with
// Num Lock as it stands when the key is decoded; `numlock` follows the Num Lock key.
Stroke randompadstroke(std::mt19937 &rng, bool &numlock) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int r = pick(100);
  if (r < 6) {
    numlock = !numlock;
    return {key(Ps2Key::NumLock), VK_NUMLOCK, Action::None, false, 0, numlock ? "NumLock(on)" : "NumLock(off)"};
  }
  if (r < 10) return {key(Ps2Key::KpEnter), VK_KP_ENTER, Action::Enter, false, 0, "KpEnter"};
  const PadKey &p = kPad[pick(static_cast<int>(std::size(kPad)))];
  bool sh = pick(2) == 0;
  bool ct = (p.key == Ps2Key::Kp4 || p.key == Ps2Key::Kp6) && pick(4) == 0;
  Chord c{p.key, {}};
  if (ct) c.mods.push_back(Ps2Key::LeftCtrl);
  if (sh) c.mods.push_back(pick(2) ? Ps2Key::LeftShift : Ps2Key::RightShift);
  std::string name = std::string(ct ? "Ctrl+" : "") + (sh ? "Shift+" : "") + "Kp" + p.ch;
  if (numlock && !sh && !ct) return {c, p.vk, Action::Type, false, p.ch, name};
  Action a = p.action;
  if (ct) a = p.key == Ps2Key::Kp4 ? Action::Home : Action::End;
  // Shift with Num Lock on only turns the digit into the navigation key.
  return {c, p.vk, a, sh && !numlock, 0, name};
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
  std::string text = texttest::chaintext();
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

// What a session starts from and what it types.
struct Session {
  enum Start { Lines, Fragmented, NearLimit } start = Lines;
  int count = 150;    // strokes
  int keypad = 0;     // in percent: keypad strokes among them
  int idle = 0;       // in percent: frames in which nothing new is typed (the loop compacts)
  int clipfill = 0;   // characters put on the clipboard before the first key
  int runs = 0;       // in percent: strokes that start a run of 5 to 60 of the same stroke (drags
                      // of an area to the view's edges, Backspace across block boundaries)
};

// A text of about n characters in lines of 0 to 44 letters.
std::string textof(std::mt19937 &rng, int n) {
  std::string s;
  while (static_cast<int>(s.size()) < n) s += randomtext(rng, 1);
  return s.substr(0, static_cast<size_t>(n));
}

// Puts the session's starting text into the editor; the model's text.
std::string starttext(std::mt19937 &rng, Session::Start start) {
  if (start == Session::Lines) {
    std::string t = randomtext(rng, 40);
    showtext(t);
    return t;
  }
  if (start == Session::NearLimit) {
    // A few characters below the limit, in full blocks as a loaded file stands: typing and
    // pasting meet the limit and the pool's last records.
    std::string t = textof(rng, TEXT_LIMIT - 1 - static_cast<int>(rng() % 30));
    showtext(t);
    return t;
  }
  // Blocks of every fill from empty to full, as edits leave them, for the compaction to work on.
  std::vector<std::string> blocks;
  std::string all;
  for (int i = 0; i < 60; i++) {
    int n = static_cast<int>(rng() % 5) == 0 ? TBUF_SIZE : static_cast<int>(rng() % (TBUF_SIZE + 1));
    blocks.push_back(textof(rng, n));
    all += blocks.back();
  }
  texttest::loadblocks(blocks);
  redraw();
  setcursor(static_cast<unsigned char>(cx), static_cast<unsigned char>(cy), COLOUR_TEXT);
  getcursorchar();
  return all;
}

// Types the session's random strokes from `seed` into the booted editor, a few ahead of the
// editor, and compares after every frame. Result: "" or the first difference with the
// strokes before.
std::string runsequence(BootedEditor &ed, unsigned seed, const Session &session) {
  std::mt19937 rng(seed);
  Model m;
  m.text = starttext(rng, session.start);
  m.clip = textof(rng, session.clipfill);
  memcpy(clipboard, m.clip.data(), m.clip.size());
  clipsize = static_cast<int>(m.clip.size());
  insertmode = 1;
  bool numlock = (ps2shiftkey & KS_NUMLOCK) != 0;
  std::deque<Stroke> pending;
  std::deque<std::string> history;
  constexpr size_t kAhead = 3, kHistory = 12;
  const int count = session.count;
  int typed = 0;
  Stroke run;       // the stroke being repeated
  int runleft = 0;  // repeats of it still to type
  for (int frame = 0; typed < count || !pending.empty(); frame++) {
    if (frame > count * 8) return "the editor stopped taking keys";
    bool idle = static_cast<int>(rng() % 100) < session.idle;
    if (!idle && typed < count && pending.size() < kAhead) {
      if (runleft > 0) {
        runleft--;
      } else {
        bool pad = static_cast<int>(rng() % 100) < session.keypad;
        run = pad ? randompadstroke(rng, numlock) : randomstroke(rng);
        if (run.vk != VK_NUMLOCK && static_cast<int>(rng() % 100) < session.runs) {
          // A third of the runs drag an area up or down, far enough to meet the view's edges;
          // a sixth take Backspace across block boundaries.
          unsigned kind = rng() % 6;
          if (kind < 2) {
            const MoveKey &m = kMoves[2 + kind];
            run = {shift(m.key), m.vk, m.action, true, 0, "Shift+" + std::string(m.name)};
          } else if (kind == 2) {
            run = {key(Ps2Key::Backspace), VK_BACK, Action::Backspace, false, 0, "Backspace"};
          }
          runleft = 4 + static_cast<int>(rng() % 56);
        }
      }
      pending.push_back(run);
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

// Sessions `s` with every seed of [first, last] in turn on one booted editor: each agrees with
// the reference.
void expect_sessions_agree(unsigned first, unsigned last, const Session &s) {
  BootedEditor ed;
  ed.boot();
  for (unsigned seed = first; seed <= last; seed++) ASSERT_EQ(runsequence(ed, seed, s), "") << "seed " << seed;
}

TEST(EditorModel, RandomKeySequencesAgreeWithTheReference) { expect_sessions_agree(1, 3, Session{}); }

// Edits on a chain of partly filled blocks with idle frames between the keys: the loop
// compacts a step in every pass without an area and never while one is marked (the anchor
// would be left on a moved character).
TEST(EditorModel, CompactionInIdleFramesNeverMovesAMarkedArea) {
  Session s;
  s.start = Session::Fragmented;
  s.count = 400;
  s.idle = 40;
  s.runs = 12;
  expect_sessions_agree(11, 14, s);
}

// The keypad's keys among the others, Num Lock turned on and off on the way: digits and the
// point typed, or the navigation keys with and without Shift and Ctrl.
TEST(EditorModel, KeypadKeysWithNumLockOnAndOffAgreeWithTheReference) {
  Session s;
  s.count = 500;
  s.keypad = 45;
  s.idle = 10;
  s.runs = 12;
  expect_sessions_agree(21, 23, s);
}

// A text a few characters below the limit with a full clipboard: insertions, overwrites and
// pastes refused at the limit, the pool's last records spilled into and compacted.
TEST(EditorModel, TextsAtTheLimitAgreeWithTheReference) {
  Session s;
  s.start = Session::NearLimit;
  s.count = 400;
  s.keypad = 10;
  s.idle = 15;
  s.runs = 12;
  s.clipfill = CLIPBOARD_MIN;
  expect_sessions_agree(31, 32, s);
}

}  // namespace
