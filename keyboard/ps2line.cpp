// PS/2 line protocol, host side: frames bit by bit on the clock edges, command bytes with
// request to send, replies and time-outs in the 100 us tick, and the keyboard's bring-up.
//
// Port B bits 8 and 9 are changed only through TRISBSET/TRISBCLR and LATBSET/LATBCLR: the
// video writes the low byte of LATB at the same time. A line is pulled low by making its
// pin an output (its latch bit is 0) and released by making it an input again.

#include "keyboard/ps2line.h"

#include "keyboard/keyboard_config.h"
#include "keyboard/ps2decode.h"
#include "keyboard/ps2keyboard.h"
#include "platform/cpu.h"
#include "platform/sfr.h"
#include "platform/vectors.h"

// ---------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------

namespace {

constexpr uint8_t PS2CMD_RESET = 0xFFu;
constexpr uint8_t PS2CMD_RESEND = 0xFEu;
constexpr uint32_t PS2CMD_SETLEDS = 0xEDu;
constexpr uint8_t PS2REPLY_ACK = 0xFAu;
constexpr uint8_t PS2REPLY_RESEND = 0xFEu;
constexpr uint8_t PS2REPLY_SELFTEST_OK = 0xAAu;

constexpr uint8_t FRAME_START = 0, FRAME_PARITY = 9, FRAME_STOP = 10;  // receivecount values
constexpr uint8_t SEND_STOP_EDGE = 10, SEND_ACK_EDGE = 11;             // sendcount values
constexpr uint16_t SEND_STOP_BIT = 0x0200u;
constexpr uint32_t NEXT_TICK = 1;  // the inhibit state acts at the next tick, whatever its count

}  // namespace

// ---------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------

volatile uint8_t receivecount;           // next frame bit, 0: none; CNHandler, reset by T5Handler
volatile uint8_t receivedata;            // frame shift register; CNHandler
volatile uint32_t ps2receivetime;        // ticks since the start bit; CNHandler zeroes, T5Handler counts
volatile uint8_t ps2receiveError;        // receiver error; CNHandler sets, T5Handler clears
volatile uint8_t ps2receivecommand;      // last reply byte; CNHandler
volatile uint8_t ps2receivecommandflag;  // reply not yet taken; CNHandler sets, T5Handler clears
volatile uint16_t senddata;              // bits to put out; T5Handler loads, CNHandler shifts
volatile uint8_t sendcount;              // edges since the request; T5Handler zeroes, CNHandler counts
volatile uint8_t ps2sending;             // byte being clocked out; T5Handler sets, CNHandler clears
volatile uint8_t ps2status;              // command state; T5Handler, ps2command
volatile uint32_t ps2statuscount;        // tick budget of the state; T5Handler, ps2command
volatile uint32_t ps2sendcomdata;        // command bytes to send; ps2command, T5Handler
volatile uint8_t ps2sendcombyte;         // command bytes left; ps2command, T5Handler
volatile uint8_t ps2sendattempts;        // sends of the current byte; ps2command, T5Handler
volatile uint8_t ps2sendError;           // command error; ps2command clears, T5Handler sets

namespace {
uint32_t cnportb;  // PORTB as CNHandler read it for the edge in hand; CNHandler
}

// ---------------------------------------------------------------------------------------
// Private functions
// ---------------------------------------------------------------------------------------

namespace {

// The odd parity bit of b: 1 when b holds an even number of 1 bits.
uint8_t oddparity(uint8_t b) {
  uint8_t ones = 0;
  for (; b; b >>= 1) ones ^= b & 1u;
  return ones ^ 1u;
}

// Whether a received byte is a reply to a command rather than a scan code: 1 reply.
int isreplybyte(uint8_t c) { return c == 0x00u || c == 0xAAu || c == 0xEEu || c >= 0xFAu; }

// A completed frame's byte: a reply for the state machine, or a scan code for the ring.
void receivedbyte(uint8_t c) {
  if (isreplybyte(c)) {
    ps2receivecommand = c;
    ps2receivecommandflag = 1;
    return;
  }
  if (scancodebuffull()) {
    ps2receiveError = PS2ERR_BUFFULL;
    return;
  }
  volatile uint8_t *p = scancodebufp1;
  *p = c;
  scancodebufp1 = ++p == scancodebuf + PS2_SCANCODE_RING_SIZE ? scancodebuf : p;
}

// Moves the state machine to `state` with a budget of `ticks`.
void enterstate(uint8_t state, uint32_t ticks) {
  ps2statuscount = ticks;
  ps2status = state;
}

// Ends the command: state machine idle, no bytes left.
void endcommand(void) {
  ps2sendcombyte = 0;
  ps2status = PS2ST_IDLE;
}

// Starts the byte in transfer again from the inhibit (after 0xFE, or for the next byte).
void sendagain(void) {
  ps2sending = 1;
  enterstate(PS2ST_INHIBIT, NEXT_TICK);
}

// Waits in the calling context until the state machine is idle again.
void waitidle(void) {
  while (ps2status != PS2ST_IDLE) cpu_wait();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Public functions
// ---------------------------------------------------------------------------------------

// Starts sending the n bytes of d, low byte first, unless a command is in progress.
void ps2command(unsigned int d, unsigned char n) {
  if (ps2status != PS2ST_IDLE) return;
  ps2receivecommandflag = 0;
  ps2sendError = 0;
  ps2sendcomdata = d;
  ps2sendcombyte = n;
  ps2sendattempts = 0;
  enterstate(PS2ST_INHIBIT, NEXT_TICK);  // written last: the tick acts on it
}

// One clock edge for the receiver: samples the data line at each falling edge.
void ps2receive(void) {
  if (ps2receiveError != 0 || (cnportb & PS2_CLOCK_MASK)) return;
  const uint8_t d = (cnportb & PS2_DATA_MASK) ? 1u : 0u;
  const uint8_t bit = receivecount;
  if (bit == FRAME_START) {
    if (d) {
      ps2receiveError = PS2ERR_START;
      return;
    }
    ps2receivetime = 0;
    receivecount = 1;
  } else if (bit < FRAME_PARITY) {
    receivedata = static_cast<uint8_t>((d << 7) + (receivedata >> 1));
    receivecount = bit + 1;
  } else if (bit == FRAME_PARITY) {
    if (oddparity(receivedata) == d) receivecount = FRAME_STOP;
    else ps2receiveError = PS2ERR_PARITY;
  } else {
    if (!d) {
      ps2receiveError = PS2ERR_STOP;
      return;
    }
    receivecount = FRAME_START;
    receivedbyte(receivedata);
  }
}

// One clock edge for the sender: the next bit at each falling edge, the data line released
// for the keyboard's acknowledge after the stop bit, done at the acknowledge's rising edge.
void ps2send(void) {
  if (!(cnportb & PS2_CLOCK_MASK)) {
    const uint8_t n = sendcount + 1;
    sendcount = n;
    if (n > SEND_STOP_EDGE) return;
    const uint16_t bits = senddata;
    if (bits & 1u) LATBSET = PS2_DATA_MASK;
    else LATBCLR = PS2_DATA_MASK;
    senddata = bits >> 1;
  } else if (sendcount == SEND_STOP_EDGE) {
    TRISBSET = PS2_DATA_MASK;
  } else if (sendcount == SEND_ACK_EDGE) {
    ps2sending = 0;
  }
}

// One tick of the command state machine.
void ps2statusprogress(void) {
  const uint32_t count = ps2statuscount - 1;
  ps2statuscount = count;
  const uint8_t b = static_cast<uint8_t>(ps2sendcomdata);
  switch (ps2status) {
    case PS2ST_INHIBIT:
      CNENBCLR = PS2_CLOCK_MASK;
      TRISBCLR = PS2_CLOCK_MASK;
      senddata = static_cast<uint16_t>(b + (oddparity(b) << 8) + SEND_STOP_BIT);
      receivecount = 0;  // a frame being received is abandoned
      ps2sending = 1;
      sendcount = 0;
      ps2sendattempts = ps2sendattempts + 1;
      enterstate(PS2ST_REQUEST, PS2_INHIBIT_TICKS);
      break;
    case PS2ST_REQUEST:
      if (count != 0) break;
      LATBCLR = PS2_DATA_MASK;
      TRISBCLR = PS2_DATA_MASK;  // request to send, and the start bit
      TRISBSET = PS2_CLOCK_MASK;
      {
        const uint32_t levels = PORTB;  // change detection starts from the present levels
        (void)levels;
      }
      CNENBSET = PS2_CLOCK_MASK;
      enterstate(PS2ST_SENDING, PS2_SEND_TICKS);
      break;
    case PS2ST_SENDING:
      if (ps2sending) {
        if (count != 0) break;
        ps2sendError = PS2ERR_SENDTIMEOUT;
        ps2sending = 0;
        TRISBSET = PS2_DATA_MASK;
        endcommand();
      } else if (b == PS2CMD_RESEND) {
        ps2status = PS2ST_IDLE;  // a Resend expects no reply of its own
      } else {
        ps2receiveError = 0;
        enterstate(PS2ST_WAITREPLY, PS2_REPLY_TICKS);
      }
      break;
    case PS2ST_WAITREPLY:
      if (ps2receivecommandflag) {
        ps2receivecommandflag = 0;
        const uint8_t r = ps2receivecommand;
        if (r == PS2REPLY_RESEND) {
          if (ps2sendattempts >= PS2_SEND_ATTEMPTS) {
            ps2sendError = PS2ERR_RESENDLIMIT;
            endcommand();
          } else {
            sendagain();
          }
        } else if (r == PS2REPLY_ACK && b == PS2CMD_RESET) {
          ps2sendcombyte = 0;
          ps2receiveError = 0;
          enterstate(PS2ST_WAITSELFTEST, PS2_SELFTEST_TICKS);
        } else if (ps2sendcombyte > 1) {
          ps2sendcombyte = ps2sendcombyte - 1;
          ps2sendcomdata = ps2sendcomdata >> 8;
          ps2sendattempts = 0;
          sendagain();
        } else {
          endcommand();
        }
      } else if (count == 0) {
        ps2sendError = PS2ERR_NOREPLY;
        endcommand();
      }
      break;
    case PS2ST_WAITSELFTEST:
      if (ps2receivecommandflag) {
        ps2receivecommandflag = 0;
        if (ps2receivecommand != PS2REPLY_SELFTEST_OK) ps2sendError = PS2ERR_RESET;
        ps2status = PS2ST_IDLE;
      } else if (count == 0) {
        ps2sendError = PS2ERR_RESET;
        ps2status = PS2ST_IDLE;
      }
      break;
    case PS2ST_POWERUP:
      if (count == 0) ps2status = PS2ST_IDLE;
      break;
    default:
      break;
  }
}

// Change notification of port B: one edge of the clock line.
extern "C" void CNHandler(void) {
  const uint32_t changed = CNSTATB;
  cnportb = PORTB;  // re-arms the detection for the next edge
  if (changed & PS2_CLOCK_MASK) {
    if (ps2sending) ps2send();
    else ps2receive();
  }
  IFS1CLR = IRQ_CNB_BIT;
}

// Timer 5: the 100 us tick.
extern "C" void T5Handler(void) {
  if (ps2status != PS2ST_IDLE) ps2statusprogress();
  if (receivecount != 0) {
    const uint32_t t = ps2receivetime + 1;
    ps2receivetime = t;
    if (t >= PS2_FRAME_TICKS) receivecount = 0;  // an unfinished frame is abandoned
  }
  if (ps2receiveError != 0) {
    ps2receiveError = 0;
    ps2command(PS2CMD_RESEND, 1);  // nothing happens while a command is in progress
  }
  if (scancodebufp1 != scancodebufp2) readscancode();
  IFS0CLR = IRQ_T5_BIT;
}

// Brings the keyboard up: 0 when it took the Reset, passed its self-test and took the LED
// command; -1 otherwise (ps2sendError tells why).
int ps2init(void) {
  receivecount = 0;
  ps2decodereset();
  ps2status = PS2ST_IDLE;
  ps2sending = 0;
  ps2receiveError = 0;
  ps2sendError = 0;
  ps2receivecommandflag = 0;

  LATBCLR = PS2_CLOCK_MASK | PS2_DATA_MASK;
  TRISBCLR = PS2_CLOCK_MASK;  // the keyboard stays inhibited until the first command

  T5CON = PS2_T5CON_PRESCALE16;
  PR5 = PS2_TICK_PR5;
  TMR5 = 0;
  IPC5CLR = IPC_PRIORITY_MASK(PS2_T5_VECTOR);
  IPC5SET = PS2_T5_PRIORITY << IPC_PRIORITY_SHIFT(PS2_T5_VECTOR);
  IFS0CLR = IRQ_T5_BIT;
  IEC0SET = IRQ_T5_BIT;
  T5CONSET = TCON_ON;

  enterstate(PS2ST_POWERUP, PS2_POWERUP_TICKS);
  waitidle();

  IPC8CLR = IPC_PRIORITY_MASK(PS2_CN_VECTOR);
  IPC8SET = PS2_CN_PRIORITY << IPC_PRIORITY_SHIFT(PS2_CN_VECTOR);
  IFS1CLR = IRQ_CNB_BIT;
  IEC1SET = IRQ_CNB_BIT;
  CNENBSET = PS2_CLOCK_MASK;
  CNCONB = PS2_CNCON_ON;

  ps2command(PS2CMD_RESET, 1);
  waitidle();
  if (ps2sendError != 0) return -1;

  ps2command(PS2CMD_SETLEDS | (ps2shiftkey_a & 0xFF00u), 2);
  waitidle();
  return ps2sendError != 0 ? -1 : 0;
}
