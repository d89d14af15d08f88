// Long random edit sessions against a plain reference: the text as a string, the cursor and
// the display top as offsets, the area as an anchor offset, the screen computed by the layout
// rule. The operations are driven the way the command loop drives them (a collector step only
// while no area is marked, the area ended when the anchor meets the cursor, the scroll guard
// that keeps the anchor on the view). After every step the chain's invariants, the text, the
// positions, the cells and the redrawn screen are compared; a divergence names seed and step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tests/text/text_helpers.h"

using namespace texttest;

namespace {

constexpr int LAST_ROW = TEXT_ROWS - 1;
constexpr int PAGE = TEXT_ROWS - 1;

// The reference state.
struct Model {
  std::string text;
  int cur = 0;   // cursor offset
  int top = 0;   // display top offset, a row start
  int cx2 = 0;   // remembered column
  int anchor = -1;  // anchor offset, -1 without an area
  std::string clip;

  int len() const { return static_cast<int>(text.size()); }
  int column(int off) const { return off - rowstart(text, off); }
  // Rows from the top row to the row starting at rs (rs on or below it).
  int rowsfromtop(int rs) const {
    int r = 0;
    for (int p = top; p >= 0 && p < rs; p = nextrow(text, p)) r++;
    return r;
  }
  int row() const { return rowsfromtop(rowstart(text, cur)); }
  int incolumn(int rs) const { return rs + std::min(cx2, lastcolumn(text, rs)); }
  void keepbottom() {
    if (row() > LAST_ROW) top = nextrow(text, top);
  }

  void left() {
    if (cur == 0) return;
    cur--;
    top = std::min(top, rowstart(text, cur));
    cx2 = column(cur);
  }
  void right() {
    if (cur == len()) return;
    cur++;
    cx2 = column(cur);
    keepbottom();
  }
  void up() {
    int rs = rowstart(text, cur);
    if (rs == 0) return;
    int p = prevrow(text, rs);
    cur = incolumn(p);
    top = std::min(top, p);
  }
  void down() {
    int n = nextrow(text, rowstart(text, cur));
    if (n < 0) return;
    cur = incolumn(n);
    keepbottom();
  }
  void home() {
    cur = rowstart(text, cur);
    cx2 = 0;
  }
  void end() {
    int rs = rowstart(text, cur);
    cur = rs + std::min(TEXT_COLUMNS - 1, lastcolumn(text, rs));
    cx2 = cur - rs;
  }
  // A page: the view moves by as many rows as exist up to 25; the cursor keeps its screen
  // row, or goes to the first or last row of the text when the view cannot move.
  void pageup() {
    int r = row();
    int i = 0;
    int t = top;
    for (; i < PAGE && t > 0; i++) t = prevrow(text, t);
    int rs = rowstart(text, cur);
    if (i == 0) {
      if (r == 0) return;
      rs = top;
    } else {
      top = t;
      for (int k = 0; k < i; k++) rs = prevrow(text, rs);
    }
    cur = incolumn(rs);
  }
  void pagedown() {
    int r = row();
    int rs = rowstart(text, cur);
    int p = rs;
    int k = 0;
    for (int n; k < LAST_ROW - r && (n = nextrow(text, p)) >= 0; k++) p = n;
    int i = 0;
    int t = top;
    if (k == LAST_ROW - r) {
      for (int q = p, n; i < PAGE && (n = nextrow(text, q)) >= 0; i++) {
        q = n;
        t = nextrow(text, t);
      }
    }
    if (i == 0) {
      if (k == 0) return;
      cur = incolumn(p);
      return;
    }
    top = t;
    for (int j = 0; j < i; j++) rs = nextrow(text, rs);
    cur = incolumn(rs);
  }

  bool area() const { return anchor >= 0; }
  int first() const { return std::min(anchor, cur); }
  int last() const { return std::max(anchor, cur); }
  void deletearea() {
    text.erase(first(), last() - first());
    cur = first();
    cx2 = column(cur);
    anchor = -1;
  }
  // Inserts c at the cursor and steps over it; false at the text limit.
  bool insert(unsigned char c) {
    if (len() >= TEXT_LIMIT) return false;
    text.insert(text.begin() + cur, static_cast<char>(c));
    right();
    return true;
  }
};

enum Op {
  TYPE, OVERWRITE, DELETE, BACKSPACE, MOVE, SHIFTMOVE, PAGEUP, PAGEDOWN, COPY, CUT, PASTE,
  COLLECT, TOP, OPS
};
const char *const OPNAMES[] = {"type", "overwrite", "delete", "backspace", "move", "shift+move",
                               "pageup", "pagedown", "copy", "cut", "paste", "collect", "top"};

// The six row and column moves: the engine's function and the model's.
struct Move {
  void (*engine)();
  void (Model::*model)();
  int towardsend;  // 1 after the cursor, 0 before it, -1 never scrolls
};
const Move MOVES[] = {
    {cursor_left, &Model::left, 0}, {cursor_right, &Model::right, 1}, {cursor_up, &Model::up, 0},
    {cursor_down, &Model::down, 1}, {cursor_home, &Model::home, -1}, {cursor_end, &Model::end, -1},
};

class Session {
 public:
  // weights: how often each Op is picked.
  Session(unsigned seed, int initial, const int (&weights)[OPS]) : rng_(seed), weights_(weights) {
    // A fragmented start: random block sizes, empty blocks included, as far as the pool
    // leaves room for them. The first block is empty: once the cursor has moved on, the
    // collector frees the block that holds the display top.
    std::vector<std::string> blocks;
    std::string text = randomtext(initial);
    for (size_t i = 0; i < text.size() || blocks.empty();) {
      size_t rest = text.size() - i;
      size_t after = TBUF_COUNT - blocks.size() - 1;  // records left behind this block
      size_t need = rest > after * TBUF_SIZE ? rest - after * TBUF_SIZE : 0;
      size_t n = blocks.empty() || pick(5) == 0 ? 0 : 1 + pick(TBUF_SIZE);
      n = std::min(std::max(n, need), std::min<size_t>(rest, TBUF_SIZE));
      blocks.push_back(text.substr(i, n));
      i += n;
    }
    loadblocks(blocks);
    m_.text = text;
    clipsize = 0;
  }

  // One step; result: "" when engine and model agree afterwards.
  std::string step(Op *done) {
    // The command loop's idle work: an area that shrank to nothing ends; the collector runs
    // only without an area.
    if (cursorbp1 != nullptr && cx == cx1 && cy == cy1) {
      cursorbp1 = nullptr;
      m_.anchor = -1;
    }
    if (cursorbp1 == nullptr && pick(3) == 0) gabagecollect1();

    Op op = pickop();
    *done = op;
    switch (op) {
      case TYPE: {
        unsigned char c = randomchar();
        if (cursorbp1 != nullptr) {
          ::deletearea();
          m_.deletearea();
        }
        bool stored = insert(insertchar, c);
        if (stored != m_.insert(c)) return "insertion result";
        break;
      }
      case OVERWRITE: {  // overwrite mode, a character other than the line feed
        unsigned char c = static_cast<unsigned char>('A' + pick(26));
        if (cursorbp1 != nullptr) {
          ::deletearea();
          m_.deletearea();
          if (insert(insertchar, c) != m_.insert(c)) return "insertion result";
          break;
        }
        bool stored = insert(overwritechar, c);
        bool replaces = m_.cur < m_.len() && m_.text[m_.cur] != LINEFEED;
        if (replaces) {
          m_.text[m_.cur] = static_cast<char>(c);
          m_.right();
          if (!stored) return "overwrite refused";
        } else if (stored != m_.insert(c)) {
          return "overwrite's insertion result";
        }
        break;
      }
      case DELETE:
      case BACKSPACE:
        if (cursorbp1 != nullptr) {
          ::deletearea();
          m_.deletearea();
          break;
        }
        if (op == BACKSPACE) {
          if (m_.cur == 0) break;
          cursor_left();
          m_.left();
        }
        deletechar(cursorbp, cursorix);
        if (m_.cur < m_.len()) m_.text.erase(m_.cur, 1);
        break;
      case MOVE: {
        const Move &mv = MOVES[pick(6)];
        cursorbp1 = nullptr;
        m_.anchor = -1;
        mv.engine();
        (m_.*mv.model)();
        break;
      }
      case SHIFTMOVE: {
        const Move &mv = MOVES[pick(6)];
        if (cursorbp1 == nullptr) {
          set_areamode();
          m_.anchor = m_.cur;
        }
        save_cursor();
        Model before = m_;
        mv.engine();
        (m_.*mv.model)();
        // The scroll guard: the anchor's row follows the text, or the move is undone.
        if (mv.towardsend >= 0 && (disptopbp != disptopbp_t || disptopix != disptopix_t)) {
          int limit = mv.towardsend ? 0 : LAST_ROW;
          if (cy1 != limit) {
            cy1 += mv.towardsend ? -1 : 1;
          } else {
            restore_cursor();
            m_.cur = before.cur;
            m_.top = before.top;
          }
        }
        break;
      }
      case PAGEUP:
      case PAGEDOWN:
        cursorbp1 = nullptr;
        m_.anchor = -1;
        if (op == PAGEUP) {
          cursor_pageup();
          m_.pageup();
        } else {
          cursor_pagedown();
          m_.pagedown();
        }
        break;
      case COPY:
      case CUT:
        if (cursorbp1 == nullptr) break;
        clipcopy();
        m_.clip = m_.text.substr(m_.first(), m_.last() - m_.first());
        if (op == CUT) {
          ::deletearea();
          m_.deletearea();
        }
        break;
      case PASTE: {
        if (clipsize == 0) break;
        int after = num + clipsize - (cursorbp1 != nullptr ? countarea() : 0);
        if (after > TEXT_LIMIT) break;
        if (cursorbp1 != nullptr) {
          ::deletearea();
          m_.deletearea();
        }
        clippaste();
        for (char c : m_.clip) m_.insert(static_cast<unsigned char>(c));
        break;
      }
      case COLLECT:
        if (cursorbp1 == nullptr) gabagecollect2();
        break;
      case TOP:
        cursor_top();
        m_.cur = m_.top = m_.cx2 = 0;
        m_.anchor = -1;
        break;
      case OPS:
        break;
    }
    return compare();
  }

  int textlength() const { return m_.len(); }
  bool poolranout() const { return poolranout_; }

 private:
  size_t pick(size_t n) { return rng_() % n; }

  std::string randomtext(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += static_cast<char>(randomchar());
    return s;
  }
  unsigned char randomchar() {
    size_t r = pick(100);
    if (r < 6) return LINEFEED;
    if (r == 6) return '\t';
    if (r == 7) return 0x85;
    return static_cast<unsigned char>('a' + r % 26);
  }

  Op pickop() {
    int total = 0;
    for (int w : weights_) total += w;
    int r = static_cast<int>(pick(static_cast<size_t>(total)));
    int i = 0;
    while (r >= weights_[i]) r -= weights_[i++];
    return static_cast<Op>(i);
  }

  // A typed character the way the command loop stores it: on a full pool compact and try
  // once more; the cursor steps over it when stored. Result: stored.
  bool insert(int (*store)(_tbuf *, unsigned int, unsigned char), unsigned char c) {
    int r = store(cursorbp, cursorix, c);
    if (r > 0) {
      poolranout_ = true;
      gabagecollect2();
      r = store(cursorbp, cursorix, c);
    }
    if (r == 0) cursor_right();
    return r == 0;
  }

  std::string compare() {
    std::string fault = chainfault();
    if (!fault.empty()) return fault;
    if (chaintext() != m_.text) return "text";
    if (cursoroffset() != m_.cur) return "cursor at " + std::to_string(cursoroffset()) + ", model " + std::to_string(m_.cur);
    if (disptopoffset() != m_.top) return "display top at " + std::to_string(disptopoffset()) + ", model " + std::to_string(m_.top);
    if (cx2 != m_.cx2) return "cx2 " + std::to_string(cx2) + ", model " + std::to_string(m_.cx2);
    int x, y;
    cellof(m_.text, m_.top, m_.cur, &x, &y);
    if (x != cx || y != cy) return "cursor cell";
    if (y < 0 || y > LAST_ROW) return "the cursor is off the view";
    if ((cursorbp1 != nullptr) != m_.area()) return "area mode";
    int first = 0, last = 0;
    if (m_.area()) {
      if (textoffset(cursorbp1, cursorix1) != m_.anchor) return "anchor position";
      cellof(m_.text, m_.top, m_.anchor, &x, &y);
      if (x != cx1 || y != cy1) return "anchor cell";
      if (y < 0 || y > LAST_ROW) return "the anchor is off the view";
      // countarea's contract: the ends on different cells (the loop ends an empty area first).
      if ((cx != cx1 || cy != cy1) && countarea() != m_.last() - m_.first()) return "countarea";
      first = m_.first();
      last = m_.last();
    }
    if (clipsize != static_cast<int>(m_.clip.size()) ||
        memcmp(clipboard, m_.clip.data(), m_.clip.size()) != 0)
      return "clipboard";
    redraw();
    if (actualscreen() != expectedscreen(m_.text, m_.top, first, last)) return "screen";
    return "";
  }

  std::mt19937 rng_;
  const int (&weights_)[OPS];
  Model m_;
  bool poolranout_ = false;  // an insertion found no free record and compacted
};

// How often each operation is picked:          type ovr del bs move shift pgup pgdn copy cut paste gc2 top
const int EDITING[OPS] = /* moves dominate */  {22,  6,  8,  6, 30,  18,   2,   2,   2,   1,  2,    1,  1};
const int GROWING[OPS] = /* few areas */       {40,  6,  4,  4, 30,   3,   3,   3,   1,   0,  3,    0,  0};

// Runs a session; result: "" or the first divergence with its seed and step.
std::string run(Session &s, unsigned seed, int steps, int *maxlength) {
  *maxlength = 0;
  for (int i = 0; i < steps; i++) {
    Op op = OPS;
    std::string fault = s.step(&op);
    if (!fault.empty())
      return "seed " + std::to_string(seed) + " step " + std::to_string(i) + " (" + OPNAMES[op] + "): " + fault;
    *maxlength = std::max(*maxlength, s.textlength());
  }
  return "";
}

}  // namespace

TEST(TextModel, EditingSessionsFollowTheReference) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    Session s(seed, 300, EDITING);
    int longest;
    EXPECT_EQ(run(s, seed, 6000, &longest), "");
  }
}

TEST(TextModel, SessionsAtTheLimitFollowTheReference) {
  // Most of the pool in use: insertions run out of records and compact fully, and the limit
  // of 20000 characters refuses typing.
  for (unsigned seed : {11u, 12u}) {
    Session s(seed, TEXT_LIMIT - 150, GROWING);
    int longest;
    EXPECT_EQ(run(s, seed, 3000, &longest), "");
    EXPECT_EQ(longest, TEXT_LIMIT) << "seed " << seed << " reaches the text limit";
    EXPECT_TRUE(s.poolranout()) << "seed " << seed << " runs out of free records";
  }
}
