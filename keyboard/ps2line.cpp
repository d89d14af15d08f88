// PS/2 line protocol, host side: frames bit by bit on the clock edges, command bytes with
// request to send, replies and time-outs in the 100 us tick, and the keyboard's bring-up.
//
// Port B bits 8 and 9 are changed only through TRISBSET/TRISBCLR and LATBSET/LATBCLR: the
// video writes the low byte of LATB at the same time. A line is pulled low by making its
// pin an output (its latch bit is 0) and released by making it an input again.
//
// The change-notification handler only records each edge of the clock: the levels of both
// lines and the core timer's count (the chip's handler is a few instructions of assembly,
// platform/chip/ps2_edge_handler.S, so that it holds the video up as little as it can).
// The tick takes the recorded edges in order and judges them. While the host sends a byte
// the handler also puts the bit out at each falling edge (it must be on the data line
// before the keyboard's next rising edge): the bit after the clock pulses counted so far,
// a pulse counting once it has lasted like one (PS2_CLOCK_MINLOW) when it ends, so that a
// spike, or a falling edge with no rise seen since the last, puts the same bit out again.
//
// Noise: a bit is taken at the falling edge of a low pulse of the clock, but only once the
// pulse has lasted like a clock pulse (PS2_CLOCK_MINLOW); a shorter one is a spike and
// changes nothing, in either direction, and a falling edge with no rising edge seen since
// the last one ends a spike's low, never makes a second bit. Bits further apart than a
// frame's bits (PS2_BIT_MAXGAP), or after the clock was high longer than within a frame
// (PS2_RESTART_MINHIGH), begin a new frame: the keyboard gave the old one up. A bad frame
// is never stored; the host holds the clock low from its end until the Resend, so the
// keyboard's last byte is still the one to send again.
// A command that fails is sent again; at run time a keyboard that stays wrong is reset and
// its LEDs set again, and a keyboard that announces itself (0xAA) starts with no key held.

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
constexpr uint8_t PS2_OVERRUN = 0x00u;  // the keyboard's own buffer overflowed: codes were lost there

constexpr uint8_t FRAME_START = 0, FRAME_PARITY = 9, FRAME_STOP = 10;  // receivecount values
constexpr uint8_t SEND_STOP_EDGE = 10, SEND_ACK_EDGE = 11;             // sendcount values
constexpr uint16_t SEND_STOP_BIT = 0x0200u;
constexpr uint32_t NEXT_TICK = 1;  // the inhibit state acts at the next tick, whatever its count

}  // namespace

// ---------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------

volatile uint8_t receivecount;           // next frame bit, 0: none; T5Handler
volatile uint8_t receivedata;            // frame shift register; T5Handler
volatile uint32_t ps2receivetime;        // ticks since the start bit; T5Handler
volatile uint8_t ps2receiveError;        // receiver error; T5Handler (ps2takeedges sets it)
volatile uint8_t ps2receivecommand;      // last reply byte; T5Handler
volatile uint8_t ps2receivecommandflag;  // reply not yet taken; T5Handler
volatile uint16_t senddata;              // frame bits of the byte to send; T5Handler
volatile uint8_t sendcount;              // clock pulses since the request; T5Handler zeroes, CNHandler counts
volatile uint8_t ps2sending;             // byte being clocked out; T5Handler (CNHandler reads it)
volatile uint8_t ps2status;              // command state; T5Handler, ps2command
volatile uint32_t ps2statuscount;        // tick budget of the state; T5Handler, ps2command
volatile uint32_t ps2sendcomdata;        // command bytes to send; ps2command, T5Handler
volatile uint8_t ps2sendcombyte;         // command bytes left; ps2command, T5Handler
volatile uint8_t ps2sendattempts;        // sends of the current byte; ps2command, T5Handler
volatile uint8_t ps2sendError;           // command error; ps2command clears, T5Handler sets
volatile uint8_t ps2commandattempts;     // sends of the whole command; ps2command, T5Handler
volatile uint8_t ps2running;             // repairs by the tick allowed; ps2init
volatile uint8_t ps2recovering;          // keyboard being reset after failures; T5Handler
volatile uint8_t ps2ledsent;             // LED byte the keyboard last took; T5Handler, ps2init
volatile uint32_t ps2tickcount;          // ticks since Timer 5 started; T5Handler
volatile Ps2Edge ps2edges[PS2_EDGE_RING_SIZE];  // clock edges recorded, not yet taken; CNHandler
volatile uint8_t ps2edgewrite;           // next slot of ps2edges to record; CNHandler
volatile uint8_t ps2edgeread;            // next edge to take; ps2takeedges
volatile uint8_t ps2sendlow;             // the clock fell and has not risen since; CNHandler while sending
volatile uint32_t ps2sendfallat;         // time of that fall (core timer counts); CNHandler while sending
volatile uint8_t ps2holding;             // the keyboard is held off while the ring is nearly full; T5Handler

namespace {
volatile uint32_t ps2commanddata;    // the command as ps2command got it, for a repeat; ps2command
volatile uint8_t ps2commandbytes;    // its number of bytes; ps2command
volatile uint8_t ps2fallpending;     // 1 from a falling clock edge to the rising one; T5Handler
volatile uint32_t ps2fallat;         // time of that falling edge (core timer counts); ps2takeedges
volatile uint8_t ps2falldata;        // the data line at that edge; ps2takeedges
volatile uint32_t ps2riseat;         // time of the rising edge that ends the pulse; ps2takeedges
volatile uint32_t ps2lastbitat;      // falling edge of the last bit taken; ps2takeedges
volatile uint32_t ps2lastriseat;     // rising edge of the last bit taken; ps2takeedges
volatile uint8_t ps2framebad;        // PS2ERR_* found in the frame in progress, 0: none; T5Handler
volatile uint8_t ps2sendack;         // the keyboard acknowledged the byte (data low at pulse 11); ps2takeedges
volatile uint8_t ps2sendpulses;      // clock pulses of the byte taken so far; ps2takeedges
volatile uint8_t ps2sendbroken;      // the keyboard began clocking the byte again; T5Handler
volatile uint8_t ps2sendclocked;     // the first clock of the byte was seen; T5Handler
volatile uint8_t ps2resendpending;   // a bad frame waits for its Resend; T5Handler
volatile uint8_t ps2resending;       // the byte in transfer is a Resend put in a command; T5Handler
volatile uint8_t ps2resumestate;     // the command's state to go back to after that Resend; T5Handler
volatile uint32_t ps2resumecount;    // and its budget; T5Handler
uint32_t ps2inhibitedat;             // when the clock was pulled low (core timer counts); T5Handler
}  // namespace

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
int isreplybyte(uint8_t c) { return c == 0xAAu || c == 0xEEu || c >= 0xFAu; }

// Whether the pulse that just ended begins a new frame rather than continuing the last:
// too long after the last bit, or after the clock was high too long.
bool newframe(void) {
  return ps2fallat - ps2lastbitat > PS2_BIT_MAXGAP || ps2fallat - ps2lastriseat > PS2_RESTART_MINHIGH;
}

// Forgets the edges recorded and not yet taken (a frame being received is abandoned).
void dropedges(void) { ps2edgeread = ps2edgewrite; }

// Holds the keyboard off: change notification off, clock low, data released.
void inhibit(void) {
  CNENBCLR = PS2_CLOCK_MASK;
  TRISBCLR = PS2_CLOCK_MASK;
  TRISBSET = PS2_DATA_MASK;
}

// A completed frame's byte: a reply for the state machine, or a scan code for the ring;
// PS2ERR_BUFFULL when the ring had no room, else 0.
uint8_t receivedbyte(uint8_t c) {
  if (c == PS2_OVERRUN) return 0;  // noise to the decoder: it names no key
  if (isreplybyte(c)) {
    ps2receivecommand = c;
    ps2receivecommandflag = 1;
    return 0;
  }
  if (scancodebuffull()) return PS2ERR_BUFFULL;
  volatile uint8_t *p = scancodebufp1;
  *p = c;
  scancodebufp1 = ++p == scancodebuf + PS2_SCANCODE_RING_SIZE ? scancodebuf : p;
  return 0;
}

// The sender's side of a falling edge, after the handler put the bit out: the keyboard
// lost the byte and began it again, or the acknowledge bit to sample.
void sendfall(void) {
  const uint8_t n = ps2sendpulses + 1;
  if (n > 1 && newframe()) {  // the keyboard lost the byte and began again
    inhibit();
    ps2sendbroken = 1;
    ps2sending = 0;
    ps2fallpending = 0;
    return;
  }
  if (n == SEND_ACK_EDGE) ps2sendack = ps2falldata ? 0 : 1;
}

// The sender's side of a clock pulse's end (none for a spike): after the stop bit the data
// line is made an input again (the stop bit released it); after the acknowledge the byte
// is done.
void sendrise(uint8_t pulse) {
  if (!pulse) return;
  ps2lastbitat = ps2fallat;
  ps2lastriseat = ps2riseat;
  const uint8_t n = ps2sendpulses + 1;
  ps2sendpulses = n;
  if (n == SEND_STOP_EDGE) TRISBSET = PS2_DATA_MASK;
  else if (n >= SEND_ACK_EDGE) ps2sending = 0;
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
// The edges stay with the receiver until the inhibit: the keyboard may be sending.
void sendagain(void) { enterstate(PS2ST_INHIBIT, NEXT_TICK); }

// Loads a command for its first byte.
void loadcommand(uint32_t d, uint8_t n) {
  ps2sendcomdata = d;
  ps2sendcombyte = n;
  ps2sendattempts = 0;
}

// Starts resetting the keyboard after failures (run time only); its LEDs follow once it is back.
void startrecovery(void) {
  ps2recovering = 1;
  ps2resendpending = 0;  // the keyboard's old bytes mean nothing after its Reset
  ps2commanddata = PS2CMD_RESET;
  ps2commandbytes = 1;
  ps2commandattempts = 1;
  ps2receivecommandflag = 0;
  loadcommand(PS2CMD_RESET, 1);
  enterstate(PS2ST_INHIBIT, NEXT_TICK);
}

// The keyboard has just come up (its self-test passed): no key is held, its LEDs are off.
void keyboardcameup(void) {
  ps2releasekeys();
  ps2ledsent = 0;
}

// The command succeeded.
void commanddone(void) {
  if (ps2commandbytes == 2 && (ps2commanddata & 0xFFu) == PS2CMD_SETLEDS)
    ps2ledsent = static_cast<uint8_t>(ps2commanddata >> 8);
  ps2sendError = 0;
  endcommand();
}

// The command failed for good: at run time the keyboard is reset (again after a pause
// while that fails); during the bring-up ps2init reports it.
void commandfailed(uint8_t code) {
  ps2sendError = code;
  if (!ps2running) {
    endcommand();
  } else if (ps2recovering) {
    ps2sendcombyte = 0;
    enterstate(PS2ST_POWERUP, PS2_RECOVERY_PAUSE_TICKS);
  } else {
    startrecovery();
  }
}

// The byte in transfer failed: the command goes again from its first byte while attempts
// remain. A byte the keyboard may still be clocking in is cut off at once; otherwise the
// keyboard may be sending, and the inhibit waits for its frame (state 1).
void bytefailed(uint8_t code) {
  if (ps2status == PS2ST_SENDING) inhibit();
  ps2sending = 0;
  if (ps2resending) {  // the Resend put into a command failed: it is still owed
    ps2resending = 0;
    ps2resumestate = 0;
    ps2resendpending = 1;
  }
  if (ps2commandattempts >= PS2_COMMAND_ATTEMPTS) {
    commandfailed(code);
    return;
  }
  ps2sendError = code;
  ps2commandattempts = ps2commandattempts + 1;
  loadcommand(ps2commanddata, ps2commandbytes);
  sendagain();
}

// Puts a Resend before the rest of the command, which goes on in `state` afterwards.
void putresend(uint8_t state, uint32_t ticks) {
  ps2resendpending = 0;
  ps2resending = 1;
  ps2resumestate = state;
  ps2resumecount = ticks;
  sendagain();
}

// What the tick does while no command runs: owed Resends first, then at run time a
// keyboard that announced itself, the repair of a lost keyboard, and LEDs that differ
// from the lock state.
void idletick(void) {
  if (ps2running && ps2receivecommandflag) {
    ps2receivecommandflag = 0;
    if (ps2receivecommand == PS2REPLY_SELFTEST_OK) keyboardcameup();  // plugged in again
  }
  if (ps2resendpending) {
    ps2resendpending = 0;
    ps2command(PS2CMD_RESEND, 1);
    return;
  }
  if (!ps2running) return;
  const uint8_t leds = static_cast<uint8_t>(ps2shiftkey_a >> 8);
  if (ps2recovering) startrecovery();
  else if (ps2ledsent != leds) ps2command(PS2CMD_SETLEDS | static_cast<uint32_t>(leds) << 8, 2);
}

// Holds the keyboard off while the scan code ring is nearly full (the decoder waits for
// room in the key queue), so that the keyboard keeps its codes in its own buffer; lets it
// go again once the ring has room and the clock has been low for an inhibit. A frame past
// the point where the keyboard gives it up is let finish first; one before it is
// abandoned, and the keyboard sends it again. Idle ticks only: a command takes the clock
// over, and the tick after it holds again if need be.
void flowcontrol(void) {
  const unsigned room = scancoderoom();
  if (!ps2holding) {
    if (room >= PS2_HOLD_ROOM || receivecount >= FRAME_PARITY) return;
    inhibit();
    dropedges();
    receivecount = 0;
    ps2fallpending = 0;
    ps2holding = 1;
    ps2inhibitedat = cpu_count();
  } else if (room >= PS2_HOLD_ROOM && cpu_count() - ps2inhibitedat >= PS2_INHIBIT_MIN) {
    ps2holding = 0;
    TRISBSET = PS2_CLOCK_MASK;
    const uint32_t levels = PORTB;  // change detection starts from the present levels
    (void)levels;
    CNENBSET = PS2_CLOCK_MASK;
  }
}

// Waits in the calling context until the state machine is idle again.
void waitidle(void) {
  while (ps2status != PS2ST_IDLE) cpu_wait();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Public functions
// ---------------------------------------------------------------------------------------

// Ticks since Timer 5 started.
uint32_t ps2ticks(void) { return ps2tickcount; }

// Starts sending the n bytes of d, low byte first, unless a command is in progress.
void ps2command(unsigned int d, unsigned char n) {
  if (ps2status != PS2ST_IDLE) return;
  ps2receivecommandflag = 0;
  ps2sendError = 0;
  ps2commanddata = d;
  ps2commandbytes = n;
  ps2commandattempts = 1;
  loadcommand(d, n);
  enterstate(PS2ST_INHIBIT, NEXT_TICK);  // written last: the tick acts on it
}

// One clock pulse for the receiver: the data bit sampled at its falling edge. A bad frame
// is counted to its end, never stored, and the clock is then held low until the Resend.
void ps2receive(void) {
  const uint8_t d = ps2falldata;
  uint8_t bit = receivecount;
  if (bit != FRAME_START && newframe()) bit = FRAME_START;
  ps2lastbitat = ps2fallat;
  ps2lastriseat = ps2riseat;
  if (bit == FRAME_START) {
    if (d) {  // no start bit, so no frame
      receivecount = FRAME_START;
      return;
    }
    ps2framebad = 0;
    ps2receivetime = 0;
    receivecount = 1;
  } else if (bit < FRAME_PARITY) {
    receivedata = static_cast<uint8_t>((d << 7) + (receivedata >> 1));
    receivecount = bit + 1;
  } else if (bit == FRAME_PARITY) {
    if (oddparity(receivedata) != d) ps2framebad = PS2ERR_PARITY;
    receivecount = FRAME_STOP;
  } else {
    receivecount = FRAME_START;
    uint8_t error = ps2framebad;
    if (!error && !d) error = PS2ERR_STOP;
    if (!error) error = receivedbyte(receivedata);
    if (error) {
      inhibit();
      ps2receiveError = error;
    }
  }
}

// One tick of the command state machine.
void ps2statusprogress(void) {
  const uint32_t count = ps2statuscount - 1;
  ps2statuscount = count;
  const uint8_t b = ps2resending ? PS2CMD_RESEND : static_cast<uint8_t>(ps2sendcomdata);
  switch (ps2status) {
    case PS2ST_INHIBIT:
      if (ps2resendpending && !ps2resending) {
        putresend(PS2ST_INHIBIT, NEXT_TICK);
        break;
      }
      if (receivecount >= FRAME_PARITY) break;  // the keyboard finishes this frame whatever happens
      inhibit();
      ps2inhibitedat = cpu_count();
      ps2holding = 0;  // the command has the clock now
      senddata = static_cast<uint16_t>(b + (oddparity(b) << 8) + SEND_STOP_BIT);
      ps2sending = 1;
      sendcount = 0;
      ps2sendlow = 0;
      ps2sendpulses = 0;
      ps2sendack = 0;
      ps2sendbroken = 0;
      ps2sendclocked = 0;
      if (!ps2resending) ps2sendattempts = ps2sendattempts + 1;
      receivecount = 0;  // a frame being received is abandoned
      dropedges();
      ps2fallpending = 0;
      enterstate(PS2ST_REQUEST, PS2_INHIBIT_TICKS);
      break;
    case PS2ST_REQUEST:
      if (count != 0) break;
      if (cpu_count() - ps2inhibitedat < PS2_INHIBIT_MIN) {  // the inhibit began late in its tick
        ps2statuscount = 1;
        break;
      }
      LATBCLR = PS2_DATA_MASK;
      TRISBCLR = PS2_DATA_MASK;  // request to send, and the start bit
      TRISBSET = PS2_CLOCK_MASK;
      {
        const uint32_t levels = PORTB;  // change detection starts from the present levels
        (void)levels;
      }
      CNENBSET = PS2_CLOCK_MASK;
      enterstate(PS2ST_SENDING, PS2_FIRSTCLOCK_TICKS);
      break;
    case PS2ST_SENDING:
      if (ps2sendbroken) {
        bytefailed(PS2ERR_SENDTIMEOUT);
      } else if (ps2sending) {
        if (sendcount != 0 && !ps2sendclocked) {
          ps2sendclocked = 1;
          ps2statuscount = PS2_BYTE_TICKS;
        } else if (count == 0) {
          bytefailed(PS2ERR_SENDTIMEOUT);
        }
      } else if (!ps2sendack) {
        bytefailed(PS2ERR_NOACK);
      } else if (ps2resending) {
        ps2resending = 0;
        const uint8_t state = ps2resumestate;
        ps2resumestate = 0;
        enterstate(state, ps2resumecount);
      } else if (b == PS2CMD_RESEND) {
        commanddone();  // a Resend expects no reply of its own
      } else {
        ps2receivecommandflag = 0;  // a reply from before this byte is none to it
        enterstate(PS2ST_WAITREPLY, PS2_REPLY_TICKS);
      }
      break;
    case PS2ST_WAITREPLY:
      if (ps2receivecommandflag) {
        ps2receivecommandflag = 0;
        const uint8_t r = ps2receivecommand;
        if (r == PS2REPLY_RESEND) {
          if (ps2sendattempts >= PS2_SEND_ATTEMPTS) bytefailed(PS2ERR_RESENDLIMIT);
          else sendagain();
        } else if (r == PS2REPLY_ACK && b == PS2CMD_RESET) {
          ps2sendcombyte = 0;
          enterstate(PS2ST_WAITSELFTEST, PS2_SELFTEST_TICKS);
        } else if (r == PS2REPLY_SELFTEST_OK && b != PS2CMD_RESET) {
          keyboardcameup();  // plugged in again meanwhile: what was sent is gone
          endcommand();
        } else if (ps2sendcombyte > 1) {
          ps2sendcombyte = ps2sendcombyte - 1;
          ps2sendcomdata = ps2sendcomdata >> 8;
          ps2sendattempts = 0;
          sendagain();
        } else {
          commanddone();
        }
      } else if (ps2resendpending) {
        putresend(PS2ST_WAITREPLY, PS2_REPLY_TICKS);
      } else if (count == 0) {
        bytefailed(PS2ERR_NOREPLY);
      }
      break;
    case PS2ST_WAITSELFTEST:
      if (ps2receivecommandflag) {
        ps2receivecommandflag = 0;
        if (ps2receivecommand == PS2REPLY_SELFTEST_OK) {
          keyboardcameup();
          ps2recovering = 0;
          commanddone();
        } else if (ps2receivecommand != PS2REPLY_ACK) {  // an FA is the Reset's, sent again for a Resend
          commandfailed(PS2ERR_RESET);
        }
      } else if (ps2resendpending) {
        putresend(PS2ST_WAITSELFTEST, count > PS2_REPLY_TICKS ? count : PS2_REPLY_TICKS);
      } else if (count == 0) {
        commandfailed(PS2ERR_RESET);
      }
      break;
    case PS2ST_POWERUP:
      if (count == 0) ps2status = PS2ST_IDLE;
      break;
    default:
      break;
  }
}

namespace {

// The end of a low pulse of the clock: a bit for the sender or the receiver when it lasted
// like a clock pulse.
void pulseended(uint8_t pulse) {
  ps2fallpending = 0;
  if (ps2sending) sendrise(pulse);
  else if (pulse) ps2receive();
}

// One recorded edge of the clock line (or two, when a rising edge and the next falling one
// came too close together to be told apart): `now` its time, `levels` PORTB after it.
void ps2edge(uint32_t now, uint32_t levels) {
  const uint8_t pulse = ps2fallpending && now - ps2fallat >= PS2_CLOCK_MINLOW ? 1u : 0u;
  if (!(levels & PS2_CLOCK_MASK)) {
    if (pulse) {
      ps2riseat = now;
      pulseended(1);  // its rising edge came and went unseen
    }  // else the last falling edge began a spike, whose rise went unseen: no bit
    ps2fallat = now;
    ps2falldata = (levels & PS2_DATA_MASK) ? 1u : 0u;
    ps2fallpending = 1;
    if (ps2sending) sendfall();
  } else if (ps2fallpending) {
    ps2riseat = now;
    pulseended(pulse);
  }
}

}  // namespace

// Takes the recorded clock edges in order, at every tick.
void ps2takeedges(void) {
  uint8_t r = ps2edgeread;
  while (r != ps2edgewrite) {
    const uint32_t at = ps2edges[r].count, levels = ps2edges[r].levels;
    r = static_cast<uint8_t>((r + 1u) & (PS2_EDGE_RING_SIZE - 1u));
    ps2edgeread = r;
    ps2edge(at, levels);
  }
}

namespace {

// The tick's work when there is some (an edge, a frame, a command, a byte, a repair).
__attribute__((noinline)) void tickwork(void) {
  if (ps2edgeread != ps2edgewrite) ps2takeedges();
  if (ps2status != PS2ST_IDLE) ps2statusprogress();
  if (receivecount != 0) {
    const uint32_t t = ps2receivetime + 1;
    ps2receivetime = t;
    if (t >= PS2_FRAME_TICKS) receivecount = 0;  // an unfinished frame is abandoned
  }
  if (ps2receiveError != 0) {
    ps2receiveError = 0;
    ps2resendpending = 1;  // the clock is held low until the Resend goes
  }
  if (ps2status == PS2ST_IDLE) idletick();
  if (scancodebufp1 != scancodebufp2) readscancode();
  if ((ps2holding || scancodebufp1 != scancodebufp2) && ps2status == PS2ST_IDLE && !ps2resendpending && ps2running)
    flowcontrol();
}

}  // namespace

// Timer 5: the 100 us tick. Most ticks find nothing to do, and cost the foreground only
// these few loads.
extern "C" void T5Handler(void) {
  IFS0CLR = IRQ_T5_BIT;
  ps2tickcount = ps2tickcount + 1;
  const bool quiet = ps2edgeread == ps2edgewrite && ps2status == PS2ST_IDLE && receivecount == 0 &&
                     ps2receiveError == 0 && !ps2receivecommandflag && !ps2resendpending && !ps2recovering &&
                     ps2ledsent == static_cast<uint8_t>(ps2shiftkey_a >> 8) && scancodebufp1 == scancodebufp2 &&
                     !ps2holding;
  if (!quiet) tickwork();
}

// Brings the keyboard up: 0 when it took the Reset, passed its self-test and took the LED
// command; -1 otherwise (ps2sendError tells why). A keyboard still busy with its own
// power-up test is given the Reset again for a while.
int ps2init(void) {
  receivecount = 0;
  ps2fallpending = 0;
  dropedges();
  ps2decodereset();
  ps2status = PS2ST_IDLE;
  ps2sending = 0;
  ps2receiveError = 0;
  ps2sendError = 0;
  ps2receivecommandflag = 0;
  ps2resendpending = 0;
  ps2resending = 0;
  ps2resumestate = 0;
  ps2running = 0;
  ps2recovering = 0;
  ps2ledsent = 0;
  ps2holding = 0;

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

  const uint32_t start = ps2ticks();
  do {
    ps2command(PS2CMD_RESET, 1);
    waitidle();
  } while (ps2sendError == PS2ERR_SENDTIMEOUT && ps2ticks() - start < PS2_POWERUP_RETRY_TICKS);
  if (ps2sendError != 0) return -1;

  ps2command(PS2CMD_SETLEDS | (ps2shiftkey_a & 0xFF00u), 2);
  waitidle();
  if (ps2sendError != 0) return -1;
  ps2running = 1;
  return 0;
}
