// The --vcd trace read by sigrok-cli, as someone who debugs the board with it would: the spi
// and sdcard_spi decoders find the card's commands and the blocks read in a boot where F1
// loads the newcomer's file, and the ps2 decoder finds a key's make and break codes.
//
// Two habits of Debian's decoders (libsigrokdecode 0.5.3) shape the checks. sdcard_spi never
// empties its block buffer after a CMD17, so it follows the traffic up to the second read
// only; the spi decoder's bytes show every read. And ps2 reads device frames only and ends
// one at a twelfth falling clock edge, which the next frame's start bit gives; so each frame
// is decoded from a point just before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sim/kernel/types.h"
#include "tests/headless/sigrok_cli.h"
#include "tests/support/tvwriter_process.h"

namespace {

using namespace tvw_test;
using Bytes = std::vector<std::uint8_t>;

constexpr const char *kScript = "<wait 150><F1><wait 30><Enter>";
constexpr unsigned kF1Frame = 150;

Bytes hex_bytes(const std::string &text, const std::string &prefix) {
  Bytes out;
  for (const std::string &h : lines_with(text, prefix)) out.push_back(static_cast<std::uint8_t>(std::stoul(h, nullptr, 16)));
  return out;
}

Bytes sector_of(const std::string &image, std::uint64_t byte_address) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(byte_address));
  Bytes s(512);
  in.read(reinterpret_cast<char *>(s.data()), 512);
  return s;
}

unsigned get16(const Bytes &s, std::size_t at) { return s[at] | s[at + 1] << 8; }

// The times (in the trace's units) at which the keyboard's clock falls, from the VCD text.
std::vector<std::uint64_t> clock_falls(const std::string &vcd) {
  const std::size_t decl = vcd.find(" ps2_clk $end");
  const std::size_t var = vcd.rfind("$var wire 1 ", decl);
  const std::string id = vcd.substr(var + 12, decl - var - 12);
  std::vector<std::uint64_t> falls;
  std::istringstream in(vcd.substr(vcd.find("$enddefinitions")));
  std::uint64_t now = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) now = std::stoull(line.substr(1));
    else if (line == "0" + id) falls.push_back(now);
  }
  return falls;
}

TEST(Sigrok, SpiAndSdcardDecodersFindTheCardsCommandsAndEveryBlockRead) {
  ASSERT_TRUE(have_sigrok()) << "sigrok-cli is not installed (scripts/setup.sh test installs it)";
  ScratchDir dir;
  const RunResult r = run_tvwriter(
      dir, "--headless --type '" + std::string(kScript) + "' --frames 260 --vcd t.vcd --vcd-signals ps2,sd --screen s.txt");
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_NE(read_file(dir.file("s.txt")).find("Welcome to tvwriter!"), std::string::npos) << "F1 loaded README.TXT";
  const std::string vcd = dir.file("t.vcd"), image = dir.file("tvwriter-card.img");
  EXPECT_EQ(read_file(vcd).find("dac"), std::string::npos) << "--vcd-signals left the DAC out";

  const std::string spi = "-P spi:clk=sd_sck:mosi=sd_mosi:miso=sd_miso:cs=sd_cs";
  const std::vector<std::string> commands = lines_with(sigrok(vcd, spi + ",sdcard_spi -A sdcard_spi"), "sdcard_spi-1: Command: ");
  ASSERT_GE(commands.size(), 6u);
  EXPECT_EQ(commands[0], "CMD0 (GO_IDLE_STATE)");
  EXPECT_EQ(commands[1], "CMD8 (SEND_IF_COND)");
  std::size_t i = 2;
  for (; i + 1 < commands.size() && commands[i] == "CMD55 (APP_CMD)"; i += 2)
    EXPECT_EQ(commands[i + 1], "ACMD41 (SD_SEND_OP_COND)");
  EXPECT_GE(i, 4u) << "at least one ACMD41";
  ASSERT_LT(i + 2, commands.size());
  EXPECT_EQ(commands[i], "CMD58 (READ_OCR)");
  EXPECT_EQ(commands[i + 1], "CMD16 (SET_BLOCKLEN)");
  EXPECT_EQ(commands[i + 2], "CMD17 (READ_SINGLE_BLOCK)");

  // Every byte both ways from the spi decoder: the commands on MOSI, each read's data block
  // (after its 0xFE token) on MISO, checked against the card image.
  const Bytes mosi = hex_bytes(sigrok(vcd, spi + " -A spi=mosi-data"), "spi-1: ");
  const Bytes miso = hex_bytes(sigrok(vcd, spi + " -A spi=miso-data"), "spi-1: ");
  ASSERT_EQ(mosi.size(), miso.size());
  std::vector<std::uint64_t> reads;
  for (std::size_t at = 0; at + 6 <= mosi.size(); ++at) {
    if (mosi[at] == 0xFF) continue;
    const unsigned cmd = mosi[at] & 0x3F;
    const std::uint64_t arg = static_cast<std::uint64_t>(mosi[at + 1]) << 24 | mosi[at + 2] << 16 | mosi[at + 3] << 8 | mosi[at + 4];
    at += 5;
    if (cmd != 17) continue;
    std::size_t token = at + 1;
    while (token < miso.size() && miso[token] != 0xFE) ++token;
    ASSERT_LE(token + 1 + 512, miso.size()) << "the block of the read at " << arg;
    EXPECT_EQ(Bytes(miso.begin() + static_cast<long>(token) + 1, miso.begin() + static_cast<long>(token) + 513),
              sector_of(image, arg))
        << "the block read at byte " << arg;
    reads.push_back(arg);
    at = token + 514;
  }
  // The MBR, the volume's boot sector, the root directory (the file list) and README.TXT's
  // first cluster (its data) are among them; a card of 64 MiB is addressed in bytes.
  const Bytes boot = sector_of(image, 2048 * 512);
  const std::uint64_t root = 2048 + get16(boot, 14) + boot[16] * get16(boot, 22);
  const std::uint64_t data = root + get16(boot, 17) * 32 / 512;
  for (std::uint64_t lba : {std::uint64_t{0}, std::uint64_t{2048}, root, data})
    EXPECT_NE(std::find(reads.begin(), reads.end(), lba * 512), reads.end()) << "sector " << lba;
}

TEST(Sigrok, Ps2DecoderFindsTheMakeAndBreakOfAKey) {
  ASSERT_TRUE(have_sigrok()) << "sigrok-cli is not installed (scripts/setup.sh test installs it)";
  ScratchDir dir;
  const RunResult r =
      run_tvwriter(dir, "--headless --type '" + std::string(kScript) + "' --frames 260 --vcd t.vcd --vcd-signals ps2");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string vcd = dir.file("t.vcd");
  // The trace's unit is 10 ns; the keyboard's frames after F1 went down, each from just
  // before its first falling edge (the clock falls every 80 us within a frame; a gap of
  // over 120 us starts the next).
  const std::uint64_t f1_down = kF1Frame * sim::kFrameCycles * 1100 / 63 / 10;
  std::vector<std::uint64_t> starts;
  std::uint64_t last = 0;
  for (std::uint64_t t : clock_falls(read_file(vcd))) {
    if (t > f1_down && t - last > 12'000) starts.push_back(t);
    last = t;
  }
  ASSERT_EQ(starts.size(), 6u) << "F1: 05, F0 05; Enter: 5A, F0 5A";
  Bytes decoded;
  for (std::size_t k = 0; k + 1 < starts.size(); ++k) {  // the last frame has no frame after it
    const Bytes words =
        hex_bytes(sigrok(vcd, "-P ps2:clk=ps2_clk:data=ps2_data -A ps2=word", ":skip=" + std::to_string(starts[k] - 10)),
                  "ps2-1: Data: ");
    ASSERT_FALSE(words.empty()) << "frame " << k;
    decoded.push_back(words[0]);
  }
  EXPECT_EQ(decoded, (Bytes{0x05, 0xF0, 0x05, 0x5A, 0xF0}));
}

}  // namespace
