// A PS/2 keyboard with the JIS 106/109-key layout, on two open-drain lines of a port.
//
// Modelled:
// - The device side of the line protocol, bit by bit in simulated time. Keyboard-to-host
//   frames (start, 8 data bits LSB first, odd parity, stop) with a clock period of 60 to
//   100 us (80 by default), data changed in the middle of the clock's high phase; a frame
//   starts only after both lines have been high for a while. The host holding the clock low before a set
//   clock (the 10th by default) aborts the frame, and the whole key sequence ("chunk") it
//   belonged to is sent again once the line is free; an inhibit before the first clock or
//   between frames only delays what is waiting.
// - Request to send (the data line pulled low while the host holds the clock low, then the
//   clock released) is answered with clocks, once the keyboard next looks for one (it may
//   look only every few milliseconds); the host's bits are read at the rising edges,
//   the stop bit is followed by the acknowledge bit. A parity or framing error is answered
//   with 0xFE. A data line low without that (noise) is no request.
// - Commands: FF Reset (FA, self-test, AA), FE Resend (the last byte sent, without FA),
//   ED Set LEDs, EE Echo, F0 Get/Set scan code set (set 2 only), F2 Read ID (FA AB 83),
//   F3 Set typematic rate/delay, F4 Enable, F5 Disable, F6 Set defaults. Invalid command
//   bytes are answered with FE as real keyboards do. A command byte where an argument was
//   expected ends the old command. Replies go ahead of waiting scan codes; a new host byte
//   drops replies not yet sent.
// - Power-up and Reset self-test (BAT): the lines are ignored for its duration, the LEDs
//   are lit during it and off after it, then 0xAA (or 0xFC on request). Keyboards that go
//   on watching the lines during the test (Params::hears_host_in_self_test) clock a host
//   byte in and answer it then, a Resend with the last byte sent (the Reset's FA).
// - Scan code set 2: make and break codes, E0 and E1 forms, the extra E0 12 / E0 59 Shift
//   codes around the navigation keys (by the Num Lock LED and the Shift keys held) and
//   keypad '/', Print Screen with and without modifiers, Pause and Ctrl+Pause (Break).
// - Typematic repeat of the last key pressed (500 ms, 10.9 per second by default; F3 sets
//   it), make code only; a repeat is made only while nothing waits to be sent.
// - A 16-byte output buffer of whole chunks. A timed key action (see Ps2Typist: a person
//   typing) happens when it falls due: a chunk that does not fit is lost, and the overrun
//   code 00 takes the buffer's 17th place (once, until it has been sent), as on real
//   keyboards. Actions pressed by hand (press, release, type_char: keys pressed as fast as
//   the keyboard takes them) wait in a queue, in order, until their chunk fits; a timed
//   action that falls due while they wait follows them.
// - Faults on request: unplugged (no clock at all; plugging in powers up), wrong parity on
//   the next frames, a frame cut short after some clocks, glitches on either line, every
//   host byte refused with FE, host bytes clocked in but neither acknowledged nor taken, a
//   failing self-test, a host byte broken off after some clocks for a frame of the
//   keyboard's own (begun as if the line were free, while the host still drives it).
// - Strict mode (Params::strict, on by default): a host that breaks the protocol's timing
//   stops the run with a SimError that says what it did. Host reactions within a clock
//   period of injected noise are not judged.
//
// Not modelled: the host's data setup and hold
// times (its bits are read at the rising edges), breaking and remaking the extra Shift codes
// when two navigation keys overlap (each key's codes follow the state at its own make and
// break), scan code sets 1 and 3 and the set-3 key-type commands F7-FD (selecting them is a
// SimError), and power drawn from the port.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "sim/devices/ps2_keys.h"
#include "sim/kernel/cpu.h"
#include "sim/kernel/scheduler.h"
#include "sim/periph/port.h"

namespace sim {

class Ps2Keyboard : public EventOwner {
 public:
  // Timing and behaviour, each over the range real keyboards take. Values marked [C] are
  // commonly cited rather than checked against a primary source, so they are settings here.
  struct Params {
    Cycle clock_period = cycles_from_seconds(80e-6);  // 60-100 us: half low, half high
    Cycle rts_poll = 0;  // looks for a request to send this often (up to 10 ms); 0: at once
    Cycle self_test = cycles_from_seconds(0.5);       // power-up or Reset to AA: 300-750 ms [C]
    // Fails the run (SimError) when the host breaks the protocol: a clock held low for
    // less than an inhibit (100 us), data pulled low after the clock was released rather
    // than before, or the clock held during a frame past the point where it can be given up.
    bool strict = true;
    Cycle ack_release = cycles_from_seconds(5e-6);         // acknowledge held past its rising edge
    Cycle idle_before_frame = cycles_from_seconds(100e-6); // both lines high this long first (>= 50 us)
    Cycle reply_delay = cycles_from_seconds(500e-6);       // host byte to the start of the reply [C]
    Cycle rts_response = cycles_from_seconds(100e-6);      // request to send to the first clock [C]
    int last_abortable_clock = 10;  // an inhibit seen up to this clock's rising edge aborts the frame
    bool resend_skips_fe = true;    // Resend after our own FE repeats the last other byte [C]
    bool hears_host_in_self_test = false;  // host bytes clocked in and answered during the self-test

    Cycle clock_half() const { return clock_period / 2; }
    Cycle data_lead() const { return clock_period / 4; }  // our data change before a falling edge

    template <typename Self, typename Archive>
    static void state_fields(Self &p, Archive &a) {
      a.io(p.clock_period, p.rts_poll, p.self_test, p.strict, p.ack_release, p.idle_before_frame, p.reply_delay,
           p.rts_response, p.last_abortable_clock, p.resend_skips_fe);
    }
  };
  static constexpr Cycle kMinInhibit = cycles_from_seconds(100e-6);  // the protocol's shortest inhibit
  enum class Line { Clock, Data };
  struct KeyAction {
    Ps2Key key;
    bool press;  // false: release

    template <typename Self, typename Archive>
    static void state_fields(Self &k, Archive &a) {
      a.io(k.key, k.press);
    }
  };
  static constexpr std::size_t kBufferBytes = 16;
  static constexpr std::uint8_t kDefaultTypematic = 0x2B;  // 500 ms, 10.9 per second

  // Powered at construction when plugged in: the self-test runs and 0xAA follows.
  Ps2Keyboard(Scheduler &scheduler, const Cpu &cpu, Port &port, int clock_pin, int data_pin,
              bool plugged_in);
  Ps2Keyboard(Scheduler &scheduler, const Cpu &cpu, Port &port, int clock_pin, int data_pin,
              bool plugged_in, Params params);
  Ps2Keyboard(const Ps2Keyboard &) = delete;
  Ps2Keyboard &operator=(const Ps2Keyboard &) = delete;

  // --- the person at the keyboard
  void press(Ps2Key key);
  void release(Ps2Key key);
  // Presses and releases the JIS key for `ch`, inside Left Shift if it needs Shift (no
  // other modifier may be held); a character no key types is a SimError.
  void type_char(char ch);
  // An action at a given cycle (now or later); actions due at the same cycle keep their order.
  void act_at(Cycle when, KeyAction action);
  bool held(Ps2Key key) const { return held_[static_cast<std::size_t>(key)]; }
  // Nothing typed waits or is due, nothing waits to be sent, no frame on the line.
  bool idle() const;
  Cycle now() const { return cpu_.now(); }

  // --- faults on request
  void set_plugged_in(bool plugged_in);
  void corrupt_parity(int frames = 1);        // the next `frames` frames carry a wrong parity bit
  void cut_frame(int clocks, Cycle silence);  // the next frame stops after `clocks` clocks; silent, then the chunk again
  void glitch(Line line, Cycle at, Cycle width);  // pulls the line low for `width` from `at`
  void set_refuse_commands(bool refuse);      // every host byte answered with FE
  void withhold_acks(int bytes);              // the next host bytes: clocked in, not acknowledged, dropped
  void set_self_test_fails(bool fails);       // self-test ends with FC instead of AA
  // The next host byte: given up after `clocks` clocks (1-9), and the keyboard's next byte
  // of its own begun once the clock has been high as before any frame, the host's request
  // unseen; with nothing to send it looks at the lines again.
  void break_off_host_byte(int clocks);
  int host_bytes_broken_off() const { return broken_off_; }  // how often that happened

  // --- what can be seen from outside
  std::uint8_t leds() const { return leds_; }  // bit 0 Scroll, bit 1 Num, bit 2 Caps Lock
  // Every byte the host sent with good parity and stop bit, in order.
  const std::vector<std::uint8_t> &host_bytes() const { return host_bytes_; }
  // Every byte sent in a whole frame (none the host cut short), in order.
  const std::vector<std::uint8_t> &sent_bytes() const { return sent_bytes_; }
  std::uint64_t frames_sent() const { return frames_sent_; }
  // How often the buffer overflowed (an overrun code was queued: keys were lost).
  std::uint64_t overruns() const { return overruns_; }
  Params &params() { return params_; }

  void on_event(Cycle now) override;

  // Snapshots: the line engine, the buffer, the commands, the keys held and every action
  // still to come (a key script's future included), the faults asked for and what was seen.
  void save_state(StateWriter &out) const;
  void load_state(StateReader &in);

 private:
  template <typename Self, typename Archive>
  static void state_fields(Self &self, Archive &a);

  enum class State { Off, SelfTest, Idle, Sending, Receiving, Silent, BrokeOff };
  enum class Step { SetBit, Fall, Rise, AckLow, AckRelease };
  enum Timer { kLineTimer, kTypematicTimer, kActionTimer, kGlitchTimer, kSelfTestTimer, kTimerCount };
  struct Reply {
    std::uint8_t byte;
    bool then_self_test;  // the FA of a Reset

    template <typename Self, typename Archive>
    static void state_fields(Self &r, Archive &a) {
      a.io(r.byte, r.then_self_test);
    }
  };

  // line engine
  void plan_idle(Cycle now);
  void idle_due(Cycle now);
  void start_frame(Cycle now);
  void send_step(Cycle now);
  void receive_step(Cycle now);
  void abort_frame(Cycle now, bool restart_chunk);
  void frame_sent(Cycle now);
  void byte_received(Cycle now, bool good);
  bool host_holds_clock() const;
  void go_idle(Cycle now);
  void step_at(Step step, Cycle at);
  // commands and output
  void command(std::uint8_t b);
  void argument(std::uint8_t cmd, std::uint8_t b);
  void reply(std::uint8_t b, bool then_self_test = false);
  void begin_self_test(Cycle now);
  void end_self_test(Cycle now);
  bool self_testing() const { return state_ == State::SelfTest || self_test_ends_ != kNever; }
  void set_defaults();
  bool has_output() const { return !replies_.empty() || !chunks_.empty(); }
  void drop_scan_codes();
  void clear_output();
  // keys
  void pump(Cycle now);
  bool act(const KeyAction &a, Cycle now, bool may_wait);
  Ps2CodeState code_state() const;
  void typematic_due(Cycle now);
  // pins and time
  void on_lines(Cycle now, std::uint32_t levels);
  void drive_lines();
  // strict mode
  bool host_pulls(Line line) const;
  void check_no_inhibit(Cycle now) const;
  bool noise_recent(Cycle now) const;
  [[noreturn]] void protocol_broken(const std::string &what) const;
  Cycle next_poll(Cycle at) const;
  void set_timer(Timer t, Cycle at);
  void reschedule();

  Scheduler &scheduler_;
  const Cpu &cpu_;
  Port &port_;
  int clock_pin_, data_pin_;
  int driver_, noise_driver_;
  Params params_;

  State state_ = State::Off;
  Step step_ = Step::SetBit;
  int clock_ = 0;           // 1-based clock of the frame in progress
  std::uint16_t bits_ = 0;  // frame bits to send (bit 0 first), or bits received so far
  bool frame_is_reply_ = false;
  bool rx_framing_error_ = false;
  bool clock_low_ = false, data_low_ = false;  // our own drivers
  int noise_low_[2] = {0, 0};                  // glitches active per line
  bool noise_drive_[2] = {false, false};
  Cycle clock_high_since_ = 0;
  bool data_level_ = false;
  bool request_ = false;  // the host pulled data low while holding the clock: a request to send
  Cycle powered_at_ = 0;  // the phase of the request-to-send poll
  Cycle clock_fell_at_ = 0;      // the clock line's last falling edge
  bool host_held_clock_ = false; // the host (not we, not noise) pulls the clock, as last seen
  Cycle noise_until_ = 0;        // the end of the last glitch on either line
  Cycle not_before_ = 0;  // no frame starts before this (reply delay, silence after a cut)
  Cycle self_test_ends_ = kNever;  // a self-test while the lines are heard: when it ends

  std::deque<Reply> replies_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::size_t chunk_pos_ = 0;  // next byte of the front chunk
  std::size_t buffered_ = 0;   // bytes in chunks_
  bool overrun_waiting_ = false;  // an overrun code is in chunks_
  std::uint64_t overruns_ = 0;
  std::uint8_t last_sent_ = 0, last_sent_not_fe_ = 0;
  bool sent_any_ = false;

  std::uint8_t pending_command_ = 0;  // a command waiting for its argument, 0: none
  bool scanning_ = true;
  std::uint8_t leds_ = 0;
  Cycle typematic_delay_ = 0, typematic_period_ = 0;
  std::optional<Ps2Key> typematic_key_;

  std::vector<bool> held_ = std::vector<bool>(kPs2KeyCount, false);
  std::deque<KeyAction> actions_;
  std::multimap<Cycle, KeyAction> timed_;
  std::multimap<Cycle, std::pair<Line, int>> glitches_;  // +1 at a glitch's start, -1 at its end

  int parity_faults_ = 0;
  int cut_after_ = 0;
  Cycle cut_silence_ = 0;
  bool refuse_ = false, self_test_fails_ = false;
  int acks_to_withhold_ = 0;
  int break_off_after_ = 0;  // clocks of the next host byte before it is given up, 0: none
  int broken_off_ = 0;
  bool ack_withheld_ = false;

  std::vector<std::uint8_t> host_bytes_;
  std::vector<std::uint8_t> sent_bytes_;
  std::uint64_t frames_sent_ = 0;
  Cycle timers_[kTimerCount] = {kNever, kNever, kNever, kNever, kNever};
  bool in_event_ = false;
};

}  // namespace sim
