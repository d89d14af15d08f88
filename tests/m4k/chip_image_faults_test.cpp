// Chip images the program refuses or stops, as a user meets them: an image without code at
// the reset vector is refused before the run (exit status 1), and one that runs into an
// exception loop without progress stops with the core's fault report (exit status 3).
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/tvwriter_process.h"

namespace {

using tvw_test::run_tvwriter;
using tvw_test::ScratchDir;

// An Intel HEX record with its checksum.
std::string record(unsigned type, unsigned offset, std::vector<unsigned> data) {
  std::vector<unsigned> r = {static_cast<unsigned>(data.size()), offset >> 8 & 0xFF, offset & 0xFF, type};
  r.insert(r.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (unsigned b : r) sum += b;
  r.push_back(-sum & 0xFF);
  std::string line = ":";
  char buf[3];
  for (unsigned b : r) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
  }
  return line + "\n";
}

TEST(ChipImageFaults, AnImageWithoutResetCodeIsRefusedBeforeTheRun) {
  ScratchDir dir;
  tvw_test::write_file(dir.file("no-reset.hex"),
                       record(4, 0, {0x1D, 0x00}) + record(0, 0x7000, {0, 0, 0, 0}) + record(1, 0, {}));
  const auto r = run_tvwriter(dir, "--headless --no-card --chip no-reset.hex --frames 5");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("no code at the reset vector 0xBFC00000"), std::string::npos) << r.output;
}

// The reset vector raises a syscall; the boot exception vector (0xBFC00380 while BEV is set)
// is erased, so each of its reserved-instruction exceptions enters it again.
TEST(ChipImageFaults, AnExceptionLoopWithoutProgressStopsTheRunWithAFault) {
  ScratchDir dir;
  tvw_test::write_file(dir.file("loop.hex"),
                       record(4, 0, {0x1F, 0xC0}) + record(0, 0, {0x0C, 0, 0, 0}) + record(1, 0, {}));
  const auto r = run_tvwriter(dir, "--headless --no-card --chip loop.hex --frames 5");
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("reserved instruction at 0xBFC00380"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("an exception loop that makes no progress"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("epc bfc00000"), std::string::npos) << "EPC: the syscall's\n" << r.output;
}

}  // namespace
