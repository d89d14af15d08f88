// The wire apart from the model that drives it: a VCD trace of the firmware's keyboard
// bring-up and a few key presses, read back from the file and decoded from the protocol.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/devices/vcd_writer.h"
#include "tests/keyboard/keyboard_rig.h"

namespace {

using ps2test::WireByte;

struct LineChange {
  std::uint64_t ns;
  bool clock, data;  // both levels after the change
};

// The ps2_clk and ps2_data signals of a VCD file with a 1 ns time unit.
std::vector<LineChange> read_trace(const std::string &path) {
  std::ifstream in(path);
  std::map<std::string, std::string> ids;  // identifier code -> signal name
  std::string word, timescale;
  while (in >> word && word != "$enddefinitions") {
    if (word == "$timescale") {
      std::string w;
      while (in >> w && w != "$end") timescale += w;
    } else if (word == "$var") {
      std::string type, width, id, name;
      in >> type >> width >> id >> name;
      ids[id] = name;
    }
  }
  EXPECT_EQ(timescale, "1ns");
  std::vector<LineChange> changes;
  bool clock = false, data = false;
  std::uint64_t ns = 0;
  while (in >> word) {
    if (word[0] == '#') {
      ns = std::stoull(word.substr(1));
    } else if (word[0] == '0' || word[0] == '1') {
      const std::string &name = ids.at(word.substr(1));
      (name == "ps2_clk" ? clock : data) = word[0] == '1';
      changes.push_back({ns, clock, data});
    }
  }
  return changes;
}

sim::Cycle cycles_of_ns(std::uint64_t ns) { return ns * 63 / 1100; }

TEST(WireTrace, TheBringUpAndTheKeysReadBackFromTheTrace) {
  // A name of its own: other runs of the suite may share the directory.
  const std::string path = ::testing::TempDir() + "keyboard_wire_trace-" + std::to_string(getpid()) + ".vcd";
  std::vector<WireByte> live;
  {
    ps2test::KeyboardRig rig;
    sim::VcdWriter vcd(path);
    vcd.trace_pin(rig.board().port_b, sim::pin::kPs2Clock, "ps2_clk");
    vcd.trace_pin(rig.board().port_b, sim::pin::kPs2Data, "ps2_data");
    ASSERT_EQ(rig.boot(), 0);
    rig.typist().type("a1");
    ASSERT_TRUE(rig.settle());
    live = rig.wire().bytes();
  }
  const std::vector<LineChange> changes = read_trace(path);
  ps2test::Ps2WireDecoder decoder;
  for (const LineChange &c : changes) decoder.levels(cycles_of_ns(c.ns), c.clock, c.data);

  // Reset, its acknowledge and self-test result; the LED command and its two
  // acknowledges; the make and break codes of A and 1.
  EXPECT_EQ(ps2test::describe(decoder.bytes()), "hFF kFA kAA hED kFA h02 kFA k1C kF0 k1C k16 kF0 k16 ");
  EXPECT_EQ(ps2test::describe(decoder.bytes()), ps2test::describe(live)) << "the trace shows what the lines did";

  // The keyboard's clock: pulses 30 to 50 us low, a period of 60 to 100 us within a frame.
  // Longer low times are the host's inhibits.
  std::vector<std::uint64_t> pulses;  // falling edges of the keyboard's clock pulses
  std::uint64_t fell = 0;
  bool clock = true;
  for (const LineChange &c : changes) {
    if (c.clock == clock) continue;
    clock = c.clock;
    if (!clock) {
      fell = c.ns;
    } else if (fell && c.ns - fell < 100'000) {
      EXPECT_GE(c.ns - fell, 30'000u);
      EXPECT_LE(c.ns - fell, 50'000u);
      if (!pulses.empty() && fell - pulses.back() < 150'000) {
        EXPECT_GE(fell - pulses.back(), 60'000u);
        EXPECT_LE(fell - pulses.back(), 100'000u);
      }
      pulses.push_back(fell);
    }
  }
  EXPECT_EQ(pulses.size(), 13u * 11) << "eleven clocks a frame, a host byte's acknowledge included";
  std::remove(path.c_str());

  // Each request to send: the clock held low at least 100 us, the data line pulled low
  // while it is held, then the clock released. (A low longer than the keyboard's longest
  // clock pulse, 50 us, is the host's.)
  std::vector<std::uint64_t> inhibits;  // how long the clock was held before each request
  std::uint64_t held_since = 0;
  bool data_fell_while_held = false;
  clock = true;
  bool data = true;
  for (const LineChange &c : changes) {
    if (c.clock != clock) {
      if (!c.clock) held_since = c.ns, data_fell_while_held = false;
      else if (data_fell_while_held && !c.data && c.ns - held_since > 55'000) inhibits.push_back(c.ns - held_since);
    } else if (c.data != data && !c.data && !c.clock) {
      data_fell_while_held = true;
    }
    clock = c.clock;
    data = c.data;
  }
  ASSERT_EQ(inhibits.size(), 3u) << "Reset, ED and the LED byte";
  for (std::uint64_t ns : inhibits) EXPECT_GE(ns, 100'000u);
}

}  // namespace
