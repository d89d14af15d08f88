// The window front end under Xvfb: the window opens with the decoded picture, a character
// typed on the host keyboard appears in a screenshot of it, and Ctrl+Q closes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "picture_reading.h"
#include "tvwriter_process.h"

namespace {

using namespace tvw_test;
using namespace std::chrono_literals;

constexpr auto kPatience = 90s;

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

template <class Pred>
bool eventually(Pred done) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(WindowFrontEnd, ATypedCharacterAppearsInTheWindow) {
  for (const char *tool : {"Xvfb", "xdotool", "import"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  Child xvfb("exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >" + quoted(dir.file("display.txt")) +
             " 2>/dev/null");
  ASSERT_TRUE(eventually([&] { return read_file(dir.file("display.txt")).ends_with("\n"); }));
  std::string display = read_file(dir.file("display.txt"));
  display.pop_back();
  const std::string env = "DISPLAY=:" + display + " ";

  // Under the leak checker: the X, GL and D-Bus libraries that SDL loads keep memory to the end.
  Child tvwriter("cd " + quoted(dir.path().string()) + " && " + env +
                 "SDL_VIDEODRIVER=x11 ASAN_OPTIONS=detect_leaks=0 exec " TVW_BINARY_DIR "/tvwriter --window >window.log 2>&1");
  std::string window;
  ASSERT_TRUE(eventually([&] {
    window = shell(env + "timeout 20 xdotool search --name tvwriter 2>/dev/null | head -1");
    return !window.empty();
  })) << read_file(dir.file("window.log"));
  window.pop_back();

  const std::string shot = dir.file("shot.png");
  auto screenshot = [&] {
    shell(env + "timeout 20 import -window " + window + " " + quoted(shot) + " 2>/dev/null");
    return read_png(shot);
  };
  constexpr png_uint_32 kCell = 24;  // the window shows the picture at its size: 720 x 648
  // The editor is up: its status line is lit and the start-up messages have gone.
  ASSERT_TRUE(eventually([&] {
    const Png p = screenshot();
    return p.width == 720 && lit(p, 0, 26 * kCell, 27 * kCell, kCell) > 0 && lit(p, kCell, 0, 14 * kCell, 2 * kCell) == 0;
  })) << read_file(dir.file("window.log"));

  shell(env + "timeout 20 xdotool windowfocus " + window + " sleep 0.3 type --delay 100 xx");
  EXPECT_TRUE(eventually([&] {
    const Png p = screenshot();
    return lit(p, 0, 0, kCell, kCell) > 20 && lit(p, kCell, 0, kCell, kCell) > 20;
  })) << read_file(dir.file("window.log"));

  shell(env + "timeout 20 xdotool windowfocus " + window + " sleep 0.3 key ctrl+q");
  EXPECT_EQ(tvwriter.wait(30s), 0) << read_file(dir.file("window.log"));
}

}  // namespace
