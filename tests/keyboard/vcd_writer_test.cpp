// The VCD writer on its own: declarations, initial values, times in the chosen unit, and
// buses of several bits as other board signals use them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <cstdio>
#include <string>

#include "sim/devices/vcd_writer.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(VcdWriter, WritesWiresAndBusesInTheChosenUnit) {
  // A name of its own: other runs of the suite may share the directory.
  const std::string path = ::testing::TempDir() + "vcd_writer_test-" + std::to_string(getpid()) + ".vcd";
  {
    sim::VcdWriter vcd(path, 10);
    const int cs = vcd.add_signal("sd_cs", 1, 1);
    const int dac = vcd.add_signal("dac", 5, 0x1F);
    vcd.change(cs, 0, 1);                     // no change: nothing written
    vcd.change(cs, 63, 0);                    // 63 cycles = 1100 ns = 110 units
    vcd.change(dac, 63, 0x25);                // masked to 5 bits: 00101
    vcd.change(dac, 126, 0x12);
    EXPECT_THROW(vcd.add_signal("late", 1, 0), sim::SimError);
    EXPECT_THROW(vcd.change(cs, 62, 1), sim::SimError) << "time does not run back";
  }
  EXPECT_EQ(read_file(path),
            "$version tvwriter board simulator $end\n"
            "$timescale 10 ns $end\n"
            "$scope module board $end\n"
            "$var wire 1 ! sd_cs $end\n"
            "$var wire 5 \" dac $end\n"
            "$upscope $end\n$enddefinitions $end\n"
            "#0\n$dumpvars\n1!\nb11111 \"\n$end\n"
            "#110\n0!\nb101 \"\n"
            "#220\nb10010 \"\n");
  std::remove(path.c_str());
}

}  // namespace
