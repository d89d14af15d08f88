// The costliest editor passes, against the foreground's share of a video frame on the chip.
//
// The video takes about four fifths of the processor; the foreground has about 190,000 of
// the 951,584 cycles of a frame. A pass that takes longer delays the next pass (the loop
// does not wait then): the editor shows nothing new for that long, and the keys typed
// meanwhile wait in the key queue (16 codes, 15 of them usable). Measured here:
//   - Ctrl+V of a full clipboard (779 characters) over a marked area of 779 characters,
//     into the middle of a full block, so that every insertion spills: about 130,000 host
//     instructions (on the chip 1.42 million cycles, 1.5 frames);
//   - the redraw of a full view with the whole view marked: about 16,000 (on the chip
//     19,200 cycles);
//   - a typed character that finds no free block: the full compaction of a fragmented pool,
//     about 3.3 million host instructions before the compaction moved runs of characters;
//     on the chip a character typed with no free block now takes 1.07 frames (it took
//     2.4 s, and keys typed meanwhile were lost). Rare: only when every block is in use.
// Each is one pass of the loop from the firmware's own functions, in the order the loop calls
// them. The host's time is shown; for instructions run the passes under callgrind (each
// command one line):
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*pass_*'
//     build/bench/bench_editor_pass --benchmark_min_time=0.01
//   callgrind_annotate --inclusive=yes --tree=caller callgrind.out.<pid> | grep -B1 '\*.*pass_'
// Each pass's line marked * holds its instructions over all its calls, the line above it
// the number of calls, (Nx): divide the one by the other. Host (x86-64) instructions are no
// measure of the chip's cycles (the PIC32MX250 has no prefetch cache, and the video's
// interrupts stretch every pass): bench_chip_worst_cases runs these cases on the chip image
// and gives them in chip cycles and frames from the chip report.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "editor/area.h"
#include "editor/cursor.h"
#include "editor/texteditor.h"
#include "editor/textbuf.h"
#include "video/textlib.h"

namespace {

constexpr double kForegroundCyclesPerFrame = 190000;
constexpr double kChipHz = 57272727;

// Lines of 29 letters and a line feed: every row of the view holds 30 cells.
std::string lines(int count) {
  std::string s;
  for (int i = 0; i < count; i++) {
    for (int k = 0; k < TEXT_COLUMNS - 1; k++) s += static_cast<char>('a' + (i + k) % 26);
    s += '\n';
  }
  return s;
}

// The text in blocks of the given sizes (each block taken from the front of the text).
void loadblocks(const std::string &s, const std::vector<int> &sizes) {
  inittextbuf();
  _tbuf *bp = TBufstart;
  size_t at = 0;
  for (size_t i = 0; i < sizes.size(); i++) {
    if (i > 0) bp = newTBuf(bp);
    for (int k = 0; k < sizes[i]; k++) bp->Buf[bp->n++] = static_cast<unsigned char>(s[at++]);
    num += sizes[i];
  }
  cursor_top();
}

void cursorto(int offset) {
  for (int i = 0; i < offset; i++) cursor_right();
}

// The end of a pass: the text rows, the cursor cell remembered, the status line.
void finishpass() {
  redraw();
  setcursor(static_cast<unsigned char>(cx), static_cast<unsigned char>(cy), COLOUR_TEXT);
  getcursorchar();
  displaybottomline();
}

// ---- The passes (named for callgrind's --toggle-collect) -----------------------------------

__attribute__((noinline)) void pass_paste_over_area() {
  if (num - countarea() + clipsize <= TEXT_LIMIT) {
    deletearea();
    clippaste();
  }
  finishpass();
}

__attribute__((noinline)) void pass_redraw_marked_view() {
  cursor_right();
  finishpass();
}

__attribute__((noinline)) void pass_insert_after_no_free_block() {
  if (insertchar(cursorbp, cursorix, 'x') > 0) {
    gabagecollect2();
    if (insertchar(cursorbp, cursorix, 'x') == 0) cursor_right();
  }
  finishpass();
}

// ---- Set-ups ---------------------------------------------------------------------------------

// 19,000 characters in full blocks; the view from a block boundary, marked from its first
// cell to its last; a clipboard of 779 characters.
void setup_paste() {
  std::string s = lines(19000 / TEXT_COLUMNS);
  std::vector<int> sizes;
  for (int left = static_cast<int>(s.size()); left > 0; left -= TBUF_SIZE) sizes.push_back(left < TBUF_SIZE ? left : TBUF_SIZE);
  loadblocks(s, sizes);
  for (int i = 0; i < CLIPBOARD_MIN; i++) clipboard[i] = static_cast<unsigned char>('A' + i % 26);
  clipsize = CLIPBOARD_MIN;
  cursorto(6000);  // 200 rows down: a row start, index 0 of a full block
  while (cy > 0) cursor_up();
  set_areamode();
  for (int i = 0; i < CLIPBOARD_MIN; i++) cursor_right();
}

// A view of 26 full rows with no line feed, all of it marked but the last cell.
void setup_redraw() {
  std::string s(2 * TEXT_CELLS, 'm');
  loadblocks(s, {TBUF_SIZE, TBUF_SIZE, TBUF_SIZE, TBUF_SIZE, TBUF_SIZE, TBUF_SIZE, TBUF_SIZE, 2 * TEXT_CELLS - 7 * TBUF_SIZE});
  set_areamode();
  for (int i = 0; i < CLIPBOARD_MIN - 1; i++) cursor_right();
}

// Every record in use: 100 half-full blocks, then the cursor at the end of a full block.
void setup_no_free_block() {
  std::vector<int> sizes(TBUF_COUNT - 1, TBUF_SIZE / 2);
  sizes.push_back(TBUF_SIZE);
  int total = (TBUF_COUNT - 1) * (TBUF_SIZE / 2) + TBUF_SIZE;
  std::string s = lines(total / TEXT_COLUMNS + 1).substr(0, total);
  loadblocks(s, sizes);
  cursorto(total);
}

int chainblocks() {
  int blocks = 0;
  for (_tbuf *bp = TBufstart; bp != nullptr; bp = bp->next) blocks++;
  return blocks;
}

// Whether a set-up made the worst case it is meant to make.
bool paste_ready() { return cursorbp1 != nullptr && countarea() == CLIPBOARD_MIN && clipsize == CLIPBOARD_MIN; }
bool redraw_ready() { return cursorbp1 != nullptr && countarea() == CLIPBOARD_MIN - 1; }
bool no_free_block_ready() { return chainblocks() == TBUF_COUNT && cursorix == TBUF_SIZE && cursorbp->next == nullptr; }

void run(benchmark::State &state, void (*setup)(), bool (*ready)(), void (*pass)()) {
  for (auto _ : state) {
    state.PauseTiming();
    setup();
    if (!ready()) {
      state.SkipWithError("the set-up did not make its worst case");
      break;
    }
    state.ResumeTiming();
    pass();
  }
  state.counters["chip_budget_us"] = kForegroundCyclesPerFrame / kChipHz * 1e6;
}

void BM_PasteOverArea779(benchmark::State &state) { run(state, setup_paste, paste_ready, pass_paste_over_area); }
void BM_RedrawMarkedView(benchmark::State &state) { run(state, setup_redraw, redraw_ready, pass_redraw_marked_view); }
void BM_InsertAfterNoFreeBlock(benchmark::State &state) { run(state, setup_no_free_block, no_free_block_ready, pass_insert_after_no_free_block); }

BENCHMARK(BM_PasteOverArea779)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawMarkedView)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertAfterNoFreeBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
