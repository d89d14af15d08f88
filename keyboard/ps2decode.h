// Scan code decoding: the scan code ring filled by the line protocol, the decoder run by the
// Timer 5 tick, the modifier and lock state, and the key queue read by ps2readkey.
//
// Each ring has a write pointer (p1) and a read pointer (p2), each moved by one context
// only; empty when equal, full when advancing p1 would meet p2 (one slot stays free).
#pragma once
#include <stdint.h>

#include "keyboard/keyboard_config.h"

// ---------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------

extern volatile uint8_t scancodebuf[PS2_SCANCODE_RING_SIZE];  // received scan code bytes
extern volatile uint8_t *volatile scancodebufp1;  // next free slot; the receiver, in the Timer 5 handler
extern volatile uint8_t *volatile scancodebufp2;  // next byte to decode; Timer 5 handler

extern volatile uint16_t keycodebuf[PS2_KEYCODE_RING_SIZE];  // key codes waiting for the foreground
extern volatile uint16_t *volatile keycodebufp1;  // next free slot; Timer 5 handler
extern volatile uint16_t *volatile keycodebufp2;  // next key code to take; foreground

extern volatile uint8_t ps2shiftkey;     // shift-state byte (KS_*); Timer 5 handler
extern volatile uint16_t ps2shiftkey_a;  // per-key modifier bits 0-7, LED byte in 8-10; Timer 5 handler

// ---------------------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------------------

// Empties both rings and sets the state after reset: nothing held, Num Lock on.
void ps2decodereset(void);
// Forgets every key held and any sequence waiting in the scan code ring (the keyboard was
// reset or plugged in again: no break will come for them); the lock states stay. Timer 5
// handler only.
void ps2releasekeys(void);
// Whether the scan code ring has no room for another byte: 1 full, 0 not.
int scancodebuffull(void);
// Free slots of the scan code ring.
unsigned scancoderoom(void);
// Decodes at most one key event from the scan code ring, none while the key queue is full;
// Timer 5 handler only.
void readscancode(void);
// Whether vk is a modifier key (Shift, Ctrl, Alt, Windows): -1 yes, 0 no.
int isShiftkey(unsigned char vk);
// Whether vk is a lock key (Caps, Num, Scroll Lock): -1 yes, 0 no.
int isLockkey(unsigned char vk);
// Updates the modifier state for a make (breakflag 0) or a break (non-zero) of vk.
void shiftkeycheck(unsigned char vk, unsigned char breakflag);
// Toggles a lock state at the first make of a lock key and asks for the LEDs to follow.
void lockkeycheck(unsigned char vk);
