// The gdb server on the chip image: a raw protocol client in the test against the machine in
// a thread of its own, and gdb-multiarch itself in batch mode against the tvwriter program.
#include "sim/debug/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

#include "sim/board/machine.h"
#include "sim/debug/rsp_packet.h"
#include "sim/m4k/cost_model.h"
#include "sim/m4k/flash_image.h"
#include "tests/debug/raw_frame.h"
#include "tests/debug/rsp_client.h"

namespace sim::debug {
namespace {

const std::string kElf = TVW_BINARY_DIR "/chip/tvwriter.elf";
using namespace std::chrono_literals;
// The one deadline for anything the machine does while the test waits: the chip image runs
// slowly under the sanitizers on a busy host, and the wait ends as soon as it is done.
constexpr auto kPatience = 90s;

// The chip image running on a board in a thread, with a gdb server on a free port.
class DebuggedMachine {
 public:
  explicit DebuggedMachine(unsigned frames)
      : image_(chip::load_image_file(kElf)),
        machine_(BoardConfig{}, image_, chip::CostModel{}),
        server_(*machine_.chip_core(), 0) {
    done_ = std::async(std::launch::async, [this, frames] {
      server_.wait_for_debugger();
      machine_.watch_chip(&server_);
      machine_.run_frames(frames);
      return machine_.now();
    });
  }
  ~DebuggedMachine() { done_.wait(); }
  std::uint16_t port() const { return server_.port(); }
  const chip::FlashImage &image() const { return image_; }
  // Whether the run ends within `limit` (it ends once nobody stops it).
  bool finishes_within(std::chrono::seconds limit) { return done_.wait_for(limit) == std::future_status::ready; }

 private:
  chip::FlashImage image_;
  Machine machine_;
  GdbServer server_;
  std::future<Cycle> done_;
};

TEST(GdbServer, StopsTheWholeBoardAndReadsAndWritesTheChip) {
  DebuggedMachine m(600);
  Client gdb(m.port());
  EXPECT_EQ(gdb.reply(), "T05");  // stopped on attach, at the reset vector
  const std::string regs = gdb.ask("g");
  ASSERT_EQ(regs.size(), 38u * 8);
  EXPECT_EQ(regs.substr(37 * 8, 8), hex_le32(0xBFC00000u)) << "pc";
  EXPECT_EQ(gdb.ask("p25"), hex_le32(0xBFC00000u));

  // Flash reads as the image holds it; RAM takes a write; flash and nothing refuse one.
  const std::uint8_t *entry = m.image().at(0x1D007000u);
  EXPECT_EQ(gdb.ask("m9d007000,4"), to_hex(entry, 4));
  EXPECT_EQ(gdb.ask("M80000200,4:deadbeef"), "OK");
  EXPECT_EQ(gdb.ask("ma0000200,4"), "deadbeef") << "the same RAM through kseg1";
  EXPECT_EQ(gdb.ask("m40000000,4")[0], 'E');
  EXPECT_EQ(gdb.ask("P4=78563412"), "OK");
  EXPECT_EQ(gdb.ask("p4"), "78563412");

  // A breakpoint by address in flash, reached by continuing.
  const auto symbol = m.image().symbol("_Z10ps2readkeyv");  // C++ names are mangled in the ELF
  ASSERT_TRUE(symbol);
  const std::uint32_t readkey = *symbol;
  char z0[32];
  std::snprintf(z0, sizeof z0, "Z0,%x,4", readkey);
  EXPECT_EQ(gdb.ask(z0), "OK");
  EXPECT_EQ(gdb.ask("c"), "T05");
  EXPECT_EQ(gdb.ask("p25"), hex_le32(readkey));
  z0[0] = 'z';
  EXPECT_EQ(gdb.ask(z0), "OK");

  // While stopped, nothing on the board moves: RAM and the cycle count read the same twice,
  // a while apart (a wall-clock pause, since it is the absence of change that is checked).
  const std::string ram = gdb.ask("m80000000,800"), count = gdb.ask("p49");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gdb.ask("m80000000,800"), ram);
  EXPECT_EQ(gdb.ask("p49"), count);
  EXPECT_EQ(gdb.ask("s"), "T05");
  EXPECT_NE(gdb.ask("p25"), hex_le32(readkey)) << "a step moves on";

  // Ctrl+C stops a running machine; time has moved in between. On a busy host the machine's
  // thread may not have run at all before the Ctrl+C: then it is let go again.
  const std::string stepped = gdb.ask("p49");
  std::string stopped_at;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  do {
    gdb.raw(rsp_frame("c"));
    std::this_thread::sleep_for(100ms);
    gdb.raw("\x03");
    ASSERT_EQ(gdb.reply(), "T02");
    stopped_at = gdb.ask("p49");
  } while (stopped_at == stepped && std::chrono::steady_clock::now() < end);
  EXPECT_NE(stopped_at, stepped);

  EXPECT_EQ(gdb.ask("D"), "OK");
  EXPECT_TRUE(m.finishes_within(kPatience)) << "a detached machine runs on";
}

TEST(GdbServer, AWatchpointOnRamStopsAtTheStoreThatHitsIt) {
  DebuggedMachine m(300);
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  const auto symbol = m.image().symbol("drawcount");
  ASSERT_TRUE(symbol);
  const std::uint32_t drawcount = *symbol;
  char z2[32];
  std::snprintf(z2, sizeof z2, "Z2,%x,2", drawcount);
  EXPECT_EQ(gdb.ask(z2), "OK");
  char hit[48];
  std::snprintf(hit, sizeof hit, "T05watch:%x;", drawcount);
  EXPECT_EQ(gdb.ask("c"), hit);
  EXPECT_EQ(gdb.ask("Z2,9d007000,4")[0], 'E') << "watchpoints are for RAM";
  EXPECT_EQ(gdb.ask("D"), "OK");
  EXPECT_TRUE(m.finishes_within(kPatience));
}

TEST(GdbServer, ADebuggerThatVanishesMidPacketLetsTheMachineRunOn) {
  DebuggedMachine m(120);
  {
    Client gdb(m.port());
    ASSERT_EQ(gdb.reply(), "T05");
    gdb.raw("$m9d00");  // and gone
  }
  EXPECT_TRUE(m.finishes_within(kPatience));
}

// Packets no debugger should send: each gets its error reply (or the empty reply, where the
// protocol has it for a command not known), changes nothing, and the session goes on.
TEST(GdbServer, HostilePacketsAreRefusedAndTheSessionGoesOn) {
  DebuggedMachine m(120);
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  const std::string registers = gdb.ask("g");
  ASSERT_EQ(registers.size(), 38u * 8);
  std::string runs = "0";
  while (runs.size() / 2 * 97 < kMaxPacketPayload) runs += "*~";
  const struct {
    const char *what;
    std::string frame;  // as sent
    const char *reply;
  } cases[] = {
      {"empty", "$#00", ""},
      {"over the packet size", rsp_frame("m" + std::string(kMaxPacketPayload, '0')), "E01"},
      {"a megabyte", rsp_frame("M0,1:" + std::string(1 << 20, '0')), "E01"},
      {"over the packet size by run lengths", raw_frame(runs), "E01"},
      {"G with a digit that is no hex", rsp_frame("G" + std::string(37 * 8, '0') + "0000000z"), "E01"},
      {"G with part of a register", rsp_frame("G" + std::string(38 * 8 - 1, '0')), "E01"},
      {"G with nothing", rsp_frame("G"), "E01"},
      {"m with no hex address", rsp_frame("mxyz,4"), "E01"},
      {"M with data that is no hex", rsp_frame("Ma0000000,2:zz00"), "E01"},
      {"p with no hex number", rsp_frame("p2g"), "E01"},
      {"P with no value", rsp_frame("P2="), "E01"},
      {"c with no hex address", rsp_frame("cxyz"), "E01"},
      {"s with an address too long", rsp_frame("s123456789"), "E01"},
      {"Z with no length", rsp_frame("Z0,9d007000"), "E01"},
      {"qXfer with no range", rsp_frame("qXfer:features:read:target.xml:zz"), "E01"},
      {"a command not known", rsp_frame("!"), ""},
  };
  for (const auto &c : cases) {
    gdb.raw(c.frame);
    EXPECT_EQ(gdb.reply(), c.reply) << c.what;
    EXPECT_EQ(gdb.ask("?"), "T05") << c.what << ": still stopped";
  }
  EXPECT_EQ(gdb.ask("g"), registers) << "a refused packet wrote registers";
  EXPECT_EQ(gdb.ask("D"), "OK");
  EXPECT_TRUE(m.finishes_within(kPatience));
}

// gdb-multiarch itself, with the ELF, against the program as a user starts it.
// gdb-multiarch in batch mode with `commands` (after `target remote`), against the program
// as a user starts it: gdb's output and the program's exit status.
struct GdbSession {
  std::string log, status;
};
GdbSession run_gdb_session(const std::string &commands, unsigned frames) {
  const auto dir = std::filesystem::temp_directory_path() / ("tvw-gdb-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string port = free_port();

  std::ofstream(dir / "session.gdb") << "set pagination off\n"
                                        "target remote :" << port << "\n" << commands;
  const std::string program = TVW_BINARY_DIR "/tvwriter --headless --no-card --chip " + kElf + " --gdb " + port +
                              " --frames " + std::to_string(frames) + " --screen screen.txt > run.log 2>&1; echo $? > status";
  const std::string cd = "cd '" + dir.string() + "' && ";
  // gdb starts once the program says it listens.
  const std::string listening = "timeout 90 sh -c 'until grep -qs \"waits at its reset vector\" run.log; do sleep 0.05; done'";
  const int rc = std::system((cd + "(" + program + ") & " + cd + listening + " && timeout 180 gdb-multiarch -batch -x session.gdb " +
                              kElf + " > gdb.log 2>&1; wait")
                                 .c_str());
  EXPECT_EQ(rc, 0);
  std::stringstream gdb_log, status;
  gdb_log << std::ifstream(dir / "gdb.log").rdbuf();
  status << std::ifstream(dir / "status").rdbuf();
  std::filesystem::remove_all(dir);
  return {gdb_log.str(), status.str()};
}

TEST(GdbServer, GdbMultiarchBreaksByNameReadsAGlobalStepsContinuesAndDetaches) {
  ASSERT_EQ(std::system("command -v gdb-multiarch > /dev/null"), 0) << "gdb-multiarch is missing: run scripts/setup.sh test";
  const GdbSession s = run_gdb_session(
      "break ps2readkey\n"
      "continue\n"
      "print drawcount\n"
      "info registers pc epc\n"
      "step\n"
      "continue\n"
      "delete\n"
      "detach\n",
      200);
  EXPECT_NE(s.log.find("Breakpoint 1, ps2readkey ()"), std::string::npos) << s.log;
  EXPECT_NE(s.log.find("$1 = "), std::string::npos) << s.log;
  EXPECT_NE(s.log.find("epc"), std::string::npos) << s.log;
  EXPECT_NE(s.log.find("detached"), std::string::npos) << s.log;
  EXPECT_EQ(s.status, "0\n") << "the program runs to its end after the debugger detaches";
}

// watch, rwatch and awatch as a person types them: the write of drawcount by the video's
// frame end, a read of it by the editor's wait for a frame.
TEST(GdbServer, GdbMultiarchWatchesRwatchesAndAwatchesAGlobal) {
  ASSERT_EQ(std::system("command -v gdb-multiarch > /dev/null"), 0) << "gdb-multiarch is missing: run scripts/setup.sh test";
  const GdbSession s = run_gdb_session(
      "watch drawcount\n"
      "continue\n"
      "delete\n"
      "rwatch drawcount\n"
      "continue\n"
      "delete\n"
      "awatch drawcount\n"
      "continue\n"
      "delete\n"
      "detach\n",
      200);
  EXPECT_NE(s.log.find("Hardware watchpoint 1: drawcount"), std::string::npos) << s.log;
  EXPECT_NE(s.log.find("New value = "), std::string::npos) << s.log;
  EXPECT_NE(s.log.find("Hardware read watchpoint 2: drawcount"), std::string::npos) << s.log;
  EXPECT_NE(s.log.find("Value = "), std::string::npos) << s.log;
  EXPECT_NE(s.log.find("Hardware access (read/write) watchpoint 3: drawcount"), std::string::npos) << s.log;
  EXPECT_NE(s.log.find("detached"), std::string::npos) << s.log;
  EXPECT_EQ(s.status, "0\n") << "the program runs to its end after the debugger detaches";
}

}  // namespace
}  // namespace sim::debug
