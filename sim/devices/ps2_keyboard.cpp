/*
 * Simulates the device side of a PS/2 link as a state machine stepped by timer events and by
 * changes of the two port lines. Key actions become scan code chunks in a buffer, host bytes
 * become queued replies, and the line engine clocks both out bit by bit, replies first. Frames,
 * host bytes and self-tests end in go_idle, which retries waiting actions and then plans the next
 * step from the line levels. The timers share one scheduler entry, set to the earliest of them.
 * Injected noise has its own port driver, so that strict checks can tell the host's pulls from
 * noise and from the keyboard's own.
 */
#include "sim/devices/ps2_keyboard.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include "sim/kernel/state_archive.h"

namespace sim {

namespace {

constexpr std::uint8_t kOverrun = 0x00, kAck = 0xFA, kResend = 0xFE, kSelfTestOk = 0xAA, kSelfTestFail = 0xFC;
constexpr std::uint8_t kEcho = 0xEE;
constexpr std::uint8_t kLedNumLock = 0x02;
constexpr int kFrameClocks = 11;
// Clocks are numbered from 1. In a host byte, clocks 1 to 8 read the data bits, 9 the parity, 10
// the stop bit, and 11 carries the acknowledge.
constexpr int kStopClock = 10;
constexpr int kMaxFramingClocks = 20;  // clocks given to a host that holds data low past its stop bit

std::string hex8(std::uint8_t b) { return hex32(b).substr(8); }

// A time to a tenth of its unit, e.g. "63.4 us".
std::string time_text(Cycle c, double unit, const char *name) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", seconds_from_cycles(c) / unit, name);
  return text;
}

// The 11 frame bits of `b` for sending, bit 0 first: start 0, data, odd parity, stop 1.
std::uint16_t frame_bits(std::uint8_t b, bool wrong_parity) {
  // Odd parity: the bit is 1 when the data has an even number of ones. For 0xAA (four ones) the
  // frame is 0x154 | 0x200 | 0x400 = 0x754.
  const bool parity = (std::popcount(b) % 2 == 0) != wrong_parity;
  return static_cast<std::uint16_t>(b << 1 | parity << 9 | 1u << 10);
}

// Typematic delay and period of an F3 argument: (1 + bits 6-5) x 250 ms, and
// (8 + bits 2-0) x 2^(bits 4-3) x 4.17 ms.
Cycle typematic_delay(std::uint8_t rate) { return cycles_from_seconds(0.25 * (1 + (rate >> 5 & 3))); }
// For the default 0x2B the delay is (1 + 1) x 250 = 500 ms, and the period is (8 + 3) x 2 x 4.17 =
// 91.7 ms, about 10.9 repeats per second.
Cycle typematic_period(std::uint8_t rate) {
  return cycles_from_seconds((8 + (rate & 7)) * (1 << (rate >> 3 & 3)) * 4.17e-3);
}

}  // namespace

Ps2Keyboard::Ps2Keyboard(Scheduler &scheduler, const Cpu &cpu, Port &port, int clock_pin, int data_pin,
                         bool plugged_in)
    : Ps2Keyboard(scheduler, cpu, port, clock_pin, data_pin, plugged_in, Params{}) {}

Ps2Keyboard::Ps2Keyboard(Scheduler &scheduler, const Cpu &cpu, Port &port, int clock_pin, int data_pin,
                         bool plugged_in, Params params)
    : scheduler_(scheduler),
      cpu_(cpu),
      port_(port),
      clock_pin_(clock_pin),
      data_pin_(data_pin),
      driver_(port.add_driver("ps2 keyboard")),
      noise_driver_(port.add_driver("ps2 line noise")),
      params_(params) {
  const double period = seconds_from_cycles(params_.clock_period);
  // The limits are 0.1 us wider than the 60 to 100 us named in the message, so a period at either
  // end is not refused for a rounding difference in the conversion to cycles.
  if (period < 59.9e-6 || period > 100.1e-6)
    throw SimError("ps2 keyboard: a clock period of " + time_text(params_.clock_period, 1e-6, "us") +
                   " is outside 60-100 us");
  if (params_.rts_poll > cycles_from_seconds(10e-3))
    throw SimError("ps2 keyboard: a keyboard looks for a request to send at least every 10 ms");
  // The owner is registered before anything below sets a timer, because set_timer goes straight to
  // the scheduler.
  scheduler_.add(*this);
  set_defaults();
  // kNever in clock_high_since_ stands for "the clock is low now"; on_lines relies on it to
  // recognise edges.
  clock_high_since_ = port_.level(clock_pin_) ? cpu_.now() : kNever;
  data_level_ = port_.level(data_pin_);
  const std::uint32_t mask = 1u << clock_pin_ | 1u << data_pin_;
  // The callback keeps this object's address, so the keyboard must stay where it was built; the
  // deleted copy operations see to that.
  port_.listen(mask, [this](Cycle now, std::uint32_t levels, std::uint32_t) { on_lines(now, levels); });
  if (plugged_in) begin_self_test(cpu_.now());
}

// --------------------------------------------------------------------------------------
// The person at the keyboard

void Ps2Keyboard::press(Ps2Key key) {
  actions_.push_back({key, true});
  pump(cpu_.now());
}

void Ps2Keyboard::release(Ps2Key key) {
  actions_.push_back({key, false});
  pump(cpu_.now());
}

void Ps2Keyboard::type_char(char ch) {
  const auto stroke = jis_stroke_for(ch);
  // The check comes before anything is queued, so a refused character leaves no half stroke
  // behind.
  if (!stroke)
    throw SimError("ps2 keyboard: no key of the JIS layout types character " +
                   hex8(static_cast<std::uint8_t>(ch)));
  if (stroke->shift) actions_.push_back({Ps2Key::LeftShift, true});
  actions_.push_back({stroke->key, true});
  actions_.push_back({stroke->key, false});
  if (stroke->shift) actions_.push_back({Ps2Key::LeftShift, false});
  pump(cpu_.now());
}

void Ps2Keyboard::act_at(Cycle when, KeyAction action) {
  // A time already past becomes the present. A multimap inserts behind entries with an equal key,
  // which keeps actions of the same cycle in the order they were given.
  timed_.emplace(std::max(when, cpu_.now()), action);
  set_timer(kActionTimer, timed_.begin()->first);
}

bool Ps2Keyboard::idle() const {
  // An unplugged keyboard can be idle too, but the silence after a cut frame and the pause after a
  // broken-off host byte do not count as idle.
  return actions_.empty() && timed_.empty() && !has_output() && self_test_ends_ == kNever &&
         (state_ == State::Idle || state_ == State::Off);
}

// Applies waiting actions in order while their codes fit into the output buffer.
void Ps2Keyboard::pump(Cycle now) {
  while (!actions_.empty() && !self_testing()) {
    // An action that does not fit stays at the front, so later ones cannot overtake it. The next
    // go_idle calls pump again, by which time a sent chunk may have made room.
    if (!act(actions_.front(), now, true)) break;  // waits for room
    actions_.pop_front();
  }
  // In the other states the line engine is in the middle of something and owns the line timer; it
  // reaches plan_idle through go_idle when done.
  if (state_ == State::Idle) plan_idle(now);
}

// A key pressed or released now: its codes go into the output buffer. Codes that do not
// fit wait for room (`may_wait`: false is returned), or are lost, as on a real keyboard
// whose buffer is full: the overrun code then takes the buffer's last place, once until
// it has been sent.
bool Ps2Keyboard::act(const KeyAction &a, Cycle now, bool may_wait) {
  if (held(a.key) == a.press) return true;  // pressing a held key, or releasing a free one: nothing happens
  std::vector<std::uint8_t> codes;
  // The codes are formed before held_ changes, so code_state shows the modifiers as they were
  // before this action. An unplugged or disabled keyboard makes no codes but still tracks which
  // keys are down.
  if (state_ != State::Off && scanning_) codes = scan_codes(a.key, a.press, code_state());
  const bool makes_codes = !codes.empty();
  // With 14 bytes buffered, a 3-byte chunk would make 17 and does not fit. A waiting action
  // returns here before any state has changed, so it can be tried again later; a timed one loses
  // its whole chunk, never part of it.
  if (buffered_ + codes.size() > kBufferBytes) {
    if (may_wait) return false;
    codes.clear();
    if (!overrun_waiting_) {
      overrun_waiting_ = true;
      ++overruns_;
      codes.push_back(kOverrun);
    }
  }
  // The key counts as held even if its codes were lost, since it follows the finger and not the
  // buffer.
  held_[static_cast<std::size_t>(a.key)] = a.press;
  // makes_codes was taken before an overrun could clear the codes, so a key whose make code was
  // lost still starts to repeat. A new press takes the repeat over from the key before it.
  if (a.press && key_info(a.key).form != Ps2KeyForm::Pause && makes_codes) {
    typematic_key_ = a.key;
    set_timer(kTypematicTimer, now + typematic_delay_);
  } else if (!a.press && typematic_key_ == a.key) {
    typematic_key_.reset();
    set_timer(kTypematicTimer, kNever);
  }
  if (!codes.empty()) {
    buffered_ += codes.size();
    chunks_.push_back(std::move(codes));
  }
  return true;
}

Ps2CodeState Ps2Keyboard::code_state() const {
  // The Num Lock state is the LED as the host last set it, not the key, because the host decides
  // whether the lock is on.
  return {held(Ps2Key::LeftShift), held(Ps2Key::RightShift), held(Ps2Key::LeftCtrl) || held(Ps2Key::RightCtrl),
          held(Ps2Key::LeftAlt) || held(Ps2Key::RightAlt), (leds_ & kLedNumLock) != 0};
}

void Ps2Keyboard::typematic_due(Cycle now) {
  if (!typematic_key_) return;
  // With no chunk waiting the buffer is empty, so no room check is needed. A repeat that is
  // skipped is not made up for: the timer below simply runs on to the next period.
  if (chunks_.empty() && scanning_ && state_ != State::Off && !self_testing()) {
    std::vector<std::uint8_t> codes = repeat_codes(*typematic_key_, code_state());
    buffered_ += codes.size();
    chunks_.push_back(std::move(codes));
    if (state_ == State::Idle) plan_idle(now);
  }
  set_timer(kTypematicTimer, now + typematic_period_);
}

// --------------------------------------------------------------------------------------
// Faults

void Ps2Keyboard::set_plugged_in(bool plugged_in) {
  const Cycle now = cpu_.now();
  if (!plugged_in) {
    // Going Off stops the line, typematic and self-test timers. Timed actions and glitches keep
    // theirs, so a key script goes on and changes held_ while unplugged.
    state_ = State::Off;
    clock_low_ = data_low_ = false;
    drive_lines();
    clear_output();
    pending_command_ = 0;
    typematic_key_.reset();
    self_test_ends_ = kNever;
    set_timer(kLineTimer, kNever);
    set_timer(kTypematicTimer, kNever);
    set_timer(kSelfTestTimer, kNever);
    return;
  }
  // Plugging in a keyboard that already has power does nothing; a second self-test would throw
  // away its output.
  if (state_ == State::Off) begin_self_test(now);
}

void Ps2Keyboard::corrupt_parity(int frames) { parity_faults_ = frames; }

void Ps2Keyboard::cut_frame(int clocks, Cycle silence) {
  if (clocks < 1 || clocks >= kFrameClocks)
    throw SimError("ps2 keyboard: a frame can be cut after 1 to 10 clocks, not " + std::to_string(clocks));
  cut_after_ = clocks;
  cut_silence_ = silence;
}

void Ps2Keyboard::glitch(Line line, Cycle at, Cycle width) {
  at = std::max(at, cpu_.now());
  // Each glitch adds one at its start and takes one away at its end, so overlapping ones hold the
  // line until the last is over: 0-10 and 5-15 give counts 1, 2, 1, 0. A width of at least one
  // cycle keeps the start before the end.
  glitches_.emplace(at, std::pair{line, +1});
  glitches_.emplace(at + std::max<Cycle>(width, 1), std::pair{line, -1});
  set_timer(kGlitchTimer, glitches_.begin()->first);
}

void Ps2Keyboard::set_refuse_commands(bool refuse) { refuse_ = refuse; }
void Ps2Keyboard::withhold_acks(int bytes) { acks_to_withhold_ = bytes; }
void Ps2Keyboard::set_self_test_fails(bool fails) { self_test_fails_ = fails; }

void Ps2Keyboard::break_off_host_byte(int clocks) {
  if (clocks < 1 || clocks >= kStopClock)
    throw SimError("ps2 keyboard: a host byte can be broken off after 1 to 9 clocks, not " + std::to_string(clocks));
  break_off_after_ = clocks;
}

// --------------------------------------------------------------------------------------
// Commands and output

void Ps2Keyboard::reply(std::uint8_t b, bool then_self_test) { replies_.push_back({b, then_self_test}); }

// These four fields describe one buffer and must change together: chunk_pos_ indexes the front
// chunk, buffered_ is the byte total, and overrun_waiting_ tells of a code inside it.
void Ps2Keyboard::drop_scan_codes() {
  chunks_.clear();
  chunk_pos_ = 0;
  buffered_ = 0;
  overrun_waiting_ = false;
}

void Ps2Keyboard::clear_output() {
  replies_.clear();
  drop_scan_codes();
}

void Ps2Keyboard::set_defaults() {
  typematic_delay_ = typematic_delay(kDefaultTypematic);
  typematic_period_ = typematic_period(kDefaultTypematic);
  scanning_ = true;
}

void Ps2Keyboard::begin_self_test(Cycle now) {
  // The request-to-send polls are counted from power-up; a Reset, which does not come from Off,
  // keeps their phase.
  if (state_ == State::Off) powered_at_ = now;
  state_ = State::SelfTest;
  clock_low_ = data_low_ = false;
  drive_lines();
  clear_output();
  pending_command_ = 0;
  typematic_key_.reset();
  set_timer(kTypematicTimer, kNever);
  set_defaults();
  leds_ = 0x07;  // all LEDs flash during the self-test
  // A keyboard deaf during the test stays in SelfTest, where the line timer marks the end of the
  // test. One that listens uses a timer of its own, as the line timer is then needed for frames.
  if (!params_.hears_host_in_self_test) return set_timer(kLineTimer, now + params_.self_test);
  // This is set before go_idle, whose pump looks at self_testing and must hold key actions back
  // until the test is over.
  self_test_ends_ = now + params_.self_test;
  set_timer(kSelfTestTimer, self_test_ends_);
  go_idle(now);
}

void Ps2Keyboard::end_self_test(Cycle now) {
  self_test_ends_ = kNever;
  leds_ = 0;
  reply(self_test_fails_ ? kSelfTestFail : kSelfTestOk);
  // After a failed test no key makes codes until the host sends F4, F6 or a Reset that passes.
  scanning_ = !self_test_fails_;
  // If a frame or host byte is under way, the result waits in replies_ and goes out once the line
  // engine has finished.
  if (state_ == State::SelfTest || state_ == State::Idle) go_idle(now);
}

void Ps2Keyboard::command(std::uint8_t b) {
  if (pending_command_) {
    const std::uint8_t cmd = pending_command_;
    // Values from 0xED up are commands, lower ones arguments. After ED, a 0x02 sets the LEDs,
    // while an F4 drops the ED and enables scanning.
    if (b < 0xED) return argument(cmd, b);
    pending_command_ = 0;  // a command where an argument was expected ends the old one
  }
  switch (b) {
    // The self-test starts in frame_sent once this FA is out; started here, it would clear the FA
    // from the queue.
    case 0xFF: reply(kAck, true); break;
    case 0xFE:
      // If nothing has been sent since construction, a Resend gets no answer.
      if (sent_any_) reply(params_.resend_skips_fe && last_sent_ == kResend ? last_sent_not_fe_ : last_sent_);
      break;
    case 0xF6: set_defaults(); reply(kAck); break;
    case 0xF5:
      set_defaults();
      // This must follow set_defaults, which turns scanning on.
      scanning_ = false;
      drop_scan_codes();
      reply(kAck);
      break;
    case 0xF4:
      scanning_ = true;
      drop_scan_codes();
      reply(kAck);
      break;
    case 0xF2: reply(kAck); reply(0xAB); reply(0x83); break;
    case 0xEE: reply(kEcho); break;
    case 0xED:
    case 0xF0:
    case 0xF3:
      pending_command_ = b;
      reply(kAck);
      break;
    case 0xF7: case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD:
      throw SimError("ps2 keyboard: command " + hex8(b) + " (scan code set 3 key types) is not modelled");
    default: reply(kResend); break;  // not a command: a real keyboard asks for it again
  }
}

void Ps2Keyboard::argument(std::uint8_t cmd, std::uint8_t b) {
  switch (cmd) {
    case 0xED:
      // A refused argument leaves pending_command_ set, so the host can send just the argument
      // again: ED, 0x08 gives FE, and a following 0x02 is still taken as the LED argument and
      // gives FA.
      if (b & 0xF8) return reply(kResend);
      leds_ = b;
      break;
    case 0xF3:
      if (b & 0x80) return reply(kResend);
      typematic_delay_ = typematic_delay(b);
      typematic_period_ = typematic_period(b);
      break;
    default:  // 0xF0
      if (b == 1 || b == 3)
        throw SimError("ps2 keyboard: scan code set " + std::to_string(b) + " is not modelled");
      if (b != 0 && b != 2) return reply(kResend);
      pending_command_ = 0;
      reply(kAck);
      // Argument 0 asks for the current set, so the host gets FA and then 02.
      if (b == 0) reply(0x02);
      return;
  }
  pending_command_ = 0;
  reply(kAck);
}

// --------------------------------------------------------------------------------------
// Line engine

bool Ps2Keyboard::host_holds_clock() const { return !port_.level(clock_pin_); }

void Ps2Keyboard::step_at(Step step, Cycle at) {
  step_ = step;
  set_timer(kLineTimer, at);
}

// Lines released; waiting actions get another chance at the buffer, and the line engine
// plans its next step.
void Ps2Keyboard::go_idle(Cycle now) {
  // The state is set first because pump, called below, plans the next step just when it finds the
  // keyboard Idle.
  state_ = State::Idle;
  clock_low_ = data_low_ = false;
  drive_lines();
  pump(now);
}

// When to act next while idle: at the request to send, or when a waiting byte may start.
void Ps2Keyboard::plan_idle(Cycle now) {
  if (state_ != State::Idle) return;
  const bool clock = port_.level(clock_pin_), data = port_.level(data_pin_);
  if (!clock) return set_timer(kLineTimer, kNever);  // inhibited: wait for the release
  if (!data) {  // a request to send, or a low data line that is none (noise): wait for a change
    // The first clock waits for the response time after the clock's release and then for the next
    // poll. Without request_ there is nothing to answer, and on_lines plans again when a line
    // changes.
    return set_timer(kLineTimer, request_ ? next_poll(std::max(now, clock_high_since_ + params_.rts_response)) : kNever);
  }
  if (!has_output()) return set_timer(kLineTimer, kNever);
  // The latest of three times counts: now, the end of the quiet time on the clock line, and the
  // end of the reply delay.
  set_timer(kLineTimer, std::max({now, clock_high_since_ + params_.idle_before_frame, not_before_}));
}

void Ps2Keyboard::idle_due(Cycle now) {
  const bool clock = port_.level(clock_pin_), data = port_.level(data_pin_);
  // The timer was only a plan, so the conditions are tested again here. next_poll(now) equals now
  // exactly at a poll instant, or whenever polling is continuous.
  if (clock && !data && request_ && next_poll(now) == now) {  // request to send: clock the host's byte in
    state_ = State::Receiving;
    step_ = Step::Fall;
    clock_ = 1;
    bits_ = 0;
    rx_framing_error_ = false;
    return receive_step(now);
  }
  if (clock && has_output() && now >= clock_high_since_ + params_.idle_before_frame && now >= not_before_)
    return start_frame(now);
  plan_idle(now);
}

void Ps2Keyboard::start_frame(Cycle now) {
  // Replies are looked at before each byte, so one can go out between two bytes of a chunk;
  // chunk_pos_ keeps the place in the chunk meanwhile.
  frame_is_reply_ = !replies_.empty();
  const std::uint8_t b = frame_is_reply_ ? replies_.front().byte : chunks_.front()[chunk_pos_];
  // A requested parity fault is used up when the frame starts, even if the host then aborts that
  // frame.
  bits_ = frame_bits(b, parity_faults_ > 0);
  if (parity_faults_ > 0) --parity_faults_;
  state_ = State::Sending;
  clock_ = 1;
  step_ = Step::SetBit;
  send_step(now);
}

void Ps2Keyboard::send_step(Cycle now) {
  // The host may take the line back (hold the clock low) up to the abort point.
  const bool abortable = clock_ <= params_.last_abortable_clock;
  // At an 80 us period the data changes at 0, the clock falls at 20 and rises at 60, and the next
  // bit is set at 80. That puts the change in the middle of the 40 us high phase.
  switch (step_) {
    case Step::SetBit:
      // At clock 1 an inhibit is left to the Fall step, which knows that the host has not seen a
      // clock yet.
      if (clock_ > 1 && host_holds_clock() && abortable) return abort_frame(now, true);
      if (!abortable) check_no_inhibit(now);
      // With a cut after 3 clocks this is met when bit 4 is due, so the host has seen three whole
      // clocks.
      if (cut_after_ && clock_ == cut_after_ + 1) {
        cut_after_ = 0;
        state_ = State::Silent;
        clock_low_ = data_low_ = false;
        drive_lines();
        return set_timer(kLineTimer, now + cut_silence_);
      }
      // A 1 is sent by releasing the open-drain line, so the stop bit leaves the data line free.
      data_low_ = !(bits_ >> (clock_ - 1) & 1u);
      drive_lines();
      return step_at(Step::Fall, now + params_.data_lead());
    case Step::Fall:
      if (host_holds_clock() && abortable) return abort_frame(now, clock_ > 1);
      if (!abortable) check_no_inhibit(now);
      clock_low_ = true;
      drive_lines();
      return step_at(Step::Rise, now + params_.clock_half());
    case Step::Rise:
      clock_low_ = false;
      drive_lines();
      // host_holds_clock reads the bare line level, so it is asked after our own release; earlier
      // it would see our own low clock.
      if (host_holds_clock() && abortable) return abort_frame(now, true);
      if (clock_ == kFrameClocks) return frame_sent(now);
      ++clock_;
      return step_at(Step::SetBit, now + params_.clock_half() - params_.data_lead());
    default: throw SimError("ps2 keyboard: acknowledge step while sending");
  }
}

// The host inhibited the frame: release the lines; once it has seen a clock, the host has
// lost the frame, and the whole chunk goes again.
void Ps2Keyboard::abort_frame(Cycle now, bool restart_chunk) {
  if (restart_chunk && !frame_is_reply_) chunk_pos_ = 0;
  go_idle(now);
}

void Ps2Keyboard::frame_sent(Cycle now) {
  // The shift drops the start bit and the cast drops parity and stop: 0x754 becomes 0x3AA, then
  // 0xAA.
  const std::uint8_t b = static_cast<std::uint8_t>(bits_ >> 1);
  ++frames_sent_;
  sent_bytes_.push_back(b);
  sent_any_ = true;
  last_sent_ = b;
  if (b != kResend) last_sent_not_fe_ = b;
  if (frame_is_reply_) {
    const bool self_test = replies_.front().then_self_test;
    replies_.pop_front();
    if (self_test) return begin_self_test(now);
  } else if (++chunk_pos_ == chunks_.front().size()) {
    if (b == kOverrun && chunks_.front().size() == 1) overrun_waiting_ = false;
    // A chunk's bytes take up room until its last one is sent, because an abort may need them all
    // again. The size is read before the chunk is removed.
    buffered_ -= chunks_.front().size();
    chunks_.pop_front();
    chunk_pos_ = 0;
  }
  go_idle(now);
}

void Ps2Keyboard::receive_step(Cycle now) {
  switch (step_) {
    case Step::Fall:
      // The host may give up: take the clock back, or withdraw the request before clock 1.
      if (host_holds_clock() || (clock_ == 1 && port_.level(data_pin_))) return go_idle(now);
      // With 3 clocks allowed this is met at the fourth falling edge. The line timer then starts a
      // frame from BrokeOff without looking at the data line.
      if (break_off_after_ && clock_ == break_off_after_ + 1) {
        break_off_after_ = 0;
        ++broken_off_;
        state_ = State::BrokeOff;
        return set_timer(kLineTimer, now + params_.idle_before_frame);
      }
      clock_low_ = true;
      drive_lines();
      return step_at(Step::Rise, now + params_.clock_half());
    case Step::Rise: {
      clock_low_ = false;
      drive_lines();
      if (host_holds_clock()) return go_idle(now);
      const bool d = port_.level(data_pin_);
      // Our own data line is low here only at the acknowledge clock, so it serves as the mark for
      // it.
      if (data_low_) {  // the acknowledge clock: done
        return step_at(Step::AckRelease, now + params_.ack_release);
      }
      if (ack_withheld_) {  // the clock of a withheld acknowledge: the byte is dropped
        ack_withheld_ = false;
        return go_idle(now);
      }
      // Clock 1 reads data bit 0 and clock 9 the parity into bit 8. For 0xED (six ones) the parity
      // is 1, and bits_ ends as 0x1ED.
      if (clock_ < kStopClock) {
        bits_ = static_cast<std::uint16_t>(bits_ | d << (clock_ - 1));  // data bits, then parity
      } else if (!d) {  // a stop bit of 0: clock on until the host lets go of the data line
        rx_framing_error_ = true;
        // A host that never lets go is given up at clock 20 without a reply. One that lets go
        // earlier gets the usual acknowledge clock, and then FE because of the framing error.
        if (clock_ >= kMaxFramingClocks) return go_idle(now);
      } else if (acks_to_withhold_ > 0) {
        --acks_to_withhold_;
        // One more clock follows with the data line left high; its rising edge ends the byte,
        // without a reply and without an entry in host_bytes_.
        ack_withheld_ = true;
      } else {
        return step_at(Step::AckLow, now + params_.clock_half() - params_.data_lead());
      }
      ++clock_;
      return step_at(Step::Fall, now + params_.clock_half());
    }
    case Step::AckLow:
      data_low_ = true;
      drive_lines();
      ++clock_;
      return step_at(Step::Fall, now + params_.data_lead());
    case Step::AckRelease: {
      data_low_ = false;
      drive_lines();
      // Nine bits, data and parity, must hold an odd number of ones: 0x1ED has seven and passes.
      const bool parity_ok = std::popcount(static_cast<unsigned>(bits_ & 0x1FF)) % 2 == 1;
      return byte_received(now, parity_ok && !rx_framing_error_);
    }
    case Step::SetBit: break;
  }
  throw SimError("ps2 keyboard: a sending step while receiving");
}

void Ps2Keyboard::byte_received(Cycle now, bool good) {
  const std::uint8_t b = static_cast<std::uint8_t>(bits_);
  // Set before go_idle plans the next frame, so the reply cannot start before the delay is over.
  not_before_ = now + params_.reply_delay;
  if (!good) {
    reply(kResend);
  } else {
    host_bytes_.push_back(b);
    replies_.clear();  // replies not yet sent belong to what the host has moved on from
    if (refuse_) reply(kResend);
    else command(b);
  }
  go_idle(now);
}

// --------------------------------------------------------------------------------------
// Pins and time

void Ps2Keyboard::on_lines(Cycle now, std::uint32_t levels) {
  const bool clock = levels >> clock_pin_ & 1u, data = levels >> data_pin_ & 1u;
  const bool clock_rose = clock && clock_high_since_ == kNever;
  std::string broken;  // what the host did wrong; told once the state is up to date
  if (params_.strict && !noise_recent(now) && state_ != State::Off) {
    // Our own clock pulses do not get here, since host_held_clock_ leaves them out. A host pull of
    // 40 us falls short of the 100 us and is reported.
    if (clock_rose && host_held_clock_ && now - clock_fell_at_ < kMinInhibit) {
      const std::string held = time_text(now - clock_fell_at_, 1e-6, "us");
      broken = !data && request_ ? "the host held the clock low for only " + held +
                                       " before its request to send (an inhibit lasts at least 100 us)"
                                 : "the host pulled the clock low for only " + held +
                                       " (neither a clock of ours nor an inhibit of at least 100 us)";
    } else if (clock && !data && data_level_ && state_ == State::Idle && host_pulls(Line::Data)) {
      broken = "the host pulled the data line low with the clock released: a request to send pulls "
               "data low while it still holds the clock";
    }
  }
  // Data changes call this method too; the test for kNever keeps clock_fell_at_ at the real
  // falling edge.
  if (!clock && clock_high_since_ != kNever) clock_fell_at_ = now;
  if (!clock) clock_high_since_ = kNever;
  else if (clock_high_since_ == kNever) clock_high_since_ = now;
  // Once set, a request outlives the clock's release and ends when data goes high. Data that falls
  // while the clock is high does not set it.
  if (data) request_ = false;
  else if (data_level_ && !clock) request_ = true;  // data pulled low while the clock is held
  data_level_ = data;
  host_held_clock_ = host_pulls(Line::Clock);
  // This throws, so it comes after the fields above have taken in the new levels.
  if (!broken.empty()) protocol_broken(broken);
  if (state_ == State::Idle) plan_idle(now);
}

// Past the point of no return the keyboard finishes its frame whatever the host does: a
// host holding the clock then loses the byte.
void Ps2Keyboard::check_no_inhibit(Cycle now) const {
  if (params_.strict && host_pulls(Line::Clock) && !noise_recent(now))
    protocol_broken("the host held the clock low at clock " + std::to_string(clock_) +
                    " of a frame, past the point where the keyboard gives a frame up: the host loses the byte");
}

bool Ps2Keyboard::host_pulls(Line line) const {
  // The port shows just the combined level, so a pull is put down to the host when neither our
  // driver nor noise explains it. While we pull the clock ourselves the answer is false, whatever
  // the host does.
  if (line == Line::Clock) return !port_.level(clock_pin_) && !clock_low_ && noise_low_[0] == 0;
  return !port_.level(data_pin_) && !data_low_ && noise_low_[1] == 0;
}

bool Ps2Keyboard::noise_recent(Cycle now) const {
  return noise_low_[0] > 0 || noise_low_[1] > 0 || now < noise_until_ + params_.clock_period;
}

void Ps2Keyboard::protocol_broken(const std::string &what) const {
  throw SimError("ps2 keyboard (strict) at " + time_text(cpu_.now(), 1e-3, "ms") + ": " + what);
}

Cycle Ps2Keyboard::next_poll(Cycle at) const {
  if (params_.rts_poll == 0 || at <= powered_at_) return at;
  // Rounds up to the next poll: powered at 1000 and polling every 500, a time of 1200 gives 1500,
  // and 1500 gives 1500 itself.
  const Cycle polls = (at - powered_at_ + params_.rts_poll - 1) / params_.rts_poll;
  return powered_at_ + polls * params_.rts_poll;
}

void Ps2Keyboard::drive_lines() {
  const bool low[2] = {clock_low_, data_low_};
  const int pins[2] = {clock_pin_, data_pin_};
  for (int i = 0; i < 2; ++i) {
    port_.drive(driver_, pins[i], low[i] ? Port::Drive::Low : Port::Drive::Released);
    const bool noise = noise_low_[i] > 0;
    // The noise driver is touched just when its state changes, so ordinary clock and data steps
    // leave it alone.
    if (noise != noise_drive_[i]) {
      noise_drive_[i] = noise;
      port_.drive(noise_driver_, pins[i], noise ? Port::Drive::Low : Port::Drive::Released);
    }
  }
  // Our own edge changes what host_pulls can tell, so the remembered answer is taken anew.
  host_held_clock_ = host_pulls(Line::Clock);
}

void Ps2Keyboard::set_timer(Timer t, Cycle at) {
  // Times are absolute and kNever switches a timer off. During on_event the scheduler is left
  // alone until all due timers have been handled.
  timers_[t] = at;
  if (!in_event_) reschedule();
}

void Ps2Keyboard::reschedule() { scheduler_.schedule(*this, *std::min_element(std::begin(timers_), std::end(timers_))); }

void Ps2Keyboard::on_event(Cycle now) {
  struct InEvent {  // timers set meanwhile are scheduled once, at the end
    Ps2Keyboard &k;
    explicit InEvent(Ps2Keyboard &keyboard) : k(keyboard) { k.in_event_ = true; }
    // As a destructor this also runs when a handler throws, so in_event_ does not stay set.
    ~InEvent() {
      k.in_event_ = false;
      k.reschedule();
    }
  } in_event(*this);
  for (;;) {
    // The earliest timer goes first; among equal times min_element takes the first, so the order
    // of the Timer enum decides, with the line timer ahead of the rest.
    const auto t = static_cast<Timer>(std::min_element(std::begin(timers_), std::end(timers_)) - std::begin(timers_));
    if (timers_[t] > now) break;
    // Cleared before the handler runs, so that a time the handler sets is kept. A time set to now
    // is handled in this same loop.
    timers_[t] = kNever;
    switch (t) {
      case kLineTimer:
        switch (state_) {
          case State::SelfTest: end_self_test(now); break;
          case State::Idle: idle_due(now); break;
          case State::Silent:  // after a cut frame: the chunk again from its start
            if (!frame_is_reply_) chunk_pos_ = 0;
            go_idle(now);
            break;
          case State::BrokeOff:  // the host's byte given up: a byte of our own, whatever the data line says
            if (has_output()) start_frame(now);
            else go_idle(now);
            break;
          case State::Sending: send_step(now); break;
          case State::Receiving: receive_step(now); break;
          case State::Off: break;
        }
        break;
      case kTypematicTimer: typematic_due(now); break;
      case kSelfTestTimer: end_self_test(now); break;
      case kActionTimer:
        // A timed key is pressed when it falls due, whether or not the buffer has room
        // (unless actions pressed by hand still wait: it follows them).
        while (!timed_.empty() && timed_.begin()->first <= now) {
          const KeyAction a = timed_.begin()->second;
          timed_.erase(timed_.begin());
          // A key that falls due during the self-test joins the queue as well, and pump applies it
          // when the test is over. With may_wait false, act itself does not refuse.
          if (!actions_.empty() || self_testing() || !act(a, now, false)) actions_.push_back(a);
        }
        if (!timed_.empty()) timers_[kActionTimer] = timed_.begin()->first;
        pump(now);
        break;
      case kGlitchTimer:
        while (!glitches_.empty() && glitches_.begin()->first <= now) {
          const auto [line, delta] = glitches_.begin()->second;
          noise_low_[line == Line::Clock ? 0 : 1] += delta;
          if (delta < 0) noise_until_ = now;
          glitches_.erase(glitches_.begin());
        }
        if (!glitches_.empty()) timers_[kGlitchTimer] = glitches_.begin()->first;
        // The lines are driven once after all changes due now, so a glitch that starts as another
        // ends leaves the line low without a gap.
        drive_lines();
        break;
      case kTimerCount: break;
    }
  }
}

// One field list serves saving (a const Self) and loading, so both use the same order. That order
// is the snapshot layout: a field moved or added here changes what can be read back.
template <typename Self, typename Archive>
void Ps2Keyboard::state_fields(Self &self, Archive &a) {
  a.part("ps2 keyboard");
  a.io(self.params_, self.state_, self.step_, self.clock_, self.bits_, self.frame_is_reply_, self.rx_framing_error_,
       self.clock_low_, self.data_low_, self.noise_low_, self.noise_drive_, self.clock_high_since_, self.data_level_);
  a.io(self.request_, self.powered_at_, self.clock_fell_at_, self.host_held_clock_, self.noise_until_, self.not_before_);
  a.io(self.replies_, self.chunks_, self.chunk_pos_, self.buffered_, self.overrun_waiting_, self.overruns_,
       self.last_sent_, self.last_sent_not_fe_, self.sent_any_);
  a.io(self.pending_command_, self.scanning_, self.leds_, self.typematic_delay_, self.typematic_period_,
       self.typematic_key_);
  a.io(self.held_, self.actions_, self.timed_, self.glitches_);
  a.io(self.parity_faults_, self.cut_after_, self.cut_silence_, self.refuse_, self.self_test_fails_,
       self.acks_to_withhold_, self.ack_withheld_, self.break_off_after_, self.broken_off_, self.self_test_ends_);
  a.io(self.host_bytes_, self.sent_bytes_, self.frames_sent_, self.timers_);
}

void Ps2Keyboard::save_state(StateWriter &out) const { state_fields(*this, out); }

void Ps2Keyboard::load_state(StateReader &in) {
  state_fields(*this, in);
  // held() indexes this vector by key without a bounds check, so a snapshot with another number of
  // keys is refused.
  if (held_.size() != kPs2KeyCount) throw SimError("snapshot: the keyboard's keys are not this build's");
}

}  // namespace sim
