// The host's video handlers keep each line's samples as their changes and hand the stores
// before the next event to the converter as one run; a long run of the booted editor with
// that (the default) is the same machine as one in which every sample is rendered from the
// line functions and stored at its own cycle: the same signal frame by frame, the same
// interrupts at the same cycles, the same screen and the same card. A process powers on one
// machine, so each run is a child process of its own that writes what it saw to a file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/booted_editor.h"

namespace {

using namespace testsupport;

// FNV-1a over 32-bit words: a fingerprint of every frame, in order.
struct Fingerprint {
  std::uint64_t h = 14695981039346656037ull;
  void add(std::uint64_t word) {
    for (int i = 0; i < 8; i++) h = (h ^ ((word >> (8 * i)) & 0xFF)) * 1099511628211ull;
  }
};

std::string read_whole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The run both builds of the handlers make: typing past the bottom of the screen (the view
// scrolls), a marked area, a save, and a few seconds of the editor blinking its cursor.
std::string run_editor(bool fast_paths) {
  sim::BoardConfig config;
  config.video_fast_paths = fast_paths;
  BootedEditor ed({}, config);
  Fingerprint signal;
  std::uint64_t frames = 0;
  ed.machine().board().video_out.add_frame_handler([&](const sim::CompositeFrame &f) {
    ++frames;
    signal.add(f.start);
    signal.add(f.first_level);
    for (const std::uint32_t c : f.changes) signal.add(c);
  });
  ed.boot();
  for (int line = 0; line < 30; line++) ed.type("line " + std::to_string(line) + " of the text\n");
  ed.press({key(Ps2Key::Up), key(Ps2Key::Up), key(Ps2Key::Up), key(Ps2Key::Home)});
  ed.repeat(shift(Ps2Key::Down), 2);
  ed.press({key(Ps2Key::F2)});
  EXPECT_TRUE(ed.wait_for("File Name + [Enter] / [ESC]")) << ed.screen();
  ed.type("long.txt\n");
  EXPECT_TRUE(ed.wait_for("OK")) << ed.screen();
  EXPECT_TRUE(ed.wait_for_editor(90)) << ed.screen();
  ed.frames(300);
  std::ostringstream seen;
  seen << "frames " << frames << " signal " << signal.h << " cycle " << ed.machine().now() << " interrupts "
       << ed.machine().board().cpu.interrupts_taken() << "\nscreen\n"
       << ed.screen() << "\nfile\n"
       << ed.card().get("LONG.TXT") << "\ncard\n"
       << read_whole(ed.card().path().string());
  return seen.str();
}

// Runs `run_editor(fast_paths)` in a child process; what it saw, or why it failed.
std::string in_child(bool fast_paths, const std::string &out) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string seen = run_editor(fast_paths);
    std::ofstream(out, std::ios::binary) << seen;
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return "no child process";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed, status " + std::to_string(status);
  return read_whole(out);
}

TEST(FastPaths, ALongRunOfTheEditorIsTheSameMachineAsWithEverySampleStoredAtItsCycle) {
  const std::string dir = ::testing::TempDir() + "fast_paths_" + std::to_string(getpid());
  const std::string fast = in_child(true, dir + "_on.txt");
  const std::string reference = in_child(false, dir + "_off.txt");
  std::remove((dir + "_on.txt").c_str());
  std::remove((dir + "_off.txt").c_str());
  ASSERT_TRUE(fast.starts_with("frames ")) << fast;
  ASSERT_NE(fast.find("line 29 of the text"), std::string::npos) << fast.substr(0, 2000);
  // In parts, so that a difference shows where it is: the signal and the interrupts, the
  // screen and the file, the card's every byte.
  const auto part = [](const std::string &seen, const char *from, const char *to) {
    const std::size_t begin = seen.find(from), end = seen.find(to);
    return begin == std::string::npos || end == std::string::npos ? seen : seen.substr(begin, end - begin);
  };
  EXPECT_EQ(part(fast, "frames", "\nscreen\n"), part(reference, "frames", "\nscreen\n"));
  EXPECT_EQ(part(fast, "\nscreen\n", "\ncard\n"), part(reference, "\nscreen\n", "\ncard\n"));
  EXPECT_TRUE(fast == reference) << "the card images differ";
}

}  // namespace
