// The framing of the GDB remote serial protocol: "$payload#cs" packets with a modulo-256
// checksum, '}' escapes, run-length encoding from the debugger, '+'/'-' acknowledgements and
// the 0x03 byte that asks a running target to stop. Pure functions and a byte-at-a-time
// decoder, so the framing is tested apart from any socket.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::debug {

// "$...#cs" for `payload`, with '#', '$', '}' and '*' escaped.
std::string rsp_frame(std::string_view payload);

// Bytes as two lower-case hex digits each, in memory order.
std::string to_hex(const std::uint8_t *bytes, std::size_t n);
// The bytes of an even-length hex string; nothing when a digit is not hex.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
// A 32-bit register value as the target's memory holds it (little-endian), in hex.
std::string hex_le32(std::uint32_t v);
// The value of 8 hex digits in target (little-endian) order; nothing when malformed.
std::optional<std::uint32_t> parse_le32(std::string_view hex);
// A plain big-endian hex number as in "m9d007000,4"; nothing when empty or malformed.
std::optional<std::uint32_t> parse_hex(std::string_view hex);

// The largest payload taken from the debugger, unescaped and run-length expanded: what
// qSupported advertises (PacketSize is given in hex).
inline constexpr std::size_t kMaxPacketPayload = 0x4000;

class RspDecoder {
 public:
  struct Event {
    // TooLong: a packet whose payload would pass kMaxPacketPayload; its bytes are counted to
    // its end, not kept.
    enum class Kind { Packet, BadChecksum, Interrupt, TooLong } kind;
    std::string payload;  // unescaped, run-length expanded (packets only)
  };
  // Takes one byte from the debugger; an event when it completes one. Acknowledgements
  // ('+', '-') and bytes outside a packet are dropped.
  std::optional<Event> feed(char c);
  // Whether a packet has started and not yet ended.
  bool inside_packet() const { return state_ != State::Idle; }

 private:
  enum class State { Idle, Body, Escape, Repeat, Check1, Check2 };
  void append(std::size_t count, char c);

  State state_ = State::Idle;
  std::string body_;
  std::size_t length_ = 0;  // of the payload so far; past kMaxPacketPayload nothing more is kept
  char last_ = 0;           // the payload's last byte, which a run-length repeats
  std::uint8_t sum_ = 0, check_ = 0;
};

}  // namespace sim::debug
