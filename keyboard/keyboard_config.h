// Build-time constants of the PS/2 keyboard driver: the pins, the Timer 5 tick and every
// time budget of the line protocol (in ticks), and the ring sizes.
#pragma once
#include <stdint.h>

// ---------------------------------------------------------------------------------------
// Pins (port B; open drain, pulled up by start-up)
// ---------------------------------------------------------------------------------------

constexpr uint32_t PS2_DATA_MASK = 0x0100u;   // RB8: PS/2 data
constexpr uint32_t PS2_CLOCK_MASK = 0x0200u;  // RB9: PS/2 clock, the only pin with change notification

// ---------------------------------------------------------------------------------------
// Timer 5 tick: 359 x 16 = 5744 peripheral clocks, 100.29 us at 57.272727 MHz
// ---------------------------------------------------------------------------------------

constexpr uint32_t PS2_T5CON_PRESCALE16 = 0x0040u;  // timer off, 1:16 prescaler, peripheral clock
constexpr uint32_t PS2_TICK_PR5 = 358u;             // period register: 359 counts per tick
constexpr uint32_t PS2_T5_PRIORITY = 4u;            // must match platform/vectors.h
constexpr uint32_t PS2_CN_PRIORITY = 6u;            // must match platform/vectors.h
constexpr uint32_t PS2_T5_VECTOR = 20u;
constexpr uint32_t PS2_CN_VECTOR = 34u;
constexpr uint32_t PS2_CNCON_ON = 0x8000u;

// ---------------------------------------------------------------------------------------
// Time budgets, in ticks
// ---------------------------------------------------------------------------------------

constexpr uint32_t PS2_POWERUP_TICKS = 5000u;   // wait for the keyboard's power-up (~0.5 s)
constexpr uint32_t PS2_INHIBIT_TICKS = 1u;      // clock held low before the request to send
constexpr uint32_t PS2_SEND_TICKS = 15u;        // for the keyboard to clock one byte in
constexpr uint32_t PS2_REPLY_TICKS = 50u;       // for its reply to a command byte
constexpr uint32_t PS2_SELFTEST_TICKS = 5000u;  // for 0xAA after an acknowledged Reset
constexpr uint32_t PS2_FRAME_TICKS = 21u;       // a received frame unfinished this long is dropped

// How often one command byte is sent when the keyboard keeps answering 0xFE: the first
// send and the re-sends together. After the last 0xFE the command ends with
// PS2ERR_RESENDLIMIT.
constexpr uint8_t PS2_SEND_ATTEMPTS = 3u;

// ---------------------------------------------------------------------------------------
// Rings: one slot always stays free, so SIZE - 1 entries fit
// ---------------------------------------------------------------------------------------

constexpr unsigned PS2_SCANCODE_RING_SIZE = 16u;
constexpr unsigned PS2_KEYCODE_RING_SIZE = 16u;

static_assert(PS2_SEND_ATTEMPTS >= 1u, "a command byte is sent at least once");
static_assert(PS2_SEND_TICKS >= 12u, "the keyboard needs about 12 of its clock periods (~1 ms) per byte");
static_assert(PS2_FRAME_TICKS >= 12u, "a whole frame (~1.1 ms) must fit in the frame timeout");
static_assert(PS2_SCANCODE_RING_SIZE >= 2u && PS2_KEYCODE_RING_SIZE >= 2u, "a ring needs a free slot");
static_assert(PS2_TICK_PR5 <= 0xFFFFu, "Timer 5 is a 16-bit timer");
