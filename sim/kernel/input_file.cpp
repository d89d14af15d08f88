#include "sim/kernel/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// What is wrong with a file of this kind and size as an input; empty when nothing.
std::string refusal(const struct stat &st, std::uint64_t limit) {
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a regular file";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return "is " + std::to_string(st.st_size) + " bytes, more than the " + std::to_string(limit) + " it may have";
  return {};
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> read_input_file(const std::string &path, std::uint64_t limit, std::string &why) {
  const auto failed = [&](const char *doing) {
    why = std::string(doing) + ": " + std::strerror(errno);
    return std::nullopt;
  };
  // The kind is checked before the open (opening a FIFO waits for a writer, some devices act
  // on an open) and again on what was opened, which may have been replaced in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed("cannot be read");
  if (why = refusal(st, limit); !why.empty()) return std::nullopt;
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return failed("cannot be read");
  if (::fstat(fd.get(), &st) != 0) return failed("cannot be read");
  if (why = refusal(st, limit); !why.empty()) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(std::min<std::uint64_t>(limit + 1, done + 65536));
    if (done == bytes.size()) break;  // more than the limit: the file grew
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("cannot be read");
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > limit) {
    why = "grew past the " + std::to_string(limit) + " bytes it may have while it was read";
    return std::nullopt;
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace sim
