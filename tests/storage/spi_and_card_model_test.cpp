// The SPI2 model through its registers, and the SD card model byte by byte: timing, what
// fails loudly, and the protocol details a driver depends on.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sim/board/board.h"

namespace {

// The Clr and Set addresses change only the bits written as 1, so a test can move one pin or clear
// one flag without reading the register first.
constexpr std::uint32_t kCon = 0xBF805A00, kStat = 0xBF805A10, kStatClr = 0xBF805A14, kBuf = 0xBF805A20,
                        kBrg = 0xBF805A30, kCon2 = 0xBF805A40;
constexpr std::uint32_t kTrisAClr = 0xBF886014, kTrisASet = 0xBF886018, kLatAClr = 0xBF886034, kLatASet = 0xBF886038;
constexpr std::uint32_t kSdi2r = 0xBF80FA90, kRpb5r = 0xBF80FB40;
constexpr std::uint32_t kOn = 1u << 15, kMaster = 1u << 5, kCke = 1u << 8;

// Each Chip owns a fresh board. Register accesses themselves move the simulated clock on, which is
// why a loop that only polls the status register comes to an end.
struct Chip {
  sim::Board board;
  void w(std::uint32_t addr, std::uint32_t v) { board.cpu.sfr_write(addr, v); }
  std::uint32_t r(std::uint32_t addr) { return board.cpu.sfr_read(addr); }
  void route() {
    w(kSdi2r, 2);
    w(kRpb5r, 4);
    w(kTrisASet, 0x10);
    // The latch goes high before RA0 becomes an output, so the select line never drives low on the
    // way.
    w(kLatASet, 1);
    w(kTrisAClr, 1);
  }
  void start(std::uint32_t brg) {
    w(kBrg, brg);
    w(kCon, kOn | kMaster | kCke);
  }
  std::uint8_t xfer(std::uint8_t b) {
    w(kBuf, b);
    // Bit 0 reports a received byte. Reading the buffer afterwards empties it, so the next call
    // waits for its own byte.
    while (!(r(kStat) & 1)) {
    }
    return static_cast<std::uint8_t>(r(kBuf));
  }
};

TEST(Spi2, AByteTakesSixteenCyclesPerBaudStepAndTheBuffersQueue) {
  Chip chip;
  chip.route();
  for (const std::uint32_t brg : {71u, 1u}) {
    chip.start(brg);
    const sim::Cycle t0 = chip.board.cpu.now();
    EXPECT_EQ(chip.xfer(0xFF), 0xFF) << "an empty slot reads high";
    const sim::Cycle took = chip.board.cpu.now() - t0;
    // With brg 71 a byte takes 16 * 72 = 1152 cycles, with brg 1 it takes 32. The 6 cycles of
    // slack below cover the register accesses around the transfer.
    EXPECT_GE(took, 16 * (brg + 1));
    EXPECT_LE(took, 16 * (brg + 1) + 6);
  }
  // Two bytes queue (one shifting, one waiting); reading neither in time overflows.
  chip.w(kBuf, 1);
  chip.w(kBuf, 2);
  // The mask also covers bits 0 and 3, which must be clear: nothing has been received yet and the
  // transmit buffer is not empty.
  EXPECT_EQ(chip.r(kStat) & 0x0Bu, 0x02u) << "transmit buffer full";
  // The loop left brg at 1, so the two queued bytes need 2 * 32 = 64 cycles and 100 is enough for
  // both. A larger last value in the loop would need a longer wait.
  chip.board.cpu.advance(100);
  EXPECT_EQ(chip.r(kStat) & 0x41u, 0x41u) << "received, and overflowed";
  chip.w(kStatClr, 0x40);
  EXPECT_EQ(chip.r(kStat) & 0x40u, 0u);
}

TEST(Spi2, SettingsItDoesNotModelFailLoudly) {
  struct Case {
    const char *what;
    std::function<void(Chip &)> act;
    const char *message;
  };
  // Each action has to break just one rule, because the message is matched too. The missing pin
  // select case therefore makes RA4 an input first, and the mid-byte case routes the pins and
  // starts a byte before touching the baud rate.
  const Case cases[] = {
      {"slave mode", [](Chip &c) { c.w(kCon, kOn | kCke); }, "slave"},
      {"16-bit words", [](Chip &c) { c.w(kCon, kOn | kMaster | kCke | (1u << 10)); }, "16-bit"},
      {"enhanced buffers", [](Chip &c) { c.w(kCon, kOn | kMaster | kCke | (1u << 16)); }, "ENHBUF"},
      {"clock mode 1", [](Chip &c) { c.w(kCon, kOn | kMaster); }, "clock mode"},
      {"audio mode", [](Chip &c) { c.w(kCon2, 0x80); }, "SPI2CON2"},
      {"a write while off", [](Chip &c) { c.w(kBuf, 0); }, "off"},
      {"no pin select", [](Chip &c) { c.w(kTrisASet, 0x10); c.start(1); c.xfer(0); }, "pin select"},
      {"data-in an output", [](Chip &c) { c.route(); c.w(kTrisAClr, 0x10); c.start(1); c.xfer(0); }, "output"},
      {"clock change mid-byte", [](Chip &c) { c.route(); c.start(1); c.w(kBuf, 0); c.w(kBrg, 5); }, "SPI2BRG"},
      {"a third byte", [](Chip &c) { c.route(); c.start(1); c.w(kBuf, 0); c.w(kBuf, 0); c.w(kBuf, 0); }, "full"},
  };
  for (const Case &k : cases) {
    // A new chip for each case keeps the settings of a refused one from causing the next error.
    Chip chip;
    try {
      k.act(chip);
      ADD_FAILURE() << k.what << ": no error";
    } catch (const sim::SimError &e) {
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << k.what << ": " << e.what();
    }
  }
}

// Talks to the card model directly, byte by byte, with its chip select on RA0.
struct Card {
  // Bytes go straight to the card, past the SPI registers; the board serves only to hold the card
  // and drive its select pin. The card's time is t, which moves only in x() and where a test adds
  // to it.
  Chip chip;
  sim::Cycle t = 0;
  explicit Card(sim::SdCard::Capacity capacity, std::size_t blocks = 2048) {
    std::vector<std::uint8_t> bytes(blocks * 512);
    // 512 * 7 is a multiple of 256, so the first byte of a block is its number modulo 256. Block 5
    // starts with 5, which shows whether a read reached the right block.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
    sim::SdCard::Options o;
    o.capacity = capacity;
    chip.board.card.insert(sim::CardImage::in_memory(std::move(bytes)), o);
    chip.w(kTrisAClr, 1);
    select(false);
  }
  sim::SdCard &card() { return chip.board.card; }
  // Chip select is active low: selecting clears the latch bit.
  void select(bool on) { chip.w(on ? kLatAClr : kLatASet, 1); }
  std::uint8_t x(std::uint8_t b = 0xFF) {
    // 32 cycles is the time of one byte at a baud setting of 1.
    t += 32;
    return card().exchange(b, t);
  }
  // Sends a command; returns its R1 (0xFF when none came within 8 bytes).
  std::uint8_t command(int index, std::uint32_t arg, std::uint8_t crc = 0x01) {
    x(static_cast<std::uint8_t>(0x40 | index));
    // The argument goes out high byte first: 0x1AA is sent as 00 00 01 AA.
    for (int s = 24; s >= 0; s -= 8) x(static_cast<std::uint8_t>(arg >> s));
    // The default 0x01 holds only the end bit. CMD0 in native mode and CMD8 need their real
    // checksums, so callers pass 0x95 and 0x87 for them.
    x(crc);
    for (int i = 0; i < 8; ++i) {
      const std::uint8_t r = x();
      // An R1 has its top bit clear, which tells it from the idle line's 0xFF.
      if (!(r & 0x80)) return r;
    }
    return 0xFF;
  }
  void ready(std::uint32_t acmd41_arg = 1u << 30) {
    // Ten bytes with select high give the card 80 clocks before its first command; the SD protocol
    // asks for at least 74.
    for (int i = 0; i < 10; ++i) x();
    select(true);
    ASSERT_EQ(command(0, 0, 0x95), 0x01);
    ASSERT_EQ(command(8, 0x1AA, 0x87), 0x01);
    // CMD8 answers with four bytes after its R1; they are clocked out before the next command.
    for (int i = 0; i < 4; ++i) x();
    command(55, 0);
    command(41, acmd41_arg);  // starts the card's initialisation
    // Initialisation takes simulated time, so t jumps by 50 ms instead of polling.
    t += sim::cycles_from_seconds(0.05);
    command(55, 0);
    ASSERT_EQ(command(41, acmd41_arg), 0x00);
  }
  std::vector<std::uint8_t> data_block(std::size_t n) {  // token, data, CRC
    std::uint8_t token;
    // The idle bytes before the token are the card's access time. The loop is bounded, so a card
    // that never answers fails the token check instead of hanging the test.
    for (int i = 0; (token = x()) == 0xFF && i < 100000; ++i) {
    }
    EXPECT_EQ(token, 0xFE);
    std::vector<std::uint8_t> d(n + 2);
    for (auto &b : d) b = x();
    return d;
  }
};

// CRC-16 with polynomial 0x1021 and start value 0, high bit first, as SD data blocks carry it. The
// top bit is combined with the data bit before the shift drops it.
std::uint16_t crc16(const std::uint8_t *p, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = (p[i] >> bit & 1) ^ (crc >> 15);
      crc = static_cast<std::uint16_t>(crc << 1);
      if (in) crc ^= 0x1021;
    }
  return crc;
}

TEST(SdCardModel, OnlyCmd0WithItsCrcAndChipSelectLowEntersSpiMode) {
  Card c(sim::SdCard::Capacity::Standard);
  for (int i = 0; i < 10; ++i) c.x();
  EXPECT_EQ(c.card().power_up_clocks(), 80u);
  EXPECT_EQ(c.command(0, 0, 0x95), 0xFF) << "chip select high";
  c.select(true);
  EXPECT_EQ(c.command(0, 0, 0x01), 0xFF) << "CRC wrong in native mode";
  EXPECT_EQ(c.command(17, 0), 0xFF) << "no SPI mode yet";
  EXPECT_EQ(c.command(0, 0, 0x95), 0x01);
  // 0x09 is the CRC error bit 0x08 with the idle bit 0x01; the 0x05 below is illegal command 0x04
  // with idle.
  EXPECT_EQ(c.command(8, 0x1AA, 0x01), 0x09) << "CMD8's CRC is always checked";
  EXPECT_EQ(c.command(17, 0), 0x05) << "illegal while idle";
  EXPECT_EQ(c.command(8, 0x1AA, 0x87), 0x01);
  std::uint8_t r7[4];
  for (auto &b : r7) b = c.x();
  EXPECT_EQ(r7[2], 0x01);
  EXPECT_EQ(r7[3], 0xAA);
  c.command(55, 0);
  EXPECT_EQ(c.command(41, 1u << 30), 0x01) << "still initialising";
  c.t += sim::cycles_from_seconds(0.05);
  c.command(55, 0);
  EXPECT_EQ(c.command(41, 1u << 30), 0x00);
  EXPECT_EQ(c.command(58, 0), 0x00);
  EXPECT_EQ(c.x(), 0x80) << "powered up, standard capacity";
}

TEST(SdCardModel, AHighCapacityCardWaitsForHcsAndUsesBlockNumbers) {
  Card c(sim::SdCard::Capacity::High);
  for (int i = 0; i < 10; ++i) c.x();
  c.select(true);
  ASSERT_EQ(c.command(0, 0, 0x95), 0x01);
  c.command(55, 0);
  c.command(41, 0);
  c.t += sim::cycles_from_seconds(0.05);
  c.command(55, 0);
  // Time has passed as in the standard card's test, so only the missing bit 30 can keep this card
  // idle. The same command with that bit succeeds at once below.
  EXPECT_EQ(c.command(41, 0), 0x01) << "never ready for a host without HCS";
  c.command(55, 0);
  EXPECT_EQ(c.command(41, 1u << 30), 0x00);
  EXPECT_EQ(c.command(58, 0), 0x00);
  EXPECT_EQ(c.x(), 0xC0) << "CCS";
  ASSERT_EQ(c.command(17, 5), 0x00);
  const auto d = c.data_block(512);
  EXPECT_EQ(d[0], static_cast<std::uint8_t>(5 * 512 * 7 + 5));
  // CSD version 2: (C_SIZE + 1) x 512 KiB.
  ASSERT_EQ(c.command(9, 0), 0x00);
  const auto csd = c.data_block(16);
  EXPECT_EQ(csd[0] >> 6, 1);
  const std::uint32_t c_size = (csd[7] & 0x3Fu) << 16 | csd[8] << 8 | csd[9];
  // 512 KiB is 1024 blocks, so the 2048 blocks of this card need a C_SIZE of 1.
  EXPECT_EQ((c_size + 1) * 1024, 2048u);
}

TEST(SdCardModel, ReadsWritesBusyAndAddressErrorsOfAStandardCard) {
  Card c(sim::SdCard::Capacity::Standard);
  c.ready();
  EXPECT_EQ(c.command(16, 512), 0x00);
  EXPECT_EQ(c.command(17, 100), 0x20) << "unaligned byte address";
  EXPECT_EQ(c.command(17, 2048 * 512), 0x40) << "past the end";

  std::vector<std::uint64_t> written;  // what the card tells its listener
  c.card().on_block_written([&](std::uint64_t b) { written.push_back(b); });
  std::uint8_t block[512];
  for (int i = 0; i < 512; ++i) block[i] = static_cast<std::uint8_t>(255 - i);
  // A standard card takes byte addresses, here 1536, while the listener below is told block number
  // 3.
  ASSERT_EQ(c.command(24, 3 * 512), 0x00);
  c.x();
  c.x(0xFE);
  for (const std::uint8_t b : block) c.x(b);
  c.x();
  c.x();
  EXPECT_EQ(c.x() & 0x1F, 0x05);
  EXPECT_EQ(c.x(), 0x00) << "busy";
  c.select(false);
  // Bits leave high first: 0x7F is one last busy bit and then seven released ones. Selecting again
  // gives the mirror image, 0x80.
  EXPECT_EQ(c.x(), 0x7F) << "data out released one clock after select goes high";
  c.select(true);
  EXPECT_EQ(c.x(), 0x80) << "busy shows again one clock after select goes low";
  EXPECT_EQ(c.x(), 0x00) << "still busy";
  c.t += sim::cycles_from_seconds(0.002);
  EXPECT_EQ(c.x(), 0xFF);
  EXPECT_EQ(c.card().stats().blocks_written, 1u);
  EXPECT_EQ(written, std::vector<std::uint64_t>{3});

  ASSERT_EQ(c.command(18, 2 * 512), 0x00);  // blocks 2 and 3, then stop
  const auto b2 = c.data_block(512), b3 = c.data_block(512);
  EXPECT_EQ(b2[0], static_cast<std::uint8_t>(2 * 512 * 7 + 2));
  EXPECT_TRUE(std::equal(block, block + 512, b3.begin()));
  EXPECT_EQ(b3[512] << 8 | b3[513], crc16(block, 512));
  // CMD12 is sent by hand, as 0x40 | 12 = 0x4C, because the card is still streaming data and a
  // stuff byte comes before the R1. command() could take either for the answer.
  c.x(0x4C);
  for (int i = 0; i < 4; ++i) c.x(0);
  c.x(0x01);
  c.x();  // the stuff byte
  std::uint8_t r1 = 0xFF;
  for (int i = 0; i < 8 && r1 == 0xFF; ++i) r1 = c.x();
  EXPECT_EQ(r1, 0x00);

  // CSD version 1: (C_SIZE + 1) x 2^(C_SIZE_MULT + 2) x 2^READ_BL_LEN bytes.
  ASSERT_EQ(c.command(9, 0), 0x00);
  const auto csd = c.data_block(16);
  const unsigned bl_len = csd[5] & 0x0F, c_size = (csd[6] & 3u) << 10 | csd[7] << 2 | csd[8] >> 6,
                 mult = (csd[9] & 3u) << 1 | csd[10] >> 7;
  EXPECT_EQ(std::uint64_t{c_size + 1} << (mult + 2 + bl_len), 2048u * 512);

  c.card().fail_writes(true);
  ASSERT_EQ(c.command(24, 0), 0x00);
  c.x();
  c.x(0xFE);
  // 512 data bytes and two CRC bytes; the data response follows them.
  for (int i = 0; i < 514; ++i) c.x(0);
  EXPECT_EQ(c.x() & 0x1F, 0x0D) << "write error";
  ASSERT_EQ(c.command(13, 0), 0x00);
  EXPECT_EQ(c.x(), 0x04);
  EXPECT_EQ(written, std::vector<std::uint64_t>{3}) << "a refused write is not on the card";
}

}  // namespace
