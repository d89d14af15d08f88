// Our own sigrok decoders (sigrok/decoders, through SIGROKDECODE_DIR) over a trace of a booted
// machine, checked against the devices' own logs: tvw_ps2 must find every byte the keyboard
// sent and every byte the host sent, in order, with the host's request to send and the
// keyboard's acknowledge, and show a frame's bad parity; tvw_sdcard must name every command
// the card took and every block it read and wrote, a boot, a file list and a save long.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/devices/ps2_typist.h"
#include "sim/frontend/headless/board_trace.h"
#include "tests/support/booted_editor.h"
#include "tests/headless/sigrok_cli.h"
#include "tests/support/tvwriter_process.h"

namespace {

using namespace tvw_test;
using Bytes = std::vector<std::uint8_t>;
using sim::Ps2Key;

// Each text is read as hexadecimal up to its first character that is no hex digit, so "FA" gives
// 250. A text that does not begin with a number makes std::stoul throw, which fails the calling
// test.
Bytes hex_bytes(const std::vector<std::string> &texts) {
  Bytes out;
  for (const std::string &h : texts) out.push_back(static_cast<std::uint8_t>(std::stoul(h, nullptr, 16)));
  return out;
}

// The booted editor (a file on its card) with its keyboard lines traced from power-on into `vcd`.
struct TracedEditor {
  // The trace is attached while the editor is still unbooted; callers run boot() afterwards, so
  // the bytes exchanged during the boot are in the trace as well as in the devices' logs.
  explicit TracedEditor(const std::string &vcd, const std::vector<std::string> &lines = {"ps2_clk", "ps2_data"})
      : trace(editor.machine().board(), vcd, lines) {}
  // Must stay declared before the trace: members are built in this order and destroyed in reverse,
  // and the trace is built on this editor's board.
  testsupport::BootedEditor editor{{{"NOTE.TXT", "A note.\r\n"}}};
  sim::frontend::BoardTrace trace;
};

// Ties the decoder's clk and data inputs to the signal names that TracedEditor traces by default;
// a renamed signal has to change in both places.
constexpr const char *kPs2 = "tvw_ps2:clk=ps2_clk:data=ps2_data";

TEST(SigrokDecoders, Ps2LineFindsEveryByteBothWaysAsTheKeyboardLoggedThem) {
  ASSERT_TRUE(have_sigrok()) << "sigrok-cli is not installed (scripts/setup.sh test installs it)";
  ScratchDir dir;
  const std::string vcd = dir.file("t.vcd");
  TracedEditor t(vcd);
  t.editor.boot();
  t.editor.press({testsupport::key(Ps2Key::F1)});  // the file list
  t.editor.press({testsupport::key(Ps2Key::Escape)});
  t.editor.type("Hello, \"PS/2\"!\n");
  t.editor.press({testsupport::shift(Ps2Key::Left), testsupport::ctrl(Ps2Key::C)});
  t.editor.type("ab");
  // The trace object is still alive when sigrok-cli opens the file, so what it has buffered must
  // be written out first.
  t.trace.flush();
  const auto &kbd = t.editor.keyboard();

  // One decoder run serves all the checks below: the annotation classes named after -A are printed
  // together and told apart by the text each line starts with.
  const std::string out = sigrok(vcd, std::string("-P ") + kPs2 + " -A tvw_ps2=keyboard:host:rts:ack:nack:error");
  const Bytes from_keyboard = hex_bytes(lines_with(out, "tvw_ps2-1: Keyboard: "));
  const Bytes from_host = hex_bytes(lines_with(out, "tvw_ps2-1: Host: "));
  // Keeps the comparisons below from passing on two empty lists.
  ASSERT_GE(kbd.host_bytes().size(), 3u) << "Reset, and the command that lights Num Lock\n" << out;
  // Comparing whole vectors checks values, count and order within one direction; how the two
  // directions interleave is not compared here.
  EXPECT_EQ(from_keyboard, kbd.sent_bytes()) << from_keyboard.size() << " " << kbd.sent_bytes().size() << out;
  EXPECT_EQ(from_host, kbd.host_bytes()) << out;
  EXPECT_EQ(lines_with(out, "tvw_ps2-1: Request to send").size(), kbd.host_bytes().size()) << out;
  EXPECT_EQ(lines_with(out, "tvw_ps2-1: Acknowledge").size(), kbd.host_bytes().size()) << out;
  EXPECT_TRUE(lines_with(out, "tvw_ps2-1: No acknowledge").empty()) << out;
  EXPECT_TRUE(lines_with(out, "tvw_ps2-1: Keyboard: frame").empty()) << out;
  EXPECT_NE(out.find("Keyboard: FA"), std::string::npos) << "Reset's acknowledge";
  EXPECT_NE(out.find("Keyboard: AA"), std::string::npos) << "the self-test passed";
}

TEST(SigrokDecoders, Ps2LineShowsAFrameWithBadParityAndTheHostsResend) {
  ASSERT_TRUE(have_sigrok()) << "sigrok-cli is not installed (scripts/setup.sh test installs it)";
  ScratchDir dir;
  const std::string vcd = dir.file("t.vcd");
  TracedEditor t(vcd);
  t.editor.boot();
  // Set after the boot, so the one spoiled frame is the first that typing q sends, its make code
  // 15.
  t.editor.keyboard().corrupt_parity(1);
  t.editor.type("q");
  t.trace.flush();

  // The request to send and the acknowledge are left out of the classes on purpose of the match
  // below: it needs the host's FE on the line straight after the parity error, and a selected rts
  // line would come between them.
  const std::string out = sigrok(vcd, std::string("-P ") + kPs2 + " -A tvw_ps2=keyboard:host:parity-err:error");
  // Exactly one also means that the byte sent again arrived with good parity.
  EXPECT_EQ(lines_with(out, "tvw_ps2-1: Parity error").size(), 1u) << out;
  EXPECT_EQ(lines_with(out, "tvw_ps2-1: Keyboard: parity error in 15").size(), 1u) << "q's make code" << out;
  EXPECT_NE(out.find("Keyboard: 15\ntvw_ps2-1: Parity error\ntvw_ps2-1: Keyboard: parity error in 15\ntvw_ps2-1: Host: FE"),
            std::string::npos)
      << "the host asks for the byte again" << out;
}

TEST(SigrokDecoders, SdcardNamesEveryCommandAndBlockOfAFileListAndASave) {
  ASSERT_TRUE(have_sigrok()) << "sigrok-cli is not installed (scripts/setup.sh test installs it)";
  ScratchDir dir;
  const std::string vcd = dir.file("t.vcd");
  TracedEditor t(vcd, {"sd_sck", "sd_mosi", "sd_miso", "sd_cs"});
  t.editor.boot();
  t.editor.press({testsupport::key(Ps2Key::F1)});
  // Waiting for each screen lets the card traffic behind it finish before the next key is pressed.
  ASSERT_TRUE(t.editor.wait_for("Select File + [Enter] / [ESC]")) << t.editor.screen();
  t.editor.press({testsupport::key(Ps2Key::Escape)});
  ASSERT_TRUE(t.editor.wait_for_editor());
  t.editor.type("Hi");
  t.editor.press({testsupport::key(Ps2Key::F2)});
  ASSERT_TRUE(t.editor.wait_for("File Name + [Enter] / [ESC]")) << t.editor.screen();
  t.editor.type("a.txt\n");
  ASSERT_TRUE(t.editor.wait_for("OK")) << t.editor.screen();
  ASSERT_TRUE(t.editor.wait_for_editor(90)) << t.editor.screen();
  t.trace.flush();
  const auto &stats = t.editor.machine().board().card.stats();
  // These minimums make the equal counts below meaningful, since zero blocks would match zero
  // lines.
  ASSERT_GE(stats.blocks_read, 4u) << "the MBR, the boot sector, the directory, the FAT";
  ASSERT_GE(stats.blocks_written, 3u) << "the file's data, the FAT and the directory";

  // The comma stacks tvw_sdcard on the spi decoder, which turns the four lines into bytes for it;
  // -A then prints the upper decoder's annotations only.
  const std::string out = sigrok(vcd, "-P spi:clk=sd_sck:mosi=sd_mosi:miso=sd_miso:cs=sd_cs,tvw_sdcard -A tvw_sdcard");
  EXPECT_EQ(lines_with(out, "tvw_sdcard-1: Command: ").size(), stats.commands) << out;
  EXPECT_EQ(lines_with(out, "tvw_sdcard-1: Read block: 512 bytes from ").size(), stats.blocks_read) << out;
  std::size_t accepted = 0;
  // The prefix is cut off, leaving the address and the outcome; each line that ends in ",
  // accepted" adds one, so a block with another outcome is not counted as written.
  for (const std::string &w : lines_with(out, "tvw_sdcard-1: Write block: 512 bytes to "))
    accepted += w.ends_with(", accepted");
  EXPECT_EQ(accepted, stats.blocks_written) << out;
  EXPECT_TRUE(lines_with(out, "tvw_sdcard-1: No response").empty()) << out;
  EXPECT_TRUE(lines_with(out, "tvw_sdcard-1: Chip select").empty()) << out;
  // The three lines must follow one another directly, which ties the R1 response 00 (no error
  // bits) and the 512 bytes to the read of address 0.
  EXPECT_NE(out.find("Command: CMD17 (READ_SINGLE_BLOCK) 0x00000000\ntvw_sdcard-1: Response: R1 00\n"
                     "tvw_sdcard-1: Read block: 512 bytes from 0x00000000\n"),
            std::string::npos)
      << "the MBR first" << out;
}

}  // namespace
