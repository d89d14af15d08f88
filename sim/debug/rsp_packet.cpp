/*
 * Frames outgoing packets, converts between numbers and their hex forms, and decodes incoming
 * bytes one at a time. RspDecoder::feed() is a state machine that keeps its place between calls,
 * so a packet may arrive in any number of pieces; it returns an event when a packet or an
 * interrupt is complete. Checksums cover the bytes as sent, before escapes and repeats are undone.
 */
#include "sim/debug/rsp_packet.h"

namespace sim::debug {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// "OK" becomes "$OK#9a", since 0x4f + 0x4b = 0x9a; the sum wraps at 256.
std::string rsp_frame(std::string_view payload) {
  std::string out = "$";
  std::uint8_t sum = 0;
  for (const char c : payload) {
    // These four have a meaning in the framing, so they go out as "}" and the character with bit
    // 0x20 flipped: "#" (0x23) is sent as 0x7d 0x03. Both bytes count in the sum.
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      out += '}';
      sum += '}';
      const char escaped = static_cast<char>(c ^ 0x20);
      out += escaped;
      sum += static_cast<std::uint8_t>(escaped);
    } else {
      out += c;
      sum += static_cast<std::uint8_t>(c);
    }
  }
  out += '#';
  out += kDigits[sum >> 4];
  out += kDigits[sum & 15];
  return out;
}

std::string to_hex(const std::uint8_t *bytes, std::size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  // An odd number of digits is refused; an empty string is valid and gives no bytes.
  if (hex.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

// Lowest byte first: 0x80001000 becomes "00100080".
std::string hex_le32(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  return to_hex(b, 4);
}

std::optional<std::uint32_t> parse_le32(std::string_view hex) {
  if (hex.size() != 8) return std::nullopt;
  const auto bytes = from_hex(hex);
  if (!bytes) return std::nullopt;
  return static_cast<std::uint32_t>((*bytes)[0] | (*bytes)[1] << 8 | (*bytes)[2] << 16 |
                                    static_cast<std::uint32_t>((*bytes)[3]) << 24);
}

std::optional<std::uint32_t> parse_hex(std::string_view hex) {
  // At most eight digits, so the shift below cannot push any out of the 32 bits.
  if (hex.empty() || hex.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : hex) {
    const int d = hex_value(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

void RspDecoder::append(std::size_t count, char c) {
  // Past the limit the body stops growing while length_ still counts, so a long packet costs no
  // memory and can be refused once its checksum has passed.
  if (length_ + count <= kMaxPacketPayload) body_.append(count, c);
  length_ += count;
  last_ = c;
}

std::optional<RspDecoder::Event> RspDecoder::feed(char c) {
  switch (state_) {
    // Everything else outside a packet is skipped, the debugger's "+" and "-" included. The
    // interrupt byte counts here alone; inside a packet it is data.
    case State::Idle:
      if (c == '$') {
        state_ = State::Body;
        body_.clear();
        length_ = 0;
        sum_ = 0;
      } else if (c == '\x03') {
        return Event{Event::Kind::Interrupt, {}};
      }
      return std::nullopt;
    case State::Body:
      if (c == '#') {
        state_ = State::Check1;
        return std::nullopt;
      }
      sum_ += static_cast<std::uint8_t>(c);
      if (c == '}')
        state_ = State::Escape;
      else if (c == '*' && length_ > 0)
        state_ = State::Repeat;
      else
        append(1, c);
      return std::nullopt;
    case State::Escape:
      sum_ += static_cast<std::uint8_t>(c);
      append(1, static_cast<char>(c ^ 0x20));
      state_ = State::Body;
      return std::nullopt;
    case State::Repeat: {  // the previous byte again, (count - 29) more times
      sum_ += static_cast<std::uint8_t>(c);
      // In "0* " the space is 32, so the 0 comes 32 - 29 = 3 more times, giving "0000". A count of
      // 29 or less adds nothing.
      const int repeats = static_cast<unsigned char>(c) - 29;
      if (repeats > 0) append(static_cast<std::size_t>(repeats), last_);
      state_ = State::Body;
      return std::nullopt;
    }
    case State::Check1: {
      const int d = hex_value(c);
      if (d < 0) {
        state_ = State::Idle;
        return Event{Event::Kind::BadChecksum, {}};
      }
      check_ = static_cast<std::uint8_t>(d << 4);
      state_ = State::Check2;
      return std::nullopt;
    }
    case State::Check2: {
      state_ = State::Idle;
      const int d = hex_value(c);
      // The checksum is judged before the length, so TooLong is reported just for a packet that
      // arrived intact.
      if (d < 0 || static_cast<std::uint8_t>(check_ | d) != sum_) return Event{Event::Kind::BadChecksum, {}};
      if (length_ > kMaxPacketPayload) return Event{Event::Kind::TooLong, {}};
      return Event{Event::Kind::Packet, std::move(body_)};
    }
  }
  return std::nullopt;
}

}  // namespace sim::debug
