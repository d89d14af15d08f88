// The PS/2 keyboard model on a bare board, with no firmware: the test is a host that only
// watches the lines and holds the clock low when it wants the line back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/devices/ps2_typist.h"
#include "sim/devices/vcd_writer.h"
#include "tests/keyboard/ps2_wire_decoder.h"

namespace {

using sim::Ps2Key;
using Bytes = std::vector<std::uint8_t>;

constexpr sim::Cycle us(double v) { return sim::cycles_from_seconds(v * 1e-6); }
constexpr sim::Cycle ms(double v) { return sim::cycles_from_seconds(v * 1e-3); }

class KeyboardModel : public ::testing::Test {
 protected:
  KeyboardModel() : host_(board_.port_b.add_driver("test host")) {
    board_.port_b.add_pullup(sim::pin::kPs2Clock);
    board_.port_b.add_pullup(sim::pin::kPs2Data);
    board_.port_b.listen(1u << sim::pin::kPs2Clock | 1u << sim::pin::kPs2Data,
                         [this](sim::Cycle now, std::uint32_t levels, std::uint32_t) {
                           wire_.levels(now, levels >> sim::pin::kPs2Clock & 1, levels >> sim::pin::kPs2Data & 1);
                         });
  }

  sim::Cycle now() const { return board_.cpu.now(); }
  void run(sim::Cycle cycles) { board_.cpu.advance(cycles); }
  void hold_clock(bool low) {
    board_.port_b.drive(host_, sim::pin::kPs2Clock, low ? sim::Port::Drive::Low : sim::Port::Drive::Released);
  }
  // Runs until the decoder has `count` bytes, in steps of 5 us.
  void run_until_bytes(std::size_t count) {
    for (sim::Cycle end = now() + ms(100); wire_.bytes().size() < count && now() < end;) run(us(5));
    ASSERT_EQ(wire_.bytes().size(), count);
  }
  // A host that takes the line back for 100 us after every byte, as some hosts do.
  void run_inhibiting_after_each_byte(sim::Cycle cycles) {
    std::size_t seen = wire_.bytes().size();
    for (const sim::Cycle end = now() + cycles; now() < end;) {
      run(us(5));
      if (wire_.bytes().size() == seen) continue;
      seen = wire_.bytes().size();
      run(us(50));  // past the stop bit's rising edge
      hold_clock(true);
      run(us(100));
      hold_clock(false);
    }
  }
  Bytes keyboard_bytes() const { return wire_.values(false); }

  // Sends one byte as a host does: inhibit, request to send, a bit at each falling edge of
  // the keyboard's clock, the data line released for the stop bit and the acknowledge.
  void send(std::uint8_t b) {
    const bool parity = std::popcount(b) % 2 == 0;
    const unsigned bits = b | parity << 8 | 1u << 9;
    hold_clock(true);
    run(us(110));
    drive_data(false);
    hold_clock(false);
    for (int i = 0; i < 10; ++i) {
      wait_for_clock(false);
      drive_data(bits >> i & 1);
      wait_for_clock(true);
    }
    wait_for_clock(false);  // the acknowledge
    EXPECT_FALSE(board_.port_b.level(sim::pin::kPs2Data));
    wait_for_clock(true);
  }
  void drive_data(bool high) {
    board_.port_b.drive(host_, sim::pin::kPs2Data, high ? sim::Port::Drive::Released : sim::Port::Drive::Low);
  }
  void wait_for_clock(bool level) {
    for (sim::Cycle end = now() + ms(20); board_.port_b.level(sim::pin::kPs2Clock) != level;) {
      ASSERT_LT(now(), end) << "no clock from the keyboard";
      run(us(2));
    }
  }

  sim::Board board_;
  sim::Ps2Keyboard &keyboard_ = board_.keyboard;
  int host_;
  ps2test::Ps2WireDecoder wire_;
};

TEST_F(KeyboardModel, PowerUpEndsWithTheSelfTestResultAfterHalfASecond) {
  run(ms(600));
  ASSERT_EQ(keyboard_bytes(), Bytes{0xAA});
  EXPECT_TRUE(wire_.bytes()[0].ok);
  EXPECT_GT(wire_.bytes()[0].at, ms(500));
  EXPECT_LT(wire_.bytes()[0].at, ms(501));
  EXPECT_EQ(keyboard_.leds(), 0);
}

TEST_F(KeyboardModel, AnInhibitInsideAFrameSendsTheWholeChunkAgain) {
  run(ms(600));
  keyboard_.press(Ps2Key::A);
  run(ms(5));
  keyboard_.release(Ps2Key::A);  // F0 1C
  run_until_bytes(3);
  run(us(300));  // a few clocks into 1C
  hold_clock(true);
  run(us(200));
  hold_clock(false);
  run(ms(5));
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xAA, 0x1C, 0xF0, 0xF0, 0x1C}));
}

TEST_F(KeyboardModel, AnInhibitBetweenFramesOnlyDelaysWhatWaits) {
  run(ms(600));
  hold_clock(true);
  keyboard_.press(Ps2Key::B);
  keyboard_.release(Ps2Key::B);
  run(ms(20));
  EXPECT_EQ(keyboard_bytes(), Bytes{0xAA});
  hold_clock(false);
  run(ms(5));
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xAA, 0x32, 0xF0, 0x32}));
}

TEST_F(KeyboardModel, CommandsGetTheirReplies) {
  run(ms(600));
  struct Case {
    Bytes command, replies;
  };
  const std::vector<Case> cases = {
      {{0xEE}, {0xEE}},                    // Echo, without acknowledge
      {{0xF2}, {0xFA, 0xAB, 0x83}},        // Read ID
      {{0xED, 0x05}, {0xFA, 0xFA}},        // LEDs: Scroll and Caps Lock
      {{0xF0, 0x00}, {0xFA, 0xFA, 0x02}},  // which scan code set: 2
      {{0xEF}, {0xFE}},                    // not a command
      {{0xFE}, {0x02}},                    // Resend: the last byte other than its own FE
  };
  for (const Case &c : cases) {
    const std::size_t before = keyboard_bytes().size();
    for (std::uint8_t b : c.command) {
      send(b);
      run(ms(5));
    }
    const Bytes all = keyboard_bytes();
    EXPECT_EQ(Bytes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.replies)
        << "command " << static_cast<int>(c.command[0]);
  }
  EXPECT_EQ(keyboard_.leds(), 0x05);
  EXPECT_EQ(keyboard_.host_bytes(), (Bytes{0xEE, 0xF2, 0xED, 0x05, 0xF0, 0x00, 0xEF, 0xFE}));
  EXPECT_THROW(
      {
        send(0xFB);
        run(ms(1));
      },
      sim::SimError)
      << "set-3 key types are not modelled";
}

TEST_F(KeyboardModel, TheTypematicRateFollowsItsCommand) {
  run(ms(600));
  send(0xF3);
  run(ms(3));
  send(0x00);  // 250 ms, then 30 per second
  run(ms(3));
  ASSERT_EQ(keyboard_bytes(), (Bytes{0xAA, 0xFA, 0xFA}));
  keyboard_.press(Ps2Key::A);
  run(ms(500));
  keyboard_.release(Ps2Key::A);
  run(ms(5));
  const Bytes all = keyboard_bytes();
  // At 0 and 250 ms, then every 33.4 ms up to 500 ms: 2 + 7 makes, then the break.
  Bytes want = {0xAA, 0xFA, 0xFA};
  want.insert(want.end(), 9, 0x1C);
  want.insert(want.end(), {0xF0, 0x1C});
  EXPECT_EQ(all, want);
}

bool contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// The message of the SimError that `action` throws, or "" if it throws none.
template <typename Action>
std::string sim_error_of(Action action) {
  try {
    action();
  } catch (const sim::SimError &e) {
    return e.what();
  }
  return "";
}

// Strict mode names what a host did wrong; a host that keeps to the protocol (the others
// above) runs through.
TEST_F(KeyboardModel, StrictModeStopsAHostThatBreaksTheProtocol) {
  run(ms(600));
  ASSERT_TRUE(keyboard_.params().strict);
  // An inhibit of 60 us before the request to send.
  hold_clock(true);
  run(us(60));
  drive_data(false);
  EXPECT_PRED2(contains, sim_error_of([&] { hold_clock(false); }), "60.0");
  drive_data(true);
  run(ms(1));
  // The clock released first, data pulled low after it.
  hold_clock(true);
  run(us(150));
  hold_clock(false);
  run(us(10));
  EXPECT_PRED2(contains, sim_error_of([&] { drive_data(false); }), "with the clock released");
  drive_data(true);
  run(ms(1));
  // A short pull on the clock in the middle of a frame: neither a clock nor an inhibit.
  keyboard_.press(Ps2Key::A);
  run(us(300));
  hold_clock(true);
  run(us(20));
  EXPECT_PRED2(contains, sim_error_of([&] { hold_clock(false); }), "only 2");
  run(ms(5));
  // The clock taken during the stop bit: the keyboard will not give that frame up.
  keyboard_.release(Ps2Key::A);
  for (sim::Cycle end = now() + ms(5); now() < end && board_.port_b.level(sim::pin::kPs2Data);) run(us(1));
  run(us(20 + 9 * 80 + 40 + 10));  // from the start bit: the rising edge of the parity bit's clock is past
  hold_clock(true);
  EXPECT_PRED2(contains, sim_error_of([&] { run(us(100)); }), "past the point");
  keyboard_.params().strict = false;  // the run would have ended with the first error
  hold_clock(false);
}

TEST(KeyboardModelParams, TimingOutsideTheProtocolIsRefused) {
  sim::BoardConfig config;
  config.keyboard.clock_period = us(120);
  EXPECT_PRED2(contains, sim_error_of([&] { sim::Board board(config); }), "outside 60-100 us");
  config.keyboard.clock_period = us(60);
  config.keyboard.rts_poll = ms(20);
  EXPECT_PRED2(contains, sim_error_of([&] { sim::Board board(config); }), "every 10 ms");
}

// sigrok's PS/2 decoder reads keyboard frames only, and prints a byte only at a further
// falling clock edge: a host that inhibits after every byte gives it one.
TEST_F(KeyboardModel, SigrokReadsTheSameFramesAsTheProtocol) {
  ASSERT_EQ(std::system("command -v sigrok-cli >/dev/null 2>&1"), 0)
      << "sigrok-cli is not installed (scripts/setup.sh test installs it)";
  // A name of its own: other runs of the suite may share the directory.
  const std::string path = ::testing::TempDir() + "keyboard_model_sigrok-" + std::to_string(getpid()) + ".vcd";
  {
    sim::VcdWriter vcd(path, 1000);  // 1 us: sigrok samples at the unit's rate
    vcd.trace_pin(board_.port_b, sim::pin::kPs2Clock, "ps2_clk");
    vcd.trace_pin(board_.port_b, sim::pin::kPs2Data, "ps2_data");
    run_inhibiting_after_each_byte(ms(600));
    sim::Ps2Typist(keyboard_).type("a\"").stroke({Ps2Key::Pause}).stroke({Ps2Key::Left});
    run_inhibiting_after_each_byte(ms(200));
  }
  const Bytes want = {0xAA, 0x1C, 0xF0, 0x1C, 0x12, 0x1E, 0xF0, 0x1E, 0xF0, 0x12, 0xE1, 0x14,
                      0x77, 0xE1, 0xF0, 0x14, 0xF0, 0x77, 0xE0, 0x6B, 0xE0, 0xF0, 0x6B};
  EXPECT_EQ(keyboard_bytes(), want);

  const std::string cmd = "sigrok-cli -I vcd -i " + path + " -P ps2:clk=ps2_clk:data=ps2_data -A ps2=word 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  Bytes decoded;
  char line[256];
  while (std::fgets(line, sizeof line, p)) {
    unsigned v;
    if (std::sscanf(line, "ps2-1: Data: %x", &v) == 1) decoded.push_back(static_cast<std::uint8_t>(v));
  }
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(decoded, want);
  std::remove(path.c_str());
}

}  // namespace
