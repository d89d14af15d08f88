// The text engine's share of an editor frame. On the chip the foreground gets about 190,000
// cycles of each frame (the video takes the rest); a typing frame should take a small
// fraction of that, and the rare full compaction may take a few frames (the loop then skips
// a wait, it loses no key). Measured here, each from a fixed state restored outside the timing:
//   - one gabagecollect1 step where it walks farthest: every record in use and full but the
//     block before the cursor's and the one before the last, so that the step walks the
//     chain, then every block before the cursor and every block behind it, and moves a
//     character on both sides;
//   - a full redraw of 26 rows of 30 characters, all of it marked;
//   - an insertion at index 0 of a full block whose successor holds 199 characters (two
//     shifts of a block);
//   - gabagecollect2 on the worst chain: every record in use and half full, the cursor at the
//     end, so that each step walks the growing run of full blocks to move one character;
//   - a whole typing frame: blink, insert, cursor_right, one collector step, redraw.
// Host time is a rough guide only (the restore between calls inflates the short ones). For
// instruction counts, which the M4K runs at about one per cycle, run each measured call once
// under callgrind and count only the measured functions:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*measure_*'
//     build/bench/bench_text_engine --benchmark_min_time=0   (one command line)
//   callgrind_annotate --inclusive=yes --threshold=100 callgrind.out.<pid> | grep 'measure_.*\['
// With a minimum time of 0 every benchmark runs one iteration (check the Iterations column).
// x86-64 counts of this kind: a collector step 2,200, the redraw 15,600, the insertion 140,
// a typing frame 12,000, the worst full compaction 3,250,000 while it moved one character a
// step (it now moves runs). They are host instructions, not chip cycles;
// bench_chip_worst_cases gives chip cycles and frames from the chip image.
#include <benchmark/benchmark.h>

#include <string.h>

#include "editor/area.h"
#include "editor/cursor.h"
#include "editor/textbuf.h"
#include "video/textlib.h"

namespace {

// ---- A saved engine state, restored before every measured call -------------------------------

struct EngineState {
  unsigned char ram[sizeof(RAM)];
  _tbuf *start, *cbp, *tbp, *abp;
  uint16_t cix, tix, aix;
  int chars, x, y, x2, ax, ay;
};

EngineState saved;

void save() {
  memcpy(saved.ram, RAM, sizeof(RAM));
  saved.start = TBufstart;
  saved.chars = num;
  saved.cbp = cursorbp;
  saved.cix = cursorix;
  saved.tbp = disptopbp;
  saved.tix = disptopix;
  saved.abp = cursorbp1;
  saved.aix = cursorix1;
  saved.x = cx;
  saved.y = cy;
  saved.x2 = cx2;
  saved.ax = cx1;
  saved.ay = cy1;
}

void restore() {
  memcpy(RAM, saved.ram, sizeof(RAM));
  TBufstart = saved.start;
  num = saved.chars;
  cursorbp = saved.cbp;
  cursorix = saved.cix;
  disptopbp = saved.tbp;
  disptopix = saved.tix;
  cursorbp1 = saved.abp;
  cursorix1 = saved.aix;
  cx = saved.x;
  cy = saved.y;
  cx2 = saved.x2;
  cx1 = saved.ax;
  cy1 = saved.ay;
}

// ---- Building chains -------------------------------------------------------------------------

// Blocks of the given sizes filled with letters and line feeds (lines of 40 characters),
// the view and the cursor at the start.
void loadsizes(const int *sizes, int count) {
  inittextbuf();
  _tbuf *bp = TBufstart;
  int at = 0;
  for (int i = 0; i < count; i++) {
    if (i > 0) bp = newTBuf(bp);
    for (int k = 0; k < sizes[i]; k++, at++) bp->Buf[bp->n++] = at % 41 == 40 ? LINEFEED : 'a' + at % 26;
    num += sizes[i];
  }
  cursor_top();
}

void cursorforward(int chars) {
  for (int i = 0; i < chars; i++) cursor_right();
}

// ---- The measured calls (named for callgrind's --toggle-collect) -----------------------------

__attribute__((noinline)) int measure_collect_step() { return gabagecollect1(); }
__attribute__((noinline)) void measure_redraw() { redraw(); }
__attribute__((noinline)) int measure_insert_full() { return insertchar(cursorbp, 0, '#'); }
__attribute__((noinline)) void measure_full_compaction() { gabagecollect2(); }

__attribute__((noinline)) void measure_typing_frame() {
  setcursor(static_cast<unsigned char>(cx), static_cast<unsigned char>(cy), COLOUR_TEXT);
  setcursorchar();
  if (insertchar(cursorbp, cursorix, 'k') == 0) cursor_right();
  gabagecollect1();
  redraw();
  setcursor(static_cast<unsigned char>(cx), static_cast<unsigned char>(cy), COLOUR_TEXT);
  getcursorchar();
}

// Runs f from the saved state every iteration.
template <typename F>
void fromsaved(benchmark::State &state, F f) {
  for (auto _ : state) {
    state.PauseTiming();
    restore();
    state.ResumeTiming();
    benchmark::DoNotOptimize(f());
  }
}

// ---- Benchmarks ------------------------------------------------------------------------------

void BM_CollectStepLongestWalks(benchmark::State &state) {
  int sizes[TBUF_COUNT];
  for (int &n : sizes) n = TBUF_SIZE;
  const int cursorblock = TBUF_COUNT / 2;
  sizes[cursorblock - 1] = sizes[TBUF_COUNT - 2] = sizes[TBUF_COUNT - 1] = TBUF_SIZE / 2;
  loadsizes(sizes, TBUF_COUNT);
  cursorforward(cursorblock * TBUF_SIZE - TBUF_SIZE / 2 + 10);
  save();
  fromsaved(state, [] { return measure_collect_step(); });
}

void BM_RedrawMarkedView(benchmark::State &state) {
  int sizes[] = {TBUF_SIZE, TBUF_SIZE, TBUF_SIZE, TBUF_SIZE, TBUF_SIZE};
  loadsizes(sizes, 5);
  // Full rows: no line feed in the view.
  for (_tbuf *bp = TBufstart; bp != nullptr; bp = bp->next)
    for (int i = 0; i < bp->n; i++) bp->Buf[i] = 'm';
  set_areamode();
  cursorforward(TEXT_CELLS - 1);
  for (auto _ : state) measure_redraw();
}

void BM_InsertIntoFullBlock(benchmark::State &state) {
  int sizes[] = {TBUF_SIZE, TBUF_SIZE - 1};
  loadsizes(sizes, 2);
  save();
  fromsaved(state, [] { return measure_insert_full(); });
}

void BM_FullCompactionWorstChain(benchmark::State &state) {
  int sizes[TBUF_COUNT];
  for (int &n : sizes) n = TBUF_SIZE / 2;
  loadsizes(sizes, TBUF_COUNT);
  cursorforward(num);
  save();
  fromsaved(state, [] {
    measure_full_compaction();
    return num;
  });
}

void BM_TypingFrame(benchmark::State &state) {
  int sizes[TBUF_COUNT];
  for (int i = 0; i < TBUF_COUNT; i++) sizes[i] = i % 2 ? TBUF_SIZE : TBUF_SIZE / 2;
  loadsizes(sizes, TBUF_COUNT - 10);
  cursorforward(num / 2);
  redraw();
  setcursor(static_cast<unsigned char>(cx), static_cast<unsigned char>(cy), COLOUR_TEXT);
  getcursorchar();
  save();
  fromsaved(state, [] {
    measure_typing_frame();
    return num;
  });
}

BENCHMARK(BM_CollectStepLongestWalks);
BENCHMARK(BM_RedrawMarkedView);
BENCHMARK(BM_InsertIntoFullBlock);
BENCHMARK(BM_FullCompactionWorstChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypingFrame);

}  // namespace
