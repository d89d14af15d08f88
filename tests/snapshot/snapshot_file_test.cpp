// Snapshot files through tvwriter itself, on both builds: a headless run saved at a frame and
// loaded by another process goes on to the same screen, signal and card as a run straight
// there, with the same key script; a snapshot of another build, another processor or another
// card is refused and says why; a script given to a run from a snapshot taken without one is
// timed from power-on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/tvwriter_process.h"

namespace {

using tvw_test::read_file;
using tvw_test::run_tvwriter;
using tvw_test::ScratchDir;

// Types, saves a file (the card written before the snapshot), then types and saves again
// after it. The native build is saved where its editor waits for a frame: frame 287 is
// between the two, out of the dialogs.
const std::string kScript = "'<wait 150>hello<F2><wait 10>a.txt<Enter><wait 100>more<F2><Enter>'";
constexpr int kSnapshotFrame = 287, kEndFrame = 400;

struct Build {
  const char *name;
  std::string option;
};
const Build kBuilds[] = {{"Native", ""}, {"Chip", "--chip " TVW_BINARY_DIR "/chip/tvwriter.elf "}};

class SnapshotFile : public testing::TestWithParam<Build> {
 protected:
  // A card of its own in a directory of its own.
  struct Run {
    ScratchDir dir;
    Run() { EXPECT_EQ(tvw_test::shell("mkfs.fat --invariant -C " + dir.file("card.img") + " 4096 >/dev/null 2>&1; echo $?"), "0\n"); }
    tvw_test::RunResult go(const std::string &args) const {
      return run_tvwriter(dir, "--headless " + GetParam().option + "--card card.img " + args);
    }
    std::string file(const std::string &name) const { return read_file(dir.file(name)); }
  };
  static std::string frames(int n) { return " --frames " + std::to_string(n); }
};

TEST_P(SnapshotFile, ALoadedRunGoesOnWithTheScriptAsARunStraightThere) {
  Run straight, split;
  ASSERT_EQ(straight.go("--type " + kScript + frames(kEndFrame) + " --screen s.txt --signal s.raw").status, 0);
  const auto saved = split.go("--type " + kScript + frames(kSnapshotFrame) + " --save-state m.snap");
  ASSERT_EQ(saved.status, 0) << saved.output;
  const std::string card_at_snapshot = split.file("card.img");
  const auto loaded = split.go("--type " + kScript + frames(kEndFrame) + " --load-state m.snap --screen s.txt --signal s.raw");
  ASSERT_EQ(loaded.status, 0) << loaded.output;
  EXPECT_EQ(loaded.output, "");
  EXPECT_EQ(split.file("s.txt"), straight.file("s.txt"));
  EXPECT_EQ(split.file("s.txt").substr(0, 10), "hellomore\n");
  EXPECT_TRUE(split.file("s.raw") == straight.file("s.raw")) << "the signals differ";
  EXPECT_TRUE(split.file("card.img") == straight.file("card.img")) << "the cards differ";
  EXPECT_FALSE(split.file("card.img") == card_at_snapshot) << "the script wrote nothing after the snapshot";
}

TEST_P(SnapshotFile, SavingAtAFrameGivesTheSnapshotOfARunThatEndsThere) {
  Run at_end, at_frame;
  ASSERT_EQ(at_end.go("--type '<wait 150>abc'" + frames(200) + " --save-state m.snap").status, 0);
  const auto r = at_frame.go("--type '<wait 150>abc'" + frames(260) + " --save-state-at 200 --save-state m.snap");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(at_end.file("m.snap") == at_frame.file("m.snap"));
}

TEST_P(SnapshotFile, AScriptGivenToARunFromAScriptlessSnapshotIsTimedFromPowerOn) {
  Run run;
  ASSERT_EQ(run.go(frames(200) + " --save-state booted.snap").status, 0);
  const auto r = run.go("--type '<wait 150>ab<wait 60>cd'" + frames(300) + " --load-state booted.snap --screen s.txt");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("warning: 2 strokes and keys of the script come before frame 200"), std::string::npos) << r.output;
  EXPECT_EQ(run.file("s.txt").substr(0, 3), "cd\n");
}

TEST_P(SnapshotFile, ASnapshotOfAnotherCardBuildOrScriptIsRefusedAndSaysWhy) {
  Run run;
  ASSERT_EQ(run.go("--type '<wait 150>x'" + frames(200) + " --save-state m.snap").status, 0);
  std::string bytes = run.file("m.snap");
  const auto build_at = bytes.find("tvwriter build ");
  ASSERT_NE(build_at, std::string::npos);
  std::string other_build = bytes;
  other_build[build_at + 15] = other_build[build_at + 15] == '0' ? '1' : '0';
  tvw_test::write_file(run.dir.file("other_build.snap"), other_build);
  tvw_test::write_file(run.dir.file("short.snap"), bytes.substr(0, bytes.size() - 40));
  const std::string other_processor = GetParam().option.empty() ? "--chip " TVW_BINARY_DIR "/chip/tvwriter.elf " : "";
  struct Case {
    const char *name;
    std::string args;
    const char *says;
  };
  const Case cases[] = {
      {"another build", "--load-state other_build.snap", "was made by another build of tvwriter"},
      {"a short file", "--load-state short.snap", "ends early"},
      {"another script", "--type '<wait 150>y' --load-state m.snap", "was taken in a run of another key script"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run.go(c.args + frames(300));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  const auto processor = run_tvwriter(run.dir, "--headless " + other_processor + "--card card.img --load-state m.snap");
  EXPECT_NE(processor.output.find("was taken of a machine running"), std::string::npos) << processor.output;
  const auto no_card = run_tvwriter(run.dir, "--headless " + GetParam().option + "--no-card --load-state m.snap");
  EXPECT_NE(no_card.output.find("was taken with the card card.img, and this run has none"), std::string::npos)
      << no_card.output;
  ASSERT_EQ(tvw_test::shell("mcopy -i " + run.dir.file("card.img") + " " + run.dir.file("m.snap") + " ::B.BIN; echo $?"), "0\n");
  const auto card = run.go("--load-state m.snap" + frames(300));
  EXPECT_NE(card.output.find("and the card card.img differs (SHA-256"), std::string::npos) << card.output;
}

INSTANTIATE_TEST_SUITE_P(Builds, SnapshotFile, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build> &info) { return std::string(info.param.name); });

TEST(NativeSnapshot, IsRefusedWhereTheFirmwareIsNotInItsCommandLoop) {
  ScratchDir dir;
  const auto r = run_tvwriter(dir, "--headless --no-card --frames 60 --save-state m.snap");
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.output.find("the native firmware is not waiting in the editor's command loop"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir.file("m.snap")));
}

}  // namespace
