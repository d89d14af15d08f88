// The video handlers on the host. On the chip they are cycle-counted assembly; here each
// stretch of code between two points that matter spends its cycles on the processor's cycle
// cursor, and every sample goes to the low byte of LATB at the cursor's cycle, so the signal
// has the chip's line timing to the cycle. A priority 6 interrupt that falls due while a
// handler spends cycles is entered at its due time and shifts the rest of the handler, as
// on the chip. The handlers follow platform/composite_lines.h.
#include <string.h>

#include "platform/composite_lines.h"
#include "platform/host/binding.h"
#include "platform/sfr.h"
#include "platform/vectors.h"
#include "platform/video_memory.h"
#include "sim/board/board.h"
#include "sim/kernel/avx2_clones.h"

namespace {

// ---- Host cycle costs ----------------------------------------------------------------------

constexpr sim::Cpu::Timing kChip{};  // the processor's interrupt entry and SFR access times

// From a handler's first instruction to its TMR2 read (register saves, the address of TMR2).
// Chosen so that a handler entered with the bare interrupt latency reads d = the entry
// jitter (0..4), which leaves the rest of the 10-cycle window for an entry delayed further.
constexpr sim::Cycle kT2Prologue = 15, kOc1Prologue = 18, kOc2Prologue = 27, kOc3Prologue = 18;
static_assert(0 + kChip.irq_entry + kT2Prologue + kChip.sfr_access == VIDEO_T2_BASE);
static_assert(VIDEO_OC1_COMPARE + kChip.irq_entry + kOc1Prologue + kChip.sfr_access == VIDEO_OC1_BASE);
static_assert(VIDEO_OC2_COMPARE + kChip.irq_entry + kOc2Prologue + kChip.sfr_access == VIDEO_OC2_BASE);
static_assert(VIDEO_OC3_COMPARE + kChip.irq_entry + kOc3Prologue + kChip.sfr_access == VIDEO_OC3_BASE);
static_assert(kChip.irq_entry_jitter <= VIDEO_EQUALISE_WINDOW);

// After the equalisation every handler continues at its base + 10. The sync edge, the sync
// end and the broad sync end are each the first store after it, the same distance on.
constexpr sim::Cycle kToFirstStore = 1;
// Sync end to the first burst sample: loading the burst word and the count, then the idle
// loop of nine three-cycle turns.
constexpr sim::Cycle kBurstSetup = 8, kBurstIdle = 27;
static_assert(VIDEO_SYNC_END + kBurstSetup + kBurstIdle == VIDEO_BURST_START);
// Equalisation to the first picture sample: the row pointer, the background, the glyph row
// and the look-ahead of cell 0.
constexpr sim::Cycle kTextSetup = 30;
static_assert(VIDEO_OC2_BASE + kTextSetup == VIDEO_T2_BASE + kToFirstStore + VIDEO_PICTURE_START);

// ---- Private functions ---------------------------------------------------------------------

// The handlers' SFR accesses, straight to the processor model of the board they already
// hold: the same bus and cycles as the names' own path, without a call through the binding
// for each (five to eight accesses a line).
template <uint32_t Addr>
uint32_t load(sim::Board &b, const hostsfr::Reg<Addr> &) {
  return b.cpu.sfr_read(Addr);
}
template <uint32_t Addr>
void store(sim::Board &b, const hostsfr::Reg<Addr> &, uint32_t value) {
  b.cpu.sfr_write(Addr, value);
}

// equalise: read TMR2; within the window idle to base + 10, beyond it go on at once (the
// rest of this handler's line is then shifted).
void equalise(sim::Board &b, int base) {
  const int d = static_cast<int>(load(b, TMR2)) - base;
  if (d >= 0 && d <= VIDEO_EQUALISE_WINDOW) b.cpu.advance(static_cast<sim::Cycle>(VIDEO_EQUALISE_WINDOW - d));
}

// A sequence of samples, one every 4 cycles, as its changes: `cycle << 8 | level`, the cycle
// counted from the first sample, for sample 0 and for every sample whose level differs from
// the one before, in order. Storing the byte the latch already holds changes nothing, so a
// run of equal samples is one store.
struct SampleChanges {
  unsigned int count;   // first, on the cache line of the first changes
  unsigned int cycles;  // where the cursor ends: 4 a sample, or at a closing store
  sim::RunFacts facts;  // of the changes as stores, for the port: found once, when they are made
  uint32_t change[VIDEO_LINE_SAMPLES + VIDEO_CELL_SAMPLES];  // room for a cell's whole copy past the last
};

// The first of `n` sorted words at or above `key` (a binary search without branches: an
// event lands anywhere in a line, and a search that guessed its way was most of emit's time).
unsigned int first_at_or_after(const uint32_t *words, unsigned int n, uint32_t key) {
  if (n == 0) return 0;
  const uint32_t *base = words;
  while (n > 1) {
    const unsigned int half = n / 2;
    base = base[half] < key ? base + half : base;
    n -= half;
  }
  return static_cast<unsigned int>(base - words) + (*base < key);
}

// emit: the changes, each at its cycle from the cursor on; the cursor ends `cycles` on. The
// stores due before the next scheduled event are made at once, each at its own cycle, and
// the cursor is then moved over them: until that event nothing else can run, and an
// interrupt it raises is entered at its due time and shifts the stores after it.
void emit(sim::Board &b, const SampleChanges &s) {
  unsigned int at = 0, c = 0;  // the next sample's cycle, and its change (every split falls on one)
  while (c < s.count) {
    const sim::Cycle start = b.cpu.now(), due = b.scheduler.next_due();
    unsigned int e = s.count;
    if (due <= start) e = c;
    else if (due - start <= s.cycles - at) {
      // the first change at or after the event's cycle
      const auto before = at + static_cast<unsigned int>(due - start);
      e = c + first_at_or_after(s.change + c, s.count - c, before << 8);
    }
    if (e > c) b.port_b.write_latch_low_byte_run(start - at, s.change + c, e - c, s.facts);
    const unsigned int next = e < s.count ? s.change[e] >> 8 : s.cycles;
    b.cpu.advance(next - at);  // nothing stored yet when the event is due now
    at = next;
    c = e;
  }
}

// emit_each: the reference of emit: each sample stored at its own cycle, the cursor moved
// over it (an event due at a sample's cycle runs before its store, as in emit).
void emit_each(sim::Board &b, const unsigned char *samples, unsigned int n) {
  for (unsigned int k = 0; k < n; k++) {
    b.cpu.advance(k == 0 ? 0 : VIDEO_SAMPLE_CYCLES);
    b.port_b.write_latch_low_byte(samples[k]);
  }
  b.cpu.advance(VIDEO_SAMPLE_CYCLES);
}

// The stores of OC1Handler from the end of sync on, the same on every line, made when the
// program starts: blanking, the burst's samples after the idle loop, blanking again at the
// cursor after the last, where the cursor ends. One run for the converter instead of three.
constexpr unsigned int kBurstFrom = kBurstSetup + kBurstIdle;
constexpr unsigned int kBurstEnd = kBurstFrom + VIDEO_SAMPLE_CYCLES * VIDEO_BURST_SAMPLES;
SampleChanges make_back_porch_changes() {
  unsigned char level[VIDEO_BURST_SAMPLES + 2];
  unsigned int cycle[VIDEO_BURST_SAMPLES + 2];
  level[0] = VIDEO_LEVEL_BLANK;
  cycle[0] = 0;
  for (unsigned int j = 0; j < VIDEO_BURST_SAMPLES; j++) {
    level[j + 1] = composite_burst_sample(j);
    cycle[j + 1] = kBurstFrom + VIDEO_SAMPLE_CYCLES * j;
  }
  level[VIDEO_BURST_SAMPLES + 1] = VIDEO_LEVEL_BLANK;
  cycle[VIDEO_BURST_SAMPLES + 1] = kBurstEnd;
  SampleChanges s{};
  s.cycles = kBurstEnd;
  for (unsigned int j = 0; j < VIDEO_BURST_SAMPLES + 2; j++)
    if (j == 0 || level[j] != level[j - 1]) s.change[s.count++] = cycle[j] << 8 | level[j];
  s.facts = sim::run_facts(s.change, s.count);
  return s;
}
const SampleChanges back_porch_changes = make_back_porch_changes();

// The changes within one cell (from its sample 1 on) for each glyph row byte, kept for the
// last few pairs of foreground and background words met: a line's cells then cost a copy
// each instead of 24 samples rendered and compared.
class CellChangeCache {
 public:
  struct Cell {
    unsigned char first, last;    // the levels of samples 0 and 23
    unsigned char bits, lowest;   // of all its levels: every bit one sets, and the lowest
    unsigned char count;          // changes in samples 1..23
    uint16_t change[VIDEO_CELL_SAMPLES];  // cycle in the cell << 8 | level; copied whole
  };

  const Cell &get(unsigned char glyph, uint32_t fg, uint32_t bg) {
    Slot &slot = slots_[(fg * 0x9E3779B1u ^ bg * 0x85EBCA77u) >> (32 - kSlotBits)];
    if (!slot.used || slot.fg != fg || slot.bg != bg) {
      slot.used = true;
      slot.fg = fg;
      slot.bg = bg;
      memset(slot.known, 0, sizeof slot.known);
    }
    Cell &cell = slot.cell[glyph];
    if (!slot.known[glyph]) {
      slot.known[glyph] = true;
      unsigned char samples[VIDEO_CELL_SAMPLES];
      composite_cell_samples(glyph, fg, bg, samples);
      cell.first = samples[0];
      cell.last = samples[VIDEO_CELL_SAMPLES - 1];
      cell.bits = cell.lowest = samples[0];
      cell.count = 0;
      for (unsigned int j = 1; j < VIDEO_CELL_SAMPLES; j++) {
        cell.bits |= samples[j];
        cell.lowest = samples[j] < cell.lowest ? samples[j] : cell.lowest;
        if (samples[j] != samples[j - 1])
          cell.change[cell.count++] = static_cast<uint16_t>(VIDEO_SAMPLE_CYCLES * j << 8 | samples[j]);
      }
    }
    return cell;
  }

 private:
  static constexpr unsigned int kSlotBits = 5;
  struct Slot {
    bool used = false;
    uint32_t fg = 0, bg = 0;
    bool known[256] = {};
    Cell cell[256] = {};
  };
  Slot slots_[1u << kSlotBits];
};

// The changes of each text line as last sent, with what they were made from (each cell's
// character, colour and foreground word, the glyph row and the background; the font is
// constant): a line of a screen that has not changed is sent again as it is.
class TextLineCache {
 public:
  const SampleChanges &get(unsigned int slot, const unsigned char *row, unsigned char g, uint32_t bg) {
    Line &line = lines_[slot % kLines];
    Key &key = line.key;
    const unsigned char *colour = row + TVRAM_COLOR_OFFSET;
    uint32_t differ = !line.valid || key.bg != bg || key.row != g || memcmp(key.code, row, sizeof key.code) != 0 ||
                      memcmp(key.colour, colour, sizeof key.colour) != 0;
    // The same colours as before, and few of them (a text line has its text's and the empty
    // cells'): each one's word is read once. Otherwise every cell's.
    const bool few = !differ && key.colours > 0;
    if (few) {
      for (unsigned int k = 0; k < key.colours; k++) differ |= ClTable[key.colour_number[k]] ^ key.colour_word[k];
    } else {
      differ |= read_words(key, colour);
    }
    if (differ) {
      if (few) read_words(key, colour);
      line.valid = true;
      key.bg = bg;
      key.row = g;
      memcpy(key.code, row, sizeof key.code);
      memcpy(key.colour, colour, sizeof key.colour);
      list_colours(key);
      build(key, line.changes);
    }
    return line.changes;
  }

 private:
  static constexpr unsigned int kLines = VIDEO_FRAME_LINES;
  static constexpr unsigned int kFewColours = 4;
  struct Key {
    uint32_t fg[SCREEN_COLUMNS];
    uint32_t bg;
    unsigned char code[SCREEN_COLUMNS];
    unsigned char colour[SCREEN_COLUMNS];
    unsigned char row;  // of the glyphs
    // The colours of the line and their words, when there are no more than kFewColours; 0:
    // more than that.
    unsigned char colours;
    unsigned char colour_number[kFewColours];
    uint32_t colour_word[kFewColours];
  };

  // Every cell's foreground word into the key; whether one differs from the word there before.
  // The words are compared as they are read and stored at once: a key assembled first and then
  // compared whole was read back before its stores were done.
  static uint32_t read_words(Key &key, const unsigned char *colour) {
    uint32_t differ = 0;
    for (unsigned int c = 0; c < SCREEN_COLUMNS; c++) {
      const uint32_t fg = ClTable[colour[c]];
      differ |= fg ^ key.fg[c];
      key.fg[c] = fg;
    }
    return differ;
  }

  static void list_colours(Key &key) {
    key.colours = 0;
    for (unsigned int c = 0; c < SCREEN_COLUMNS; c++) {
      unsigned int k = 0;
      while (k < key.colours && key.colour_number[k] != key.colour[c]) k++;
      if (k < key.colours) continue;
      if (k == kFewColours) {
        key.colours = 0;
        return;
      }
      key.colour_number[k] = key.colour[c];
      key.colour_word[k] = key.fg[c];
      key.colours++;
    }
  }

  struct Line {
    bool valid = false;
    Key key{};
    SampleChanges changes{};
  };

  TVW_AVX2_CLONES void build(const Key &key, SampleChanges &out) {
    out.count = 0;
    unsigned char before = 0, bits = 0, lowest = 0xFF;
    for (unsigned int c = 0; c < SCREEN_COLUMNS; c++) {
      const CellChangeCache::Cell &cell = cells_.get(FontData[key.code[c] * GLYPH_ROWS + key.row], key.fg[c], key.bg);
      bits |= cell.bits;
      lowest = cell.lowest < lowest ? cell.lowest : lowest;
      const unsigned int at = VIDEO_SAMPLE_CYCLES * VIDEO_CELL_SAMPLES * c;
      // Written whole and then counted, which vectorises and leaves no branch to guess: what
      // lies past the count is overwritten by the next cell.
      out.change[out.count] = at << 8 | cell.first;
      out.count += c == 0 || cell.first != before;
      uint32_t *to = out.change + out.count;
      for (unsigned int k = 0; k < VIDEO_CELL_SAMPLES; k++) to[k] = (at << 8) + cell.change[k];
      out.count += cell.count;
      before = cell.last;
    }
    // Blanking at the cursor after the last sample, where the cursor ends.
    out.cycles = VIDEO_SAMPLE_CYCLES * VIDEO_LINE_SAMPLES;
    out.change[out.count] = out.cycles << 8 | VIDEO_LEVEL_BLANK;
    out.count += before != VIDEO_LEVEL_BLANK;
    bits |= VIDEO_LEVEL_BLANK;
    lowest = lowest < VIDEO_LEVEL_BLANK ? lowest : VIDEO_LEVEL_BLANK;
    // Every change is one by its making: a cell's first sample is kept only where it differs.
    out.facts = sim::RunFacts{true, bits, lowest, true};
  }

  CellChangeCache cells_;
  Line lines_[kLines];
};

// The text lines' cache starts empty, all zero: in the program's zeroed data, with nothing to
// build, and only the pages of the lines and colours in use are ever touched. On a cache
// line, as the runs it holds are read as vectors (placed anywhere, the colour screen ran 6 %
// slower).
alignas(64) constinit TextLineCache text_lines;

// arm: one match of an output-compare unit at `compare` in this line.
template <typename R, typename C>
void arm(sim::Board &b, const R &reg, const C &con, uint32_t compare) {
  store(b, reg, compare);
  store(b, con, VIDEO_OC_ARM);
}

}  // namespace

// ---- Public functions ----------------------------------------------------------------------

// T2Handler: the sync edge, then the schedule of the line.
extern "C" void T2Handler(void) {
  sim::Board &b = platform_host_board();
  b.cpu.advance(kT2Prologue);
  equalise(b, VIDEO_T2_BASE);
  b.cpu.advance(kToFirstStore);
  b.port_b.write_latch_low_byte(VIDEO_LEVEL_SYNC);
  const composite_line_plan p = composite_schedule(LineCount);
  if (p.arm_oc3) arm(b, OC3R, OC3CON, VIDEO_OC3_COMPARE);
  if (p.arm_oc1) arm(b, OC1R, OC1CON, VIDEO_OC1_COMPARE);
  if (p.arm_oc2) arm(b, OC2R, OC2CON, VIDEO_OC2_COMPARE);
  if (p.row_step == ROW_FIRST) {
    VRAMp = TVRAM;
    drawing = -1;
  } else if (p.row_step == ROW_NEXT) {
    VRAMp = VRAMp + SCREEN_COLUMNS;
  }
  if (p.frame_end) {
    drawing = 0;
    drawcount = static_cast<uint16_t>(drawcount + 1);
  }
  LineCount = p.next_line;
  store(b, IFS0CLR, IRQ_T2_BIT);
}

// OC1Handler: end of the sync pulse, the burst, back to blanking.
extern "C" void OC1Handler(void) {
  sim::Board &b = platform_host_board();
  b.cpu.advance(kOc1Prologue);
  equalise(b, VIDEO_OC1_BASE);
  b.cpu.advance(kToFirstStore);
  if (b.config.video_fast_paths) {
    emit(b, back_porch_changes);
  } else {
    b.port_b.write_latch_low_byte(VIDEO_LEVEL_BLANK);
    b.cpu.advance(kBurstFrom);
    unsigned char samples[VIDEO_BURST_SAMPLES];
    for (unsigned int j = 0; j < VIDEO_BURST_SAMPLES; j++) samples[j] = composite_burst_sample(j);
    emit_each(b, samples, VIDEO_BURST_SAMPLES);
    b.port_b.write_latch_low_byte(VIDEO_LEVEL_BLANK);
  }
  store(b, IFS0CLR, IRQ_OC1_BIT);
}

// OC2Handler: the 720 samples of one text line, cell by cell, then blanking.
extern "C" void OC2Handler(void) {
  sim::Board &b = platform_host_board();
  b.cpu.advance(kOc2Prologue);
  equalise(b, VIDEO_OC2_BASE);
  drawing = -1;
  const unsigned char *row = VRAMp;
  const uint32_t bg = bgcolor;
  const unsigned char g = composite_glyph_row(LineCount);
  // Nothing that runs while this handler does writes TVRAM or the palette, so the line can
  // be rendered before it is sent.
  if (b.config.video_fast_paths) {
    const SampleChanges &line = text_lines.get(LineCount, row, g, bg);
    b.cpu.advance(kTextSetup);
    emit(b, line);
  } else {
    unsigned char samples[VIDEO_LINE_SAMPLES];
    for (unsigned int k = 0; k < VIDEO_LINE_SAMPLES; k++) samples[k] = composite_text_sample(row, g, k);
    b.cpu.advance(kTextSetup);
    emit_each(b, samples, VIDEO_LINE_SAMPLES);
    b.port_b.write_latch_low_byte(VIDEO_LEVEL_BLANK);
  }
  store(b, IFS0CLR, IRQ_OC2_BIT);
}

// OC3Handler: end of a broad sync pulse.
extern "C" void OC3Handler(void) {
  sim::Board &b = platform_host_board();
  b.cpu.advance(kOc3Prologue);
  equalise(b, VIDEO_OC3_BASE);
  b.cpu.advance(kToFirstStore);
  b.port_b.write_latch_low_byte(VIDEO_LEVEL_BLANK);
  store(b, IFS0CLR, IRQ_OC3_BIT);
}
