// Source-level debugging of the chip image with Debian's gdb-multiarch, in batch mode against
// the tvwriter program as a person starts it: every stop has its file and line, `step` goes
// into a called function, `bt` goes from a handler through the interrupt to the foreground
// and on to main, and the end of the run reaches gdb as the program's exit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>

namespace {

const std::string kElf = TVW_BINARY_DIR "/chip/tvwriter.elf";

std::string read_text(const std::filesystem::path &path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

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

// A free port on 127.0.0.1: bound and let go just before the program takes it.
std::string free_port() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len);
  ::close(probe);
  return std::to_string(ntohs(a.sin_port));
}

struct Session {
  std::string log;     // what gdb printed
  std::string status;  // the program's exit status and a line feed
};

// Runs `tvwriter --headless --chip ELF --gdb PORT <arguments>` and gdb-multiarch with the
// ELF and `commands` (after it has connected; gdb retries until the program listens) in a
// directory of their own.
Session debug_session(const std::string &arguments, const std::string &commands) {
  const auto dir = std::filesystem::temp_directory_path() / ("tvw-gdb-src-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string port = free_port();
  std::ofstream(dir / "session.gdb") << "set pagination off\nset confirm off\nset width 0\n"
                                        "set tcp connect-timeout 120\n"
                                        "target remote :" << port << "\n" << commands;
  const std::string program = TVW_BINARY_DIR "/tvwriter --headless --chip " + kElf + " --gdb " + port + " " +
                              arguments + " > run.log 2>&1; echo $? > status";
  const std::string cd = "cd '" + dir.string() + "' && ";
  const int ran = std::system((cd + "(" + program + ") & " + cd +
                               "timeout 180 gdb-multiarch -batch -x session.gdb " + kElf + " > gdb.log 2>&1; wait")
                                  .c_str());
  Session s{read_text(dir / "gdb.log"), read_text(dir / "status")};
  if (ran != 0) s.log += "\n(the session's shell failed: " + std::to_string(ran) + ")";
  std::filesystem::remove_all(dir);
  return s;
}

bool has(const std::string &log, const std::string &pattern) { return std::regex_search(log, std::regex(pattern)); }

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
  const std::string file_line = R"( at /\S+/)";
  // The stop before the call, and the step into it (not over it, nor to an address).
  EXPECT_TRUE(has(log, "Breakpoint 1, .*" + file_line + R"(editor/texteditor\.cpp:)" + std::to_string(call)))
      << log;
  EXPECT_TRUE(has(log, R"(\ncursor_right \(\))" + file_line + R"(editor/cursor\.cpp:\d+)")) << log;
  // bt: the callee, its caller and main, each with its file and line.
  EXPECT_TRUE(has(log, R"(#0  cursor_right \(\))" + file_line + R"(editor/cursor\.cpp:\d+)")) << log;
  EXPECT_TRUE(has(log, R"(#1  0x9d[0-9a-f]+ in \w+ \(.*\))" + file_line + R"(editor/texteditor\.cpp:\d+)")) << log;
  EXPECT_TRUE(has(log, R"(#\d  0x9d[0-9a-f]+ in main \(\))" + file_line + R"(editor/main\.cpp:\d+)")) << log;
  // finish returns to the call's line; info line, list and until know where they are.
  EXPECT_TRUE(has(log, R"(\n0x9d[0-9a-f]+ in typechar \(.*\))" + file_line + R"(editor/texteditor\.cpp:)" +
                           std::to_string(call) + "\n")) << log;
  EXPECT_TRUE(has(log, R"(Line \d+ of "/\S+/editor/texteditor\.cpp")")) << log;
  EXPECT_TRUE(has(log, R"(\n\d+\s+if \(i == 0\) cursor_right\(\);)")) << log;
  EXPECT_FALSE(has(log, R"(No line number information|not in symtab|in \?\? \(\))")) << log;
  // The watchpoint on a global fires where the frame is counted.
  EXPECT_TRUE(has(log, R"(Hardware watchpoint \d+: drawcount\s+Old value = \d+\s+New value = \d+)")) << log;
  // In the tick: the handler, the interrupt, then the foreground it interrupted and main,
  // and nothing past main.
  EXPECT_TRUE(has(log, R"(Breakpoint \d+, T5Handler \(\))" + file_line + R"(keyboard/ps2line\.cpp:\d+)")) << log;
  EXPECT_TRUE(has(log, R"(#0  T5Handler \(\).*\n#1  <signal handler called>\n#2  .*)" + file_line)) << log;
  const auto handler_bt = log.rfind("#0  T5Handler");
  ASSERT_NE(handler_bt, std::string::npos) << log;
  const std::string tail = log.substr(handler_bt);
  EXPECT_TRUE(has(tail, R"(#\d  0x9d[0-9a-f]+ in main \(\))" + file_line + R"(editor/main\.cpp:\d+\n\[Inferior 1 \(Remote target\) detached\])"))
      << tail;
  EXPECT_EQ(s.status, "0\n") << "the program runs to its end after the debugger detaches";
}

TEST(GdbSourceLevel, TheEndOfTheRunReachesGdbAsTheProgramsExit) {
  ASSERT_EQ(std::system("command -v gdb-multiarch > /dev/null"), 0) << "gdb-multiarch is missing: run scripts/setup.sh test";
  const auto s = debug_session("--no-card --frames 150", "continue\ninfo program\n");
  EXPECT_TRUE(has(s.log, R"(\[Inferior 1 \(Remote target\) exited normally\])")) << s.log;
  EXPECT_FALSE(has(s.log, "Remote connection closed")) << s.log;
  EXPECT_EQ(s.status, "0\n");
}

}  // namespace
