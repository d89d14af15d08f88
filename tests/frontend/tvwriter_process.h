// Running the built tvwriter from a test: in a directory of its own, with its exit status and
// everything it printed.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace tvw_test {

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
// A shell command's standard output (and its exit status in `status`, when given).
std::string shell(const std::string &command, int *status = nullptr);
// A string as one word for the shell.
std::string quoted(const std::string &s);

}  // namespace tvw_test
