// A bare client of the gdb remote protocol for the tests: sends packets, waits for replies,
// acknowledges them.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>

#include "sim/debug/rsp_packet.h"

namespace sim::debug {

// An address as gdb writes it in a packet: hex digits, no leading zeros.
inline std::string hex32(std::uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// A free port on 127.0.0.1: bound and let go just before the program takes it.
inline std::string free_port() {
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

class Client {
 public:
  // How long a reply may take: the chip image runs slowly under the sanitizers on a busy host,
  // and the wait ends as soon as the reply is there.
  static constexpr std::chrono::seconds kPatience{90};

  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) ADD_FAILURE() << "cannot connect";
  }
  ~Client() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void raw(const std::string &bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // The next packet from the server ("<timeout>" after kPatience of silence).
  std::string reply() {
    RspDecoder d;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, std::chrono::milliseconds(kPatience).count()) <= 0) return "<timeout>";
      char c;
      if (::recv(fd_, &c, 1, 0) != 1) return "<closed>";
      if (auto e = d.feed(c); e && e->kind == RspDecoder::Event::Kind::Packet) {
        raw("+");
        return e->payload;
      }
    }
  }
  std::string ask(const std::string &packet) {
    raw(rsp_frame(packet));
    return reply();
  }
  // Whether the server closes the connection within `timeout_ms`, sending nothing.
  bool closed_by_server(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    char c;
    return ::poll(&p, 1, timeout_ms) == 1 && ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace sim::debug
