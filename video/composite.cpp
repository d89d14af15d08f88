// The composite generator's state and its start and stop. The handlers themselves are
// platform code: cycle-counted assembly on the chip, cycle-stamped C++ on the host; both
// follow platform/composite_lines.h.
#include "video/composite.h"

#include "platform/cpu.h"
#include "platform/sfr.h"
#include "platform/video_config.h"
#include "video/palette.h"
#include "video/tvram.h"

// ---- Private constants ---------------------------------------------------------------------

// Multi-vector numbers of the four video interrupts (platform/vectors.h).
#define OC1_VECTOR 6
#define T2_VECTOR 8
#define OC2_VECTOR 10
#define OC3_VECTOR 14

// ---- State ---------------------------------------------------------------------------------

volatile uint16_t LineCount;    // line whose Timer 2 interrupt comes next, 0..261: written by the video handlers (and start_composite)
unsigned char *volatile VRAMp;  // column 0 of the text row being drawn: written by T2Handler (and start_composite)
volatile signed char drawing;   // -1 while lines 36..251 are drawn, else 0: written by the video handlers
volatile uint16_t drawcount;    // frames counted at line 252, wrapping: incremented by T2Handler, cleared by the foreground

// ---- Private functions ---------------------------------------------------------------------

// set_video_priority: priority 5, subpriority left as it is, in the IPC field of `vector`.
static void set_video_priority(unsigned int vector) {
  const uint32_t mask = IPC_PRIORITY_MASK(vector);
  const uint32_t value = static_cast<uint32_t>(VIDEO_IRQ_PRIORITY) << IPC_PRIORITY_SHIFT(vector);
  switch (vector / 4) {
    case 1: IPC1CLR = mask; IPC1SET = value; break;
    case 2: IPC2CLR = mask; IPC2SET = value; break;
    default: IPC3CLR = mask; IPC3SET = value; break;
  }
}

// enable_video_interrupt: priority 5, flag cleared, enabled.
static void enable_video_interrupt(unsigned int vector, uint32_t irq_bit) {
  set_video_priority(vector);
  IFS0CLR = irq_bit;
  IEC0SET = irq_bit;
}

// ---- Public functions ----------------------------------------------------------------------

// init_composite: screen, palette, Timer 2 off, interrupts of Timer 2 and OC1..OC3, WAIT
// into Idle, data RAM without wait state, multi-vector mode, interrupts on, start.
void init_composite(void) {
  clearscreen();
  set_default_palette();
  T2CON = 0;
  enable_video_interrupt(T2_VECTOR, IRQ_T2_BIT);
  enable_video_interrupt(OC1_VECTOR, IRQ_OC1_BIT);
  enable_video_interrupt(OC2_VECTOR, IRQ_OC2_BIT);
  enable_video_interrupt(OC3_VECTOR, IRQ_OC3_BIT);
  SYSKEY = 0;  // OSCCON takes writes only right after the unlock sequence
  SYSKEY = SYSKEY_UNLOCK1;
  SYSKEY = SYSKEY_UNLOCK2;
  OSCCONCLR = OSCCON_SLPEN;
  SYSKEY = 0;
  BMXCONCLR = BMXCON_BMXWSDRM;
  INTCONSET = INTCON_MVEC;
  cpu_enable_interrupts();
  start_composite();
}

// start_composite: line 0, not drawing, row 0, period 3632 cycles, Timer 2 on.
void start_composite(void) {
  LineCount = 0;
  drawing = 0;
  VRAMp = TVRAM;
  PR2 = VIDEO_LINE_CYCLES - 1;
  T2CONSET = TCON_ON;
}

// stop_composite: Timer 2 off; no further line interrupts.
void stop_composite(void) { T2CONCLR = TCON_ON; }

uint16_t waitedframes = 1;

// waitframe: idle until drawcount shows a frame, then clear it.
void waitframe(void) {
  while (drawcount == 0) cpu_wait();
  waitedframes = drawcount;
  drawcount = 0;
}

// wait60thsec: clear the frame count and idle until it reaches n.
void wait60thsec(uint16_t n) {
  drawcount = 0;
  while (drawcount < n) cpu_wait();
}
