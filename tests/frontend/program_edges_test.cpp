// The program's edges a user meets at the limits: an existing output it may not write is
// refused before the run (and left as it was), and --gdb takes every TCP port up to 65535.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "sim/frontend/options.h"
#include "tests/support/tvwriter_process.h"

namespace {

using sim::frontend::parse_options;
using tvw_test::run_tvwriter;
using tvw_test::ScratchDir;

TEST(ProgramEdges, AnExistingReadOnlyOutputIsRefusedBeforeTheRun) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write a read-only file: nothing to refuse";
  ScratchDir dir;
  for (const char *option : {"--screen", "--png", "--vcd"}) {
    SCOPED_TRACE(option);
    const std::string out = dir.file("out");
    tvw_test::write_file(out, "as it was");
    std::filesystem::permissions(out, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
    // A run far longer than a refusal takes: the refusal comes first.
    const auto r = run_tvwriter(dir, std::string("--headless --no-card --frames 5000000 ") + option + " out");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(std::string("cannot write ") + option + " file out"), std::string::npos) << r.output;
    EXPECT_EQ(tvw_test::read_file(out), "as it was");
    std::filesystem::remove(out);
  }
}

TEST(ProgramEdges, GdbTakesEveryPortUpToTheTop) {
  for (const char *port : {"1", "3333", "65535"})
    EXPECT_EQ(parse_options({"--chip", "--gdb", port}).gdb_port, static_cast<std::uint16_t>(std::stoul(port))) << port;
  EXPECT_THROW(parse_options({"--chip", "--gdb", "0"}), sim::frontend::UsageError);
  EXPECT_THROW(parse_options({"--chip", "--gdb", "65536"}), sim::frontend::UsageError);
}

}  // namespace
