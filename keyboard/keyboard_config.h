// Build-time constants of the PS/2 keyboard driver: the pins, the Timer 5 tick and every
// time budget of the line protocol (in ticks, or in core timer counts for the clock
// edges), and the ring sizes.
#pragma once
#include <stdint.h>

#include "platform/vectors.h"

// ---------------------------------------------------------------------------------------
// Pins (port B; open drain, pulled up by start-up)
// ---------------------------------------------------------------------------------------

constexpr uint32_t PS2_DATA_MASK = 0x0100u;   // RB8: PS/2 data
constexpr uint32_t PS2_CLOCK_MASK = 0x0200u;  // RB9: PS/2 clock, the only pin with change notification

// ---------------------------------------------------------------------------------------
// Timer 5 tick: 359 x 16 = 5744 peripheral clocks, 100.29 us at 57.272727 MHz
// ---------------------------------------------------------------------------------------

constexpr uint32_t PS2_PBCLK_HZ = 57272727u;        // peripheral bus clock (= the core clock)
constexpr uint32_t PS2_T5CON_PRESCALE16 = 0x0040u;  // timer off, 1:16 prescaler, peripheral clock
constexpr uint32_t PS2_T5_PRESCALE = 16u;
constexpr uint32_t PS2_TICK_PR5 = 358u;             // period register: 359 counts per tick
constexpr uint32_t PS2_TICK_COUNTS = PS2_TICK_PR5 + 1u;
constexpr uint32_t PS2_T5_VECTOR = 20u;
constexpr uint32_t PS2_CN_VECTOR = 34u;
constexpr uint32_t PS2_T5_PRIORITY = 4u;  // below the video, which must not wait for the tick
constexpr uint32_t PS2_CN_PRIORITY = 6u;  // above everything: a clock edge is sampled at once
constexpr uint32_t PS2_CNCON_ON = 0x8000u;

// Timer 5 counts (0.279 us each) in `us` microseconds, rounded up.
constexpr uint32_t ps2counts(uint32_t us) {
  return static_cast<uint32_t>((static_cast<uint64_t>(us) * PS2_PBCLK_HZ + PS2_T5_PRESCALE * 1000000ull - 1u) /
                               (PS2_T5_PRESCALE * 1000000ull));
}

// ---------------------------------------------------------------------------------------
// Clock edges, timed by the core timer (CP0 Count: half the system clock, 34.9 ns, free
// running, so that no tick held off can lose time). The keyboard's clock is low 30-50 us
// and a frame's bits come 60-100 us apart; noise on the line makes pulses of a few
// microseconds.
// ---------------------------------------------------------------------------------------

constexpr uint32_t PS2_COUNT_HZ = PS2_PBCLK_HZ / 2u;

// Core timer counts in `us` microseconds, rounded up.
constexpr uint32_t ps2edgecounts(uint32_t us) {
  return static_cast<uint32_t>((static_cast<uint64_t>(us) * PS2_COUNT_HZ + 999999u) / 1000000u);
}

// A low pulse of the clock shorter than this is noise, not a clock: its edge is not a bit.
constexpr uint32_t PS2_CLOCK_MINLOW = ps2edgecounts(20u);
// Falling edges further apart than this are not bits of one frame: the keyboard gave the
// frame up (it saw the clock held low) and starts its bytes again.
constexpr uint32_t PS2_BIT_MAXGAP = ps2edgecounts(125u);
// The clock high longer than this before a falling edge: the keyboard gave the frame up
// and begins a new one. Within a frame the clock is high at most 50 us; a keyboard that
// begins again waits with both lines high for at least 50 us, then puts the start bit on
// the data line a quarter clock before its first falling edge (65 us at the least).
constexpr uint32_t PS2_RESTART_MINHIGH = ps2edgecounts(58u);

// The shortest time the host holds the clock low (an inhibit: 100 us), with a margin.
constexpr uint32_t PS2_INHIBIT_MIN = ps2edgecounts(110u);

// Clock edges recorded by the change-notification handler and not yet taken (a power of
// two: the chip's handler wraps its index with a mask). Taken at every tick; 32 edges are
// 16 clock pulses, a frame and a half of the fastest keyboard.
constexpr unsigned PS2_EDGE_RING_SIZE = 32u;

// ---------------------------------------------------------------------------------------
// Time budgets, in ticks
// ---------------------------------------------------------------------------------------

constexpr uint32_t PS2_POWERUP_TICKS = 5000u;        // wait for the keyboard's power-up (~0.5 s)
constexpr uint32_t PS2_POWERUP_RETRY_TICKS = 10000u; // then the Reset is tried again for ~1 s
constexpr uint32_t PS2_INHIBIT_TICKS = 2u;           // clock held low before the request to send, and
                                                     // PS2_INHIBIT_MIN: a tick may act late in itself
constexpr uint32_t PS2_FIRSTCLOCK_TICKS = 150u;      // for the first clock after the request (15 ms)
constexpr uint32_t PS2_BYTE_TICKS = 20u;             // from the first clock to the acknowledge (2 ms)
constexpr uint32_t PS2_REPLY_TICKS = 50u;            // for the reply to a command byte
constexpr uint32_t PS2_SELFTEST_TICKS = 10000u;      // for 0xAA after an acknowledged Reset (~1 s)
constexpr uint32_t PS2_FRAME_TICKS = 21u;            // a received frame unfinished this long is dropped
constexpr uint32_t PS2_RECOVERY_PAUSE_TICKS = 5000u; // between Resets of a keyboard that stays away

// How often one command byte is sent when the keyboard keeps answering 0xFE: the first
// send and the re-sends together. After the last 0xFE the byte fails with PS2ERR_RESENDLIMIT.
constexpr uint8_t PS2_SEND_ATTEMPTS = 3u;
// How often a failed command is sent again from its first byte before, at run time, the
// keyboard is reset and its LEDs set again.
constexpr uint8_t PS2_COMMAND_ATTEMPTS = 3u;

// ---------------------------------------------------------------------------------------
// Rings: one slot always stays free, so SIZE - 1 entries fit
// ---------------------------------------------------------------------------------------

constexpr unsigned PS2_SCANCODE_RING_SIZE = 16u;
// 63 key codes: about two seconds of typing while the editor reads none (its pause after a
// save, a long load or save); when the queue is full the decoder leaves the bytes in the
// ring, and the keyboard is held off before the ring fills, so it keeps its own.
constexpr unsigned PS2_KEYCODE_RING_SIZE = 64u;
// The keyboard is held off (clock low) while the scan code ring has fewer free slots than
// this: a frame already past the point where the keyboard gives it up, and the bytes the
// keyboard may send between two ticks, still fit.
constexpr unsigned PS2_HOLD_ROOM = 4u;

// ---------------------------------------------------------------------------------------
// Laws
// ---------------------------------------------------------------------------------------

// The priority platform/vectors.h gives the handler `name` at `vector`, 0 if it has none.
constexpr uint32_t ps2vectorpriority(const char *name, uint32_t vector) {
  for (const VectorEntry &e : kVectorTable) {
    const char *a = e.name, *b = name;
    while (*a && *a == *b) ++a, ++b;
    if (*a == *b && static_cast<uint32_t>(e.vector) == vector) return static_cast<uint32_t>(e.priority);
  }
  return 0;
}
static_assert(ps2vectorpriority("T5Handler", PS2_T5_VECTOR) == PS2_T5_PRIORITY,
              "Timer 5's vector and priority are those of platform/vectors.h");
static_assert(ps2vectorpriority("CNHandler", PS2_CN_VECTOR) == PS2_CN_PRIORITY,
              "the change notification's vector and priority are those of platform/vectors.h");
static_assert(PS2_CN_PRIORITY > PS2_T5_PRIORITY, "a clock edge preempts the tick");

static_assert(PS2_SEND_ATTEMPTS >= 1u && PS2_COMMAND_ATTEMPTS >= 1u, "a command byte is sent at least once");
static_assert(PS2_INHIBIT_TICKS >= 2u, "one tick can be as short as the difference of two latencies");
static_assert(PS2_FIRSTCLOCK_TICKS * PS2_TICK_COUNTS >= ps2counts(15000u),
              "a keyboard may look for a request to send only every 10 ms: 15 ms for the first clock");
static_assert(PS2_BYTE_TICKS * PS2_TICK_COUNTS >= ps2counts(12u * 100u),
              "twelve clocks of the slowest keyboard (100 us) fit the byte's budget");
static_assert(PS2_FRAME_TICKS * PS2_TICK_COUNTS >= ps2counts(11u * 100u + 100u),
              "a whole frame of the slowest keyboard fits in the frame timeout");
static_assert(PS2_SELFTEST_TICKS * PS2_TICK_COUNTS >= ps2counts(750000u), "a self-test may take 750 ms");
static_assert(PS2_CLOCK_MINLOW < ps2edgecounts(30u), "the shortest clock pulse of a keyboard is 30 us");
static_assert(PS2_CLOCK_MINLOW > ps2edgecounts(15u), "a spike lasts up to 15 us");
static_assert(PS2_RESTART_MINHIGH > ps2edgecounts(50u) && PS2_RESTART_MINHIGH < ps2edgecounts(65u),
              "the clock is high at most 50 us within a frame, at least 65 us before a frame begun again");
static_assert(PS2_BIT_MAXGAP > ps2edgecounts(110u) && PS2_BIT_MAXGAP < ps2edgecounts(145u),
              "bits are at most 100 us apart (110 with noise); a keyboard that gives a frame up "
              "and begins again waits with the line idle first (30 us low, 100 us idle, 15 us lead)");
static_assert((PS2_EDGE_RING_SIZE & (PS2_EDGE_RING_SIZE - 1u)) == 0u && PS2_EDGE_RING_SIZE <= 256u,
              "the edge ring's index wraps by a mask, in a byte");
static_assert(PS2_EDGE_RING_SIZE >= 2u * 11u, "a whole frame of edges waits for the tick");
static_assert(PS2_SCANCODE_RING_SIZE >= 2u && PS2_KEYCODE_RING_SIZE >= 2u, "a ring needs a free slot");
static_assert(PS2_HOLD_ROOM >= 2u && PS2_HOLD_ROOM < PS2_SCANCODE_RING_SIZE,
              "a frame past its point of no return fits after the hold, and the ring can take bytes");
static_assert(PS2_TICK_PR5 <= 0xFFFFu, "Timer 5 is a 16-bit timer");
