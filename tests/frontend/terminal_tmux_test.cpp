// The terminal front end as a newcomer meets it, under tmux: the start-up screen and then the
// editor on a fresh card, a line with JIS punctuation typed, part of it marked with
// Shift+Left, cut and pasted, saved with F2 under a name, and Ctrl+Q; then the file is on the
// card image and the terminal is as it was. Also: a signal or a crash leaves the terminal as
// it was too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "sim/frontend/utf8.h"
#include "tvwriter_process.h"

namespace {

using namespace tvw_test;
using namespace std::chrono_literals;

constexpr auto kPatience = 90s;  // the machine runs in real time; sanitizers make the host slower

class Tmux {
 public:
  // Starts `command` in a detached session of its own server (its socket in `dir`), 80 x 30.
  Tmux(const ScratchDir &dir, const std::string &command) : prefix_("tmux -S " + quoted(dir.file("tmux.socket")) + " ") {
    int status = -1;
    shell(prefix_ + "-f /dev/null new-session -d -x 80 -y 30 -c " + quoted(dir.path().string()) + " " + quoted(command), &status);
    started_ = status == 0;
  }
  ~Tmux() { shell(prefix_ + "kill-server 2>/dev/null"); }
  bool started() const { return started_; }

  std::string pane() const { return shell(prefix_ + "capture-pane -p"); }
  std::string flag(const std::string &name) const { return shell(prefix_ + "display-message -p '#{" + name + "}'"); }
  void keys(const std::string &keys) const { shell(prefix_ + "send-keys " + keys); }
  void text(const std::string &text) const { shell(prefix_ + "send-keys -l " + quoted(text)); }

  // The machine's 30 x 27 screen read back from the pane: each cell is two columns.
  std::vector<std::string> screen() const {
    std::vector<std::string> rows;
    std::string p = pane();
    std::size_t start = 0;
    for (std::size_t nl; (nl = p.find('\n', start)) != std::string::npos && rows.size() < 27; start = nl + 1) {
      std::string_view line(p.data() + start, nl - start), rest = line;
      std::string cells;
      for (int column = 0; !rest.empty();) {
        const auto d = sim::frontend::decode_utf8(rest);
        if (!d) break;
        if (column % 2 == 0) cells += rest.substr(0, d->length);
        column += d->code_point >= 0x4E00 && d->code_point <= 0x9FFF ? 2 : 1;
        rest.remove_prefix(d->length);
      }
      cells.erase(cells.find_last_not_of(' ') + 1);
      rows.push_back(cells);
    }
    rows.resize(27);
    return rows;
  }

  // Waits until `done` holds for the screen; whether it did in time.
  template <class Pred>
  bool wait_for(Pred done) const {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
      if (done(screen())) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool wait_for_pane(const std::string &text) const {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
      if (pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  std::string prefix_;
  bool started_ = false;
};

// The shell in the pane: the terminal's settings before and after, tvwriter's process id and
// exit status.
std::string session_command(const std::string &tvwriter_arguments) {
  return "stty -g > before.txt; sh -c 'echo $$ > pid.txt; exec " TVW_BINARY_DIR "/tvwriter " + tvwriter_arguments +
         "'; echo $? > status.txt; stty -g > after.txt; echo SHELL-AGAIN; exec sleep 300";
}

void expect_terminal_restored(const Tmux &tmux, const ScratchDir &dir) {
  EXPECT_EQ(read_file(dir.file("before.txt")), read_file(dir.file("after.txt")));
  EXPECT_EQ(tmux.flag("alternate_on"), "0\n");
  EXPECT_EQ(tmux.flag("cursor_flag"), "1\n");
  EXPECT_EQ(tmux.flag("wrap_flag"), "1\n");
  EXPECT_EQ(tmux.pane().find("F 1 : L O A D"), std::string::npos);  // the machine's picture has gone
}

constexpr const char *kStatusLine = "F1:LOAD F2:SAVE      F4:NEW";

TEST(TerminalFrontEnd, ANewcomerTypesMarksCutsPastesSavesAndQuits) {
  ScratchDir dir;
  Tmux tmux(dir, session_command(""));
  ASSERT_TRUE(tmux.started());

  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0] == "Init PS/2...OK" && s[1] == "Init File System...OK"; }))
      << tmux.pane();
  EXPECT_NE(tmux.pane().find("Ctrl+Q quit   Ctrl+P screenshot"), std::string::npos) << tmux.pane();
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[26] == kStatusLine && s[1].empty(); })) << tmux.pane();

  const std::string line = "Hi, JIS: @[]^~;+*|\"";  // Shift with 2, ;, :, the yen key and ^
  tmux.text(line);
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0].starts_with("Hi, JIS: @[]^~;+*¦\""); })) << tmux.pane();
  tmux.keys("S-Left S-Left S-Left C-x");
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0].starts_with("Hi, JIS: @[]^~;+") && s[0].find('*') == std::string::npos; }))
      << tmux.pane();
  tmux.keys("Home C-v");
  const std::string edited = "*¦\"Hi, JIS: @[]^~;+";
  ASSERT_TRUE(tmux.wait_for([&](const auto &s) { return s[0].starts_with(edited); })) << tmux.pane();

  tmux.keys("F2");
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0] == "Save To SD Card" && s[1] == "File Name + [Enter] / [ESC]"; }))
      << tmux.pane();
  tmux.text("NOTE.TXT");
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[3] == "Writing..." && s[4].starts_with("OK"); })) << tmux.pane();
  ASSERT_TRUE(tmux.wait_for([&](const auto &s) { return s[0].starts_with(edited) && s[26] == kStatusLine; }))
      << tmux.pane();

  tmux.keys("C-q");
  ASSERT_TRUE(tmux.wait_for_pane("SHELL-AGAIN")) << tmux.pane();
  EXPECT_EQ(read_file(dir.file("status.txt")), "0\n");
  expect_terminal_restored(tmux, dir);
  EXPECT_EQ(shell("mtype -i " + quoted(dir.file("tvwriter-card.img")) + "@@1M ::NOTE.TXT"), "*|\"Hi, JIS: @[]^~;+");
}

TEST(TerminalFrontEnd, ASignalOrACrashLeavesTheTerminalAsItWas) {
  const struct {
    int signal;
    const char *status;
  } cases[] = {{SIGTERM, "143\n"}, {SIGHUP, "129\n"}, {SIGSEGV, "139\n"}, {SIGABRT, "134\n"}};
  for (const auto &c : cases) {
    ScratchDir dir;
    Tmux tmux(dir, session_command("--no-card"));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for([](const auto &s) { return s[0].starts_with("Init PS/2..."); })) << tmux.pane();
    kill(std::stoi(read_file(dir.file("pid.txt"))), c.signal);
    ASSERT_TRUE(tmux.wait_for_pane("SHELL-AGAIN")) << c.signal << "\n" << tmux.pane();
    EXPECT_EQ(read_file(dir.file("status.txt")), c.status) << c.signal;
    expect_terminal_restored(tmux, dir);
  }
}

}  // namespace
