// The host side of the PS/2 line protocol on RB8 (data) and RB9 (clock): the clock edges
// recorded by CNHandler (keyboard/ps2edgehandler.cpp, on the chip platform/chip/
// ps2_edge_handler.S), and the 100 us tick (T5Handler) that takes them for the receiver and
// the sender, times frames, runs the command state machine, holds the keyboard off while
// the key queue is full and calls the decoder.
#pragma once
#include <stdint.h>

#include "keyboard/keyboard_config.h"

// ---------------------------------------------------------------------------------------
// Error codes: ps2receiveError (1, 3, 4) and ps2sendError (5, 7-10); 2 and 6 are not used
// (a falling edge with the data line high is no start bit, and no frame: it is ignored)
// ---------------------------------------------------------------------------------------

#define PS2ERR_PARITY 1       // parity bit of a received frame wrong
#define PS2ERR_STOP 3         // stop bit of a received frame was 0
#define PS2ERR_BUFFULL 4      // a scan code met a full ring and was dropped
#define PS2ERR_SENDTIMEOUT 5  // no clock within 15 ms of the request, or the byte not in 2 ms after it
#define PS2ERR_NOREPLY 7      // no reply within 50 ticks after a command byte
#define PS2ERR_RESET 8        // no 0xAA within 1 s of an acknowledged Reset, or a reply but its 0xFA again
#define PS2ERR_RESENDLIMIT 9  // the keyboard answered every send of one byte with 0xFE
#define PS2ERR_NOACK 10       // the keyboard did not acknowledge the byte it clocked in

// ---------------------------------------------------------------------------------------
// States of ps2status
// ---------------------------------------------------------------------------------------

#define PS2ST_IDLE 0
#define PS2ST_INHIBIT 1        // clock to be pulled low, byte to be prepared
#define PS2ST_REQUEST 2        // clock held low; the request to send follows
#define PS2ST_SENDING 3        // the keyboard clocks the byte in
#define PS2ST_WAITREPLY 4
#define PS2ST_WAITSELFTEST 5
#define PS2ST_POWERUP 6        // waiting: for the power-up, or between Resets of a lost keyboard

// ---------------------------------------------------------------------------------------
// State (shared by the two handlers; the tick side writes only constants into the bytes)
// ---------------------------------------------------------------------------------------

extern volatile uint8_t receivecount;           // index of the next frame bit, 0: none in progress
extern volatile uint8_t receivedata;            // shift register of the frame in progress
extern volatile uint32_t ps2receivetime;        // ticks since the start bit
extern volatile uint8_t ps2receiveError;        // PS2ERR_* of the receiver, 0: none
extern volatile uint8_t ps2receivecommand;      // last reply byte received
extern volatile uint8_t ps2receivecommandflag;  // 1 while ps2receivecommand is not yet taken
extern volatile uint16_t senddata;              // bits still to put out, LSB first
extern volatile uint8_t sendcount;              // clock pulses since the request to send; CNHandler
extern volatile uint8_t ps2sending;             // 1 while a byte is clocked out
extern volatile uint8_t ps2status;              // PS2ST_* of the command state machine
extern volatile uint32_t ps2statuscount;        // tick budget of the state
extern volatile uint32_t ps2sendcomdata;        // command bytes still to send, byte in transfer low
extern volatile uint8_t ps2sendcombyte;         // command bytes still to send, current included
extern volatile uint8_t ps2sendattempts;        // sends of the byte in transfer so far
extern volatile uint8_t ps2sendError;           // PS2ERR_* of the last command, 0: none
extern volatile uint8_t ps2commandattempts;     // sends of the whole command so far
extern volatile uint8_t ps2running;             // 1 once ps2init succeeded: repairs run by themselves
extern volatile uint8_t ps2recovering;          // 1 while the keyboard is being reset after failures
extern volatile uint8_t ps2ledsent;             // the LED byte the keyboard took last
extern volatile uint32_t ps2tickcount;          // ticks since Timer 5 started
extern volatile uint8_t ps2holding;             // 1 while the keyboard is held off for room in the ring

// A clock edge as the change-notification handler records it. The chip's handler
// (assembly) writes these two words and the write index.
struct Ps2Edge {
  uint32_t count;   // the core timer's count (CP0 Count) just after the edge
  uint32_t levels;  // PORTB just after the edge
};
extern volatile Ps2Edge ps2edges[PS2_EDGE_RING_SIZE];  // written by CNHandler at ps2edgewrite
extern volatile uint8_t ps2edgewrite;  // next slot to record; CNHandler
extern volatile uint8_t ps2edgeread;   // next edge to take; ps2takeedges
// The handler's sender (it puts each bit out at its falling edge): a fall not yet risen
// and its time.
extern volatile uint8_t ps2sendlow;
extern volatile uint32_t ps2sendfallat;

// ---------------------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------------------

// Starts sending the n bytes of d, low byte first, unless a command is in progress.
void ps2command(unsigned int d, unsigned char n);
// Takes the recorded clock edges in order; the tick.
void ps2takeedges(void);
// One clock pulse for the receiver: the data bit sampled at its falling edge.
void ps2receive(void);
// Ticks since Timer 5 started (any context).
uint32_t ps2ticks(void);
// One tick of the command state machine.
void ps2statusprogress(void);
