// A FAT image file for the simulated card, made and inspected with the tools of the field:
// mkfs.fat makes it, mcopy puts files in and takes them out, mdir lists it, fsck.fat -n
// checks it. Each image lives in a fresh directory of its own under the system's temp dir.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The exit code of a shell command (its output to `out` when given).
inline int shell(const std::string &cmd, std::string *out = nullptr) {
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string quoted(const std::string &s) { return "'" + s + "'"; }

class FatImage {
 public:
  // A blank volume of `kib` KiB formatted by mkfs.fat with `mkfs_options`.
  explicit FatImage(unsigned kib = 8192, const std::string &mkfs_options = "") {
    char tmpl[] = "/tmp/tvw-card-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ / "card.img";
    std::string out;
    int rc = shell("mkfs.fat --invariant " + mkfs_options + " -C " + quoted(path_.string()) + " " +
                       std::to_string(kib),
                   &out);
    if (rc != 0) ADD_FAILURE() << "mkfs.fat failed: " << out;
  }
  ~FatImage() { std::filesystem::remove_all(dir_); }
  FatImage(const FatImage &) = delete;
  FatImage &operator=(const FatImage &) = delete;

  const std::filesystem::path &path() const { return path_; }

  // Puts `bytes` on the volume as `name` (an upper-case 8.3 name) with mcopy.
  void put(const std::string &name, const std::string &bytes) {
    std::filesystem::path host = dir_ / "put.tmp";
    std::ofstream(host, std::ios::binary) << bytes;
    std::string out;
    if (shell("mcopy -o -i " + quoted(path_.string()) + " " + quoted(host.string()) + " ::" + name, &out) != 0)
      ADD_FAILURE() << "mcopy " << name << " failed: " << out;
  }

  // Whether `name` is on the volume, and its bytes, read back with mcopy.
  bool has(const std::string &name) const {
    std::string out;
    return shell("mdir -i " + quoted(path_.string()) + " ::" + name, &out) == 0;
  }
  std::string get(const std::string &name) const {
    std::filesystem::path host = dir_ / "get.tmp";
    std::filesystem::remove(host);
    std::string out;
    if (shell("mcopy -n -i " + quoted(path_.string()) + " ::" + name + " " + quoted(host.string()), &out) != 0) {
      ADD_FAILURE() << "mcopy of " << name << " out of the image failed: " << out;
      return "";
    }
    std::ifstream in(host, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The file as mtype prints it.
  std::string type(const std::string &name) const {
    std::string out;
    if (shell("mtype -i " + quoted(path_.string()) + " ::" + name, &out) != 0)
      ADD_FAILURE() << "mtype " << name << " failed: " << out;
    return out;
  }

  // fsck.fat -n: "" when the volume is clean, else its report.
  std::string fsck() const {
    std::string out;
    return shell("fsck.fat -n " + quoted(path_.string()), &out) == 0 ? "" : out;
  }

 private:
  std::filesystem::path dir_, path_;
};

}  // namespace testsupport
