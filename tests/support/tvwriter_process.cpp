/*
 * Runs shell commands for tests and reads and writes their files. run_tvwriter builds a command
 * line around a ScratchDir's quoted path, and shell runs it and collects output and exit status.
 * wait_for_file polls read_file through eventually.
 */
#include "tests/support/tvwriter_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tvw_test {

ScratchDir::ScratchDir() {
  const auto *info = testing::UnitTest::GetInstance()->current_test_info();
  path_ = std::filesystem::temp_directory_path() /
          ("tvw-frontend-" + std::string(info ? info->name() : "test") + "-" + std::to_string(getpid()));
  // A reused process id could otherwise bring back an earlier run's files.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string quoted(const std::string &s) {
  std::string q = "'";
  // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string shell(const std::string &command, int *status) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  // *status stays untouched here, so RunResult keeps its -1.
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int raw = pclose(p);
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

RunResult run_tvwriter(const ScratchDir &dir, const std::string &arguments) {
  RunResult r;
  // With /dev/null as input, tvwriter reads end of file at once.
  r.output = shell("cd " + quoted(dir.path().string()) + " && " TVW_BINARY_DIR "/tvwriter " + arguments + " 2>&1 </dev/null",
                   &r.status);
  return r;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

bool wait_for_file(const std::string &path, const std::string &bytes) {
  // A missing file reads as empty, so empty `bytes` would match before it exists.
  return eventually([&] { return read_file(path) == bytes; });
}

}  // namespace tvw_test
