// The change-notification handler of the host build: it records the clock edge and, while
// a byte is being sent, puts its bit out, as the chip's does in assembly
// (platform/chip/ps2_edge_handler.S, built instead of this file).
#ifndef TVW_CHIP

#include "keyboard/keyboard_config.h"
#include "keyboard/ps2line.h"
#include "platform/cpu.h"
#include "platform/sfr.h"
#include "platform/vectors.h"

namespace {

constexpr uint8_t SEND_BITS = 10;  // data, parity, stop: the pulses that carry the host's bits

// The sender at one edge: a clock pulse that lasted like one is counted when it ends (at
// its rise, or at a falling edge that hid its rise), and each falling edge puts out the bit
// after the pulses counted, so that a spike puts the same bit out again. A spike before the
// first clock gives the start bit back: the keyboard takes a request only with data low.
void sendedge(uint32_t now, uint32_t levels) {
  if (ps2sendlow) {
    if (now - ps2sendfallat >= PS2_CLOCK_MINLOW) sendcount = sendcount + 1;
    else if (sendcount == 0) LATBCLR = PS2_DATA_MASK;
  }
  ps2sendlow = 0;
  if (levels & PS2_CLOCK_MASK) return;
  ps2sendlow = 1;
  ps2sendfallat = now;
  const uint8_t n = sendcount;
  if (n >= SEND_BITS) return;  // the acknowledge: the keyboard drives it
  if ((senddata >> n) & 1u) LATBSET = PS2_DATA_MASK;
  else LATBCLR = PS2_DATA_MASK;
}

}  // namespace

// One edge of the clock line: the levels and the time into the edge ring (an edge that
// finds it full is lost: the frame then fails its checks and is asked for again).
extern "C" void CNHandler(void) {
  IFS1CLR = IRQ_CNB_BIT;          // first: an edge from here on asks again, none is lost
  const uint32_t levels = PORTB;  // re-arms the detection for the next edge
  const uint32_t now = cpu_count();
  if (ps2sending) sendedge(now, levels);
  const uint8_t w = ps2edgewrite;
  const uint8_t next = static_cast<uint8_t>((w + 1u) & (PS2_EDGE_RING_SIZE - 1u));
  ps2edges[w].levels = levels;
  ps2edges[w].count = now;
  if (next != ps2edgeread) ps2edgewrite = next;
}

#endif
