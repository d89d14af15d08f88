// Source-level debugging of the chip image with Debian's gdb-multiarch, in batch mode against
// the tvwriter program as a person starts it: every stop has its file and line, `step` goes
// into a called function, `bt` goes from a handler through the interrupt to the foreground
// and on to main, and the end of the run reaches gdb as the program's exit.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "tests/debug/gdb_session.h"

namespace {

using sim::debug::debug_session;
using sim::debug::Session;

// The number of the line of `file` (under the source tree) that holds `text`, 0 if none.
unsigned line_of(const std::string &file, const std::string &text) {
  std::ifstream in(std::string(TVW_SOURCE_DIR "/") + file);
  unsigned n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.find(text) != std::string::npos) return n;
  }
  return 0;
}

std::vector<std::string> lines_of(const std::string &log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether `line` holds `parts` in this order; a first part "^..." must begin it.
bool holds(const std::string &line, const std::vector<std::string> &parts) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool anchored = i == 0 && parts[i].starts_with('^');
    const std::string part = anchored ? parts[i].substr(1) : parts[i];
    at = line.find(part, at);
    if (at == std::string::npos || (anchored && at != 0)) return false;
    at += part.size();
  }
  return true;
}

// The index of the first line from `from` that holds `parts`, or -1.
int line_holding(const std::vector<std::string> &lines, const std::vector<std::string> &parts, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (holds(lines[i], parts)) return i;
  return -1;
}

TEST(GdbSourceLevel, APersonsSessionHasFileAndLineAtEveryStop) {
  ASSERT_EQ(std::system("command -v gdb-multiarch > /dev/null"), 0) << "gdb-multiarch is missing: run scripts/setup.sh test";
  const unsigned call = line_of("editor/texteditor.cpp", "if (i == 0) cursor_right();");
  ASSERT_NE(call, 0u) << "the call of cursor_right in typechar has moved";
  const std::string commands =
      "break texteditor.cpp:" + std::to_string(call) + "\n"
      "continue\n"
      "step\n"          // into the callee
      "bt\n"
      "finish\n"        // back in the caller, at a line
      "info line\n"
      "list\n"
      "until\n"
      "delete\n"
      "watch drawcount\n"
      "continue\n"      // the video handler counts the frame
      "bt\n"
      "delete\n"
      "break T5Handler\n"
      "continue\n"
      "bt\n"
      "delete\n"
      "detach\n";
  const auto s = debug_session("--type '<wait 150>ab' --frames 320", commands);
  const std::string &log = s.log;
  const auto lines = lines_of(log);
  const std::string at_file = " at /";  // every frame and stop with its file (and line)
  const std::string call_line = ".cpp:" + std::to_string(call);
  // The stop before the call, and the step into it (not over it, nor to an address).
  EXPECT_GE(line_holding(lines, {"^Breakpoint 1, ", at_file, "editor/texteditor" + call_line}), 0) << log;
  EXPECT_GE(line_holding(lines, {"^cursor_right () at /", "editor/cursor.cpp:"}), 0) << log;
  // bt: the callee, its caller and main, each with its file and line.
  EXPECT_GE(line_holding(lines, {"^#0  cursor_right () at /", "editor/cursor.cpp:"}), 0) << log;
  EXPECT_GE(line_holding(lines, {"^#1  0x9d", " in ", at_file, "editor/texteditor.cpp:"}), 0) << log;
  EXPECT_GE(line_holding(lines, {"^#", "  0x9d", " in main () at /", "editor/main.cpp:"}), 0) << log;
  // finish returns to the call's line; info line, list and until know where they are.
  EXPECT_GE(line_holding(lines, {"^0x9d", " in typechar (", at_file, "editor/texteditor" + call_line}), 0) << log;
  EXPECT_GE(line_holding(lines, {"^Line ", " of \"/", "editor/texteditor.cpp\""}), 0) << log;
  EXPECT_GE(line_holding(lines, {"^" + std::to_string(call) + "\t", "if (i == 0) cursor_right();"}), 0) << log;
  for (const char *missing : {"No line number information", "not in symtab", "in ?? ()"})
    EXPECT_EQ(log.find(missing), std::string::npos) << missing << "\n" << log;
  // The watchpoint on a global fires where the frame is counted.
  const int watch = line_holding(lines, {"^Hardware watchpoint ", ": drawcount"});
  EXPECT_GE(line_holding(lines, {"^Old value = "}, watch), 0) << log;
  EXPECT_GE(line_holding(lines, {"^New value = "}, watch), 0) << log;
  // In the tick: the handler, the interrupt, then the foreground it interrupted and main,
  // and nothing past main.
  EXPECT_GE(line_holding(lines, {"^Breakpoint ", ", T5Handler () at /", "keyboard/ps2line.cpp:"}), 0) << log;
  int handler_bt = -1;
  for (int i = 0; (i = line_holding(lines, {"^#0  T5Handler () at /"}, i)) >= 0; ++i) handler_bt = i;
  ASSERT_GE(handler_bt, 0) << log;
  ASSERT_LT(handler_bt + 2, static_cast<int>(lines.size())) << log;
  EXPECT_EQ(lines[handler_bt + 1], "#1  <signal handler called>") << log;
  EXPECT_TRUE(holds(lines[handler_bt + 2], {"^#2  ", at_file})) << log;
  const int main_frame = line_holding(lines, {"^#", "  0x9d", " in main () at /", "editor/main.cpp:"}, handler_bt);
  ASSERT_GE(main_frame, 0) << log;
  ASSERT_LT(main_frame + 1, static_cast<int>(lines.size())) << log;
  EXPECT_EQ(lines[main_frame + 1], "[Inferior 1 (Remote target) detached]") << log;
  EXPECT_EQ(s.status, "0\n") << "the program runs to its end after the debugger detaches";
}

TEST(GdbSourceLevel, TheEndOfTheRunReachesGdbAsTheProgramsExit) {
  ASSERT_EQ(std::system("command -v gdb-multiarch > /dev/null"), 0) << "gdb-multiarch is missing: run scripts/setup.sh test";
  const auto s = debug_session("--no-card --frames 150", "continue\ninfo program\n");
  EXPECT_NE(s.log.find("[Inferior 1 (Remote target) exited normally]"), std::string::npos) << s.log;
  EXPECT_EQ(s.log.find("Remote connection closed"), std::string::npos) << s.log;
  EXPECT_EQ(s.status, "0\n");
}

}  // namespace
