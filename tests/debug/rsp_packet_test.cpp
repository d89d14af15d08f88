// The remote protocol's framing, both ways, against hand-made frames.
#include "sim/debug/rsp_packet.h"

#include <gtest/gtest.h>

#include "tests/debug/raw_frame.h"

namespace sim::debug {
namespace {

// Holds the packet framing, the decoder and the hex helpers to literal strings. One fresh decoder
// takes the whole input a byte at a time, so its state carries across bytes, and the events come
// back in order; a byte that completes nothing adds none.
std::vector<RspDecoder::Event> decode(std::string_view bytes) {
  RspDecoder d;
  std::vector<RspDecoder::Event> out;
  for (const char c : bytes)
    if (auto e = d.feed(c)) out.push_back(std::move(*e));
  return out;
}

TEST(RspPacket, FramesCarryAChecksumAndEscapeTheFourSpecialBytes) {
  EXPECT_EQ(rsp_frame("OK"), "$OK#9a");
  EXPECT_EQ(rsp_frame(""), "$#00");
  // '#' 0x23 -> '}' 0x03, '$' -> '}' 0x04, '}' -> '}' ']', '*' -> '}' '\n'
  EXPECT_EQ(rsp_frame("a#b$}*").substr(0, 11), std::string("$a}\x03" "b}\x04}]}\n", 11));
  // Whatever is framed decodes to itself.
  const std::string all = "m9d007000,4#$}*\x03 end";
  // The 0x03 in the middle is payload here, not an interrupt, so exactly one event must come out.
  const auto events = decode(rsp_frame(all));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, RspDecoder::Event::Kind::Packet);
  EXPECT_EQ(events[0].payload, all);
}

TEST(RspPacket, DecoderHandlesAcksRunLengthsBadChecksumsAndTheInterruptByte) {
  struct Case {
    std::string bytes;
    std::vector<std::pair<RspDecoder::Event::Kind, std::string>> events;
  };
  using K = RspDecoder::Event::Kind;
  const std::vector<Case> cases = {
      {"+$g#67", {{K::Packet, "g"}}},
      {"$g#68", {{K::BadChecksum, ""}}},
      {"$g#zz", {{K::BadChecksum, ""}}},
      {"\x03", {{K::Interrupt, ""}}},
      {"-+junk$?#3f", {{K::Packet, "?"}}},
      // "0* " is '0' and 3 more ('  ' = 32 - 29): run-length from the debugger
      {"$0* #7a", {{K::Packet, "0000"}}},
      {"$0*\x1e#78", {{K::Packet, "00"}}},  // one more ('\x1e' = 30 - 29)
      {"$c#63\x03", {{K::Packet, "c"}, {K::Interrupt, ""}}},
  };
  for (const auto &c : cases) {
    const auto got = decode(c.bytes);
    ASSERT_EQ(got.size(), c.events.size()) << c.bytes;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.events[i].first) << c.bytes;
      EXPECT_EQ(got[i].payload, c.events[i].second) << c.bytes;
    }
  }
}

// What qSupported advertises is the most a packet may hold once unescaped and expanded: one
// byte more, by its own bytes or by run lengths ("*~" repeats the byte 97 times), and the
// packet is refused whole, its bytes counted to its end but not kept.
TEST(RspPacket, APayloadPastThePacketSizeIsRefusedAfterEscapesAndRunLengths) {
  using K = RspDecoder::Event::Kind;
  std::string runs = "0";
  while (runs.size() / 2 * 97 < kMaxPacketPayload) runs += "*~";
  const struct {
    const char *what;
    std::string frame;
    K kind;
    std::size_t length;
  } cases[] = {
      {"the largest", raw_frame(std::string(kMaxPacketPayload, 'a')), K::Packet, kMaxPacketPayload},
      {"one byte more", raw_frame(std::string(kMaxPacketPayload + 1, 'a')), K::TooLong, 0},
      {"one escaped byte more", raw_frame(std::string(kMaxPacketPayload, 'a') + "}]"), K::TooLong, 0},
      {"run lengths", raw_frame(runs), K::TooLong, 0},
      {"a megabyte", raw_frame(std::string(1 << 20, 'm')), K::TooLong, 0},
  };
  for (const auto &c : cases) {
    const auto got = decode(c.frame + raw_frame("g"));
    ASSERT_EQ(got.size(), 2u) << c.what;
    EXPECT_EQ(got[0].kind, c.kind) << c.what;
    EXPECT_EQ(got[0].payload.size(), c.length) << c.what;
    EXPECT_EQ(got[1].payload, "g") << c.what << ": the next packet";
  }
}

TEST(RspPacket, HexHelpersKeepTargetByteOrderAndRefuseBadDigits) {
  EXPECT_EQ(hex_le32(0x9d007000u), "0070009d");
  EXPECT_EQ(parse_le32("0070009d"), 0x9d007000u);
  EXPECT_FALSE(parse_le32("00700x9d"));
  EXPECT_FALSE(parse_le32("0070009"));
  EXPECT_EQ(parse_hex("9d007000"), 0x9d007000u);
  EXPECT_FALSE(parse_hex(""));
  EXPECT_FALSE(parse_hex("123456789"));
  EXPECT_FALSE(from_hex("abc"));
  EXPECT_EQ(from_hex("00ff7f"), (std::vector<std::uint8_t>{0, 255, 127}));
  EXPECT_EQ(parse_hex("ABCDEF09"), 0xabcdef09u) << "upper-case digits";
  EXPECT_EQ(from_hex("AaFf"), (std::vector<std::uint8_t>{0xaa, 0xff}));
}

}  // namespace
}  // namespace sim::debug
