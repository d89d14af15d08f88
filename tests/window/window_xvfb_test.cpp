// The window front end under Xvfb: the window opens with the decoded picture, a character
// typed on the host keyboard appears in a screenshot of it, and Ctrl+Q closes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/support/picture_reading.h"
#include "tests/support/tvwriter_process.h"

namespace {

using namespace tvw_test;
using namespace std::chrono_literals;

// A process of the test's own, stopped at the end unless it has ended.
class Child {
 public:
  explicit Child(const std::string &command) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once it has ended within `patience`.
  std::optional<int> wait(std::chrono::seconds patience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!status_ && std::chrono::steady_clock::now() < end) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      else std::this_thread::sleep_for(20ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

bool have(const char *tool) { return shell(std::string("command -v ") + tool + " >/dev/null && echo yes") == "yes\n"; }

constexpr png_uint_32 kCell = 24;  // the window shows the picture at its size: 720 x 648

class WindowFrontEnd : public testing::Test {
 protected:
  void SetUp() override {
    for (const char *tool : {"Xvfb", "xdotool", "import"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    // -noreset: by default the server resets when its last client leaves (each xdotool call
    // here), and a client that connects meanwhile is refused; a busy host makes that last.
    xvfb_.emplace("exec Xvfb -displayfd 1 -noreset -screen 0 1024x768x24 -nolisten tcp >" + quoted(dir_.file("display.txt")) +
                  " 2>/dev/null");
    ASSERT_TRUE(eventually([&] { return read_file(dir_.file("display.txt")).ends_with("\n"); }));
    std::string display = read_file(dir_.file("display.txt"));
    display.pop_back();
    env_ = "DISPLAY=:" + display + " ";
    // The server has named its display; wait until it also answers a client.
    ASSERT_TRUE(eventually([&] { return shell(env_ + "timeout 20 xdotool getdisplaygeometry 2>/dev/null") != ""; }));
  }

  // Starts tvwriter in a window and waits for its editor: the status line lit, the start-up
  // messages gone.
  void start(const std::string &options) {
    // Under the leak checker: the X, GL and D-Bus libraries that SDL loads keep memory to the end.
    tvwriter_.emplace("cd " + quoted(dir_.path().string()) + " && " + env_ +
                      "SDL_VIDEODRIVER=x11 ASAN_OPTIONS=detect_leaks=0 exec " TVW_BINARY_DIR "/tvwriter --window " +
                      options + " >window.log 2>&1");
    // The window is looked up again until its picture shows: SDL may replace the window it
    // opened first (a renderer that falls back), and the first one found is then gone.
    ASSERT_TRUE(eventually([&] {
      window_ = shell(env_ + "timeout 20 xdotool search --onlyvisible --name tvwriter 2>/dev/null | tail -1");
      if (window_.empty()) return false;
      window_.pop_back();
      const Png p = screenshot();
      return p.width == 720 && lit(p, 0, 26 * kCell, 27 * kCell, kCell) > 0 && lit(p, kCell, 0, 14 * kCell, 2 * kCell) == 0;
    })) << log();
  }

  Png screenshot() {
    shell(env_ + "timeout 20 import -window " + window_ + " " + quoted(dir_.file("shot.png")) + " 2>/dev/null");
    return read_png(dir_.file("shot.png"));
  }
  // xdotool as a person at the host keyboard (its keymap is the US one of Xvfb), once the
  // window has the focus.
  void xdotool(const std::string &action) {
    shell(env_ + "timeout 60 xdotool windowfocus --sync " + window_ + " " + action);
  }
  std::string log() { return read_file(dir_.file("window.log")); }
  // Glyph rows 4 to 6 of a cell: an @ reaches down there, a quotation mark does not.
  static int lit_low(const Png &p, int column) { return lit(p, column * kCell, 12, kCell, 9); }

  ScratchDir dir_;
  std::optional<Child> xvfb_, tvwriter_;
  std::string env_, window_;
};

TEST_F(WindowFrontEnd, KeysByPositionAppearInThePictureAndCtrlQQuits) {
  start("");
  xdotool("type --delay 100 'xx@'");  // the US @ is Shift with 2: on a JIS keyboard a quotation mark
  EXPECT_TRUE(eventually([&] {
    const Png p = screenshot();
    return lit(p, 0, 0, kCell, kCell) > 20 && lit(p, kCell, 0, kCell, kCell) > 20 && lit(p, 2 * kCell, 0, kCell, 9) > 0;
  })) << log();
  EXPECT_EQ(lit_low(screenshot(), 2), 0);
  xdotool("key ctrl+q");
  EXPECT_EQ(tvwriter_->wait(kPatience), 0) << log();
}

TEST_F(WindowFrontEnd, SymbolicKeysTypeWhatTheHostLayoutTypes) {
  start("--symbolic-keys");
  xdotool("type --delay 100 '@'");
  EXPECT_TRUE(eventually([&] { return lit_low(screenshot(), 0) > 0; })) << log();
}

// A window session with --record: real presses and releases, Shift held around a key,
// replayed headless to the same text.
TEST_F(WindowFrontEnd, ARecordedSessionReplaysHeadless) {
  start("--record keys.txt");
  xdotool("type --delay 100 'xx@'");
  ASSERT_TRUE(eventually([&] { return lit(screenshot(), 2 * kCell, 0, kCell, 9) > 0; })) << log();
  xdotool("key ctrl+q");
  ASSERT_EQ(tvwriter_->wait(kPatience), 0) << log();
  const std::string keys = read_file(dir_.file("keys.txt"));
  // Shift went down just before the 2, frames apart or not (a loaded machine runs the window
  // late): nothing but waits between them.
  std::size_t after_shift = keys.find("<press LeftShift>");
  ASSERT_NE(after_shift, std::string::npos) << keys;
  after_shift += std::string_view("<press LeftShift>").size();
  while (keys.compare(after_shift, 6, "<wait ") == 0) after_shift = keys.find('>', after_shift) + 1;
  EXPECT_EQ(keys.compare(after_shift, 9, "<press 2>"), 0) << keys;
  const std::string note = log();
  const std::size_t at = note.find("--frames ");
  ASSERT_NE(at, std::string::npos) << note;
  const std::filesystem::path replay = dir_.path() / "replay";
  std::filesystem::create_directory(replay);
  int status = -1;
  const std::string output = shell("cd " + quoted(replay.string()) + " && " TVW_BINARY_DIR "/tvwriter --headless --keys " +
                                       quoted(dir_.file("keys.txt")) + " --frames " + std::to_string(std::stoul(note.substr(at + 9))) +
                                       " --screen s.txt 2>&1",
                                   &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_TRUE(read_file((replay / "s.txt").string()).starts_with("xx\"")) << read_file((replay / "s.txt").string());
}

// Ctrl+E takes the card out and puts it back; the title says which, as it names the key.
TEST_F(WindowFrontEnd, CtrlETakesTheCardOutAndPutsItBack) {
  start("");
  const auto title = [&] { return shell(env_ + "timeout 20 xdotool getwindowname " + window_); };
  EXPECT_NE(title().find("Ctrl+E card"), std::string::npos) << title();
  xdotool("key ctrl+e");
  EXPECT_TRUE(eventually([&] { return title().find("card taken out") != std::string::npos; })) << title() << log();
  xdotool("key ctrl+e");
  EXPECT_TRUE(eventually([&] { return title().find("card put in: tvwriter-card.img") != std::string::npos; })) << title();
  xdotool("key ctrl+q");
  EXPECT_EQ(tvwriter_->wait(kPatience), 0) << log();
}

}  // namespace
