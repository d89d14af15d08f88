// Running the built tvwriter from a test: in a directory of its own, with its exit status and
// everything it printed.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tvw_test {

// The one deadline of a test that waits on a live front end. The wait ends as soon as the
// state it waits for is there; the deadline is generous because the host may be busy (the
// machine runs in real time, and the sanitizers make it slower).
inline constexpr std::chrono::seconds kPatience{90};

// Asks `done` again and again until it holds or kPatience has passed; whether it held.
template <class Pred>
bool eventually(Pred done) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A fresh directory for one test, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = -1;     // exit status, or -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs `tvwriter <arguments>` (a shell fragment) in `dir`.
RunResult run_tvwriter(const ScratchDir &dir, const std::string &arguments);

std::string read_file(const std::string &path);
// The lines of a text, each without its line feed (a last line without one is left out).
std::vector<std::string> lines(const std::string &text);
void write_file(const std::string &path, const std::string &bytes);
// Waits until the file at `path` holds `bytes` (a shell writes a status file in steps: the
// file appears empty before its line is in it); whether it did in time.
bool wait_for_file(const std::string &path, const std::string &bytes);
// A shell command's standard output (and its exit status in `status`, when given).
std::string shell(const std::string &command, int *status = nullptr);
// A string as one word for the shell.
std::string quoted(const std::string &s);

}  // namespace tvw_test
