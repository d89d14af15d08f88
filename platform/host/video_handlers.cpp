// The video handlers on the host. On the chip they are cycle-counted assembly; here each
// stretch of code between two points that matter spends its cycles on the processor's cycle
// cursor, and every sample goes to the low byte of LATB at the cursor's cycle, so the signal
// has the chip's line timing to the cycle. A priority 6 interrupt that falls due while a
// handler spends cycles is entered at its due time and shifts the rest of the handler, as
// on the chip. The handlers follow video/composite_lines.h.
#include <string.h>

#include "platform/host/binding.h"
#include "platform/sfr.h"
#include "platform/vectors.h"
#include "sim/board/board.h"
#include "video/composite.h"
#include "video/composite_lines.h"
#include "video/fontdata.h"
#include "video/palette.h"
#include "video/tvram.h"

namespace {

// ---- Host cycle costs ----------------------------------------------------------------------

constexpr sim::Cpu::Timing kChip{};  // the processor's interrupt entry and SFR access times

// From a handler's first instruction to its TMR2 read (register saves, the address of TMR2).
// Chosen so that a handler entered with the bare interrupt latency reads d = the entry
// jitter (0..4), which leaves the rest of the 10-cycle window for an entry delayed further.
constexpr sim::Cycle kT2Prologue = 6, kOc1Prologue = 9, kOc2Prologue = 18, kOc3Prologue = 9;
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

// equalise: read TMR2; within the window idle to base + 10, beyond it go on at once (the
// rest of this handler's line is then shifted).
void equalise(sim::Cpu &cpu, int base) {
  const int d = static_cast<int>(TMR2) - base;
  if (d >= 0 && d <= VIDEO_EQUALISE_WINDOW) cpu.advance(static_cast<sim::Cycle>(VIDEO_EQUALISE_WINDOW - d));
}

// run_end: the index after the run of samples equal to samples[i], below n; compared eight
// at a time, since long runs of background are the common case.
unsigned int run_end(const unsigned char *samples, unsigned int i, unsigned int n) {
  const uint64_t same = 0x0101010101010101ull * samples[i];
  unsigned int j = i + 1;
  for (; j + 8 <= n; j += 8) {
    uint64_t group;
    memcpy(&group, samples + j, 8);
    if (group != same) return j + static_cast<unsigned int>(__builtin_ctzll(group ^ same)) / 8;
  }
  while (j < n && samples[j] == samples[i]) j++;
  return j;
}

// emit: n samples, one every 4 cycles from the cursor on; the cursor ends 4 cycles after
// the last. The samples due before the next scheduled event are stored at once, each at its
// own cycle, and the cursor is then moved over them: until that event nothing else can run,
// and an interrupt it raises is entered at its due time and shifts the samples after it.
// Storing the byte the latch already holds changes nothing, so a run of equal samples is
// one store.
void emit(sim::Board &b, const unsigned char *samples, unsigned int n) {
  for (unsigned int i = 0; i < n;) {
    const sim::Cycle start = b.cpu.now(), due = b.scheduler.next_due();
    unsigned int k = i;
    while (k < n && start + VIDEO_SAMPLE_CYCLES * (k - i) < due) {
      b.port_b.write_latch_low_byte(samples[k], start + VIDEO_SAMPLE_CYCLES * (k - i));
      k = run_end(samples, k, n);
    }
    b.cpu.advance(VIDEO_SAMPLE_CYCLES * (k - i));  // nothing stored yet when the event is due now
    i = k;
  }
}

// arm: one match of an output-compare unit at `compare` in this line.
template <typename R, typename C>
void arm(R reg, C con, uint32_t compare) {
  reg = compare;
  con = VIDEO_OC_ARM;
}

}  // namespace

// ---- Public functions ----------------------------------------------------------------------

// T2Handler: the sync edge, then the schedule of the line.
extern "C" void T2Handler(void) {
  sim::Board &b = platform_host_board();
  b.cpu.advance(kT2Prologue);
  equalise(b.cpu, VIDEO_T2_BASE);
  b.cpu.advance(kToFirstStore);
  b.port_b.write_latch_low_byte(VIDEO_LEVEL_SYNC);
  const composite_line_plan p = composite_schedule(LineCount);
  if (p.arm_oc3) arm(OC3R, OC3CON, VIDEO_OC3_COMPARE);
  if (p.arm_oc1) arm(OC1R, OC1CON, VIDEO_OC1_COMPARE);
  if (p.arm_oc2) arm(OC2R, OC2CON, VIDEO_OC2_COMPARE);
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
  IFS0CLR = IRQ_T2_BIT;
}

// OC1Handler: end of the sync pulse, the burst, back to blanking.
extern "C" void OC1Handler(void) {
  sim::Board &b = platform_host_board();
  b.cpu.advance(kOc1Prologue);
  equalise(b.cpu, VIDEO_OC1_BASE);
  b.cpu.advance(kToFirstStore);
  b.port_b.write_latch_low_byte(VIDEO_LEVEL_BLANK);
  b.cpu.advance(kBurstSetup + kBurstIdle);
  static const struct Burst {
    unsigned char samples[VIDEO_BURST_SAMPLES];
    Burst() {
      for (unsigned int j = 0; j < VIDEO_BURST_SAMPLES; j++) samples[j] = composite_burst_sample(j);
    }
  } burst;
  emit(b, burst.samples, VIDEO_BURST_SAMPLES);
  b.port_b.write_latch_low_byte(VIDEO_LEVEL_BLANK);
  IFS0CLR = IRQ_OC1_BIT;
}

// OC2Handler: the 720 samples of one text line, cell by cell, then blanking.
extern "C" void OC2Handler(void) {
  sim::Board &b = platform_host_board();
  b.cpu.advance(kOc2Prologue);
  equalise(b.cpu, VIDEO_OC2_BASE);
  drawing = -1;
  const unsigned char *row = VRAMp;
  const uint32_t bg = bgcolor;
  const unsigned char g = composite_glyph_row(LineCount);
  // Nothing that runs while this handler does writes TVRAM or the palette, so the line can
  // be rendered before it is sent.
  unsigned char line[VIDEO_LINE_SAMPLES];
  for (int c = 0; c < SCREEN_COLUMNS; c++)
    composite_cell_samples(FontData[row[c] * GLYPH_ROWS + g], ClTable[row[c + TVRAM_COLOR_OFFSET]], bg,
                           line + c * VIDEO_CELL_SAMPLES);
  b.cpu.advance(kTextSetup);
  emit(b, line, VIDEO_LINE_SAMPLES);
  b.port_b.write_latch_low_byte(VIDEO_LEVEL_BLANK);
  IFS0CLR = IRQ_OC2_BIT;
}

// OC3Handler: end of a broad sync pulse.
extern "C" void OC3Handler(void) {
  sim::Board &b = platform_host_board();
  b.cpu.advance(kOc3Prologue);
  equalise(b.cpu, VIDEO_OC3_BASE);
  b.cpu.advance(kToFirstStore);
  b.port_b.write_latch_low_byte(VIDEO_LEVEL_BLANK);
  IFS0CLR = IRQ_OC3_BIT;
}
