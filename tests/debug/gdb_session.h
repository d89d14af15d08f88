// gdb-multiarch in batch mode against the tvwriter program as a person starts it, in a
// directory of its own: what gdb printed, how the program ended and the screen it left.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/debug/rsp_client.h"

namespace sim::debug {

inline const std::string kChipElf = TVW_BINARY_DIR "/chip/tvwriter.elf";

inline std::string read_text(const std::filesystem::path &path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

struct Session {
  std::string log;     // what gdb printed
  std::string status;  // the program's exit status and a line feed
  std::string screen;  // the --screen file, when the arguments ask for screen.txt
};

// Runs `tvwriter --headless --chip ELF --gdb PORT <arguments>` and gdb-multiarch with the
// ELF and `commands` (after it has connected; gdb retries until the program listens) in a
// directory of their own.
inline Session debug_session(const std::string &arguments, const std::string &commands) {
  const auto dir = std::filesystem::temp_directory_path() / ("tvw-gdb-src-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string port = free_port();
  std::ofstream(dir / "session.gdb") << "set pagination off\nset confirm off\nset width 0\n"
                                        "set tcp connect-timeout 120\n"
                                        "target remote :" << port << "\n" << commands;
  const std::string program = TVW_BINARY_DIR "/tvwriter --headless --chip " + kChipElf + " --gdb " + port + " " +
                              arguments + " > run.log 2>&1; echo $? > status";
  const std::string cd = "cd '" + dir.string() + "' && ";
  const int ran = std::system((cd + "(" + program + ") & " + cd +
                               "timeout 180 gdb-multiarch -batch -x session.gdb " + kChipElf + " > gdb.log 2>&1; wait")
                                  .c_str());
  Session s{read_text(dir / "gdb.log"), read_text(dir / "status"), read_text(dir / "screen.txt")};
  if (ran != 0) s.log += "\n(the session's shell failed: " + std::to_string(ran) + ")";
  std::filesystem::remove_all(dir);
  return s;
}

}  // namespace sim::debug
