// The gdb server by what a debugger sees, over small programs of known stores and loads
// (tests/support/assembled_program.h) run as the machine runs a watched core: watchpoints at the
// edges of their range, read and access watchpoints, every breakpoint and watchpoint gone
// from the core when the debugger detaches or vanishes, the CP0 registers in their places of
// the register packet, a debugger silent inside a packet dropped after the time-out, a
// breakpoint kind the server does not have answered as unsupported, a single step over a
// watched store reported as the watchpoint's stop, registers written and refused by number,
// a debugger waiting when the machine ends told so, the server on the loopback only,
// watchpoints at the edges of RAM, the target description read in pieces, and a detached
// debugger's watchpoints not brought back by the next one's.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "sim/debug/gdb_server.h"
#include "tests/support/assembled_program.h"
#include "tests/debug/rsp_client.h"
#include "tests/support/tvwriter_process.h"

namespace sim::debug {
namespace {

using namespace std::chrono_literals;
using chiptest::AssembledProgram;

// A program on a core of its own, run in a thread in slices with the server as its watcher,
// as the machine runs it, for `cycles` after the first debugger attached or until finish().
class DebuggedProgram {
 public:
  DebuggedProgram(const std::string &source, Cycle cycles) {
    std::string why;
    program_ = AssembledProgram::build(source, why);
    if (!program_) {
      ADD_FAILURE() << why;
      return;
    }
    program_->prepare("setup");
    server_ = std::make_unique<GdbServer>(*program_->core, 0);
    done_ = std::async(std::launch::async, [this, cycles] {
      server_->wait_for_debugger();
      chip::M4kCore &core = *program_->core;
      const Cycle end = core.now() + cycles;
      while (core.now() < end && !finish_) {
        const auto stop = core.run_until(std::min(end, core.now() + server_->slice()));
        if (stop != chip::M4kCore::Stop::Target) ++stops_;
        server_->after_slice(stop);
        ++slices_;
      }
    });
  }
  ~DebuggedProgram() {
    finish();
    if (done_.valid()) done_.wait();
  }
  void finish() { finish_ = true; }
  bool ok() const { return program_ != nullptr; }
  std::uint16_t port() const { return server_->port(); }
  std::uint32_t label(const std::string &name) const { return program_->label(name); }
  bool finishes_within(std::chrono::seconds limit) { return done_.wait_for(limit) == std::future_status::ready; }
  // Breakpoint and watchpoint stops of the core so far (the run loop's count).
  unsigned stops() const { return stops_; }
  // Slices the run loop has finished (it goes on while no debugger holds the core).
  unsigned slices() const { return slices_; }
  // Whether the run loop finishes `n` more slices within the one deadline.
  bool runs_on(unsigned n) const {
    const unsigned from = slices_;
    return tvw_test::eventually([&] { return slices_ >= from + n; });
  }

 private:
  std::unique_ptr<AssembledProgram> program_;
  std::unique_ptr<GdbServer> server_;
  std::future<void> done_;
  std::atomic<unsigned> stops_{0}, slices_{0};
  std::atomic<bool> finish_{false};
};

// Stores and a load around the watched bytes 0x80000201..0x80000202.
constexpr const char *kAccesses =
    "setup: lui $t0, 0x8000\n li $t1, 0x55\n"
    " sb $t1, 0x200($t0)\n"   // the byte just below
    " sb $t1, 0x203($t0)\n"   // the byte just above
    " sh $t1, 0x1fe($t0)\n"   // a halfword ending just below
    " sh $t1, 0x204($t0)\n"   // a halfword just above
    " lw $t2, 0x200($t0)\n"   // a read of all four
    "after_read: sh $t1, 0x202($t0)\n"  // a halfword over the range's last byte
    "after_store: sw $t1, 0x1fc($t0)\n"  // a word ending just below
    " sw $t1, 0x200($t0)\n"  // a word over both
    "after_word: nop\n"
    "done: b done\n nop\n";

TEST(GdbBehaviour, WatchpointsFireOnTheirAccessesAndOnlyOverTheirBytes) {
  REQUIRE_ASSEMBLER();
  const struct {
    char kind;
    const char *name;
    std::vector<const char *> stops;  // the PCs of the stops, in order (the access before each)
  } cases[] = {
      {'2', "watch", {"after_store", "after_word"}},
      {'3', "rwatch", {"after_read"}},
      {'4', "awatch", {"after_read", "after_store", "after_word"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DebuggedProgram m(kAccesses, 100000);
    ASSERT_TRUE(m.ok());
    Client gdb(m.port());
    ASSERT_EQ(gdb.reply(), "T05");
    EXPECT_EQ(gdb.ask(std::string("Z") + c.kind + ",80000201,2"), "OK");
    EXPECT_EQ(gdb.ask("Z0," + hex32(m.label("done")) + ",4"), "OK");
    for (const char *pc : c.stops) {
      SCOPED_TRACE(pc);
      EXPECT_EQ(gdb.ask("c"), std::string("T05") + c.name + ":80000201;");
      EXPECT_EQ(gdb.ask("p25"), hex_le32(m.label(pc)));
    }
    EXPECT_EQ(gdb.ask("c"), "T05") << "no more hits before the breakpoint";
    EXPECT_EQ(gdb.ask("p25"), hex_le32(m.label("done")));
    EXPECT_EQ(gdb.ask("D"), "OK");
    EXPECT_TRUE(m.finishes_within(Client::kPatience));
  }
}

// Watchpoints over the same bytes of other lengths or kinds are others: removing one leaves
// the rest watching.
TEST(GdbBehaviour, WatchpointsOfOneAddressAndOtherLengthsOrKindsAreSetAndRemovedApart) {
  REQUIRE_ASSEMBLER();
  const struct {
    const char *what, *kept, *stop, *at;
  } cases[] = {
      {"a narrower one kept", "Z2,80000201,1", "T05watch:80000201;", "after_word"},  // not the halfword at 0x202
      {"a read watchpoint kept", "Z3,80000201,2", "T05rwatch:80000201;", "after_read"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    DebuggedProgram m(kAccesses, 100000);
    ASSERT_TRUE(m.ok());
    Client gdb(m.port());
    ASSERT_EQ(gdb.reply(), "T05");
    EXPECT_EQ(gdb.ask("Z2,80000201,2"), "OK");
    EXPECT_EQ(gdb.ask(c.kept), "OK");
    EXPECT_EQ(gdb.ask("z2,80000201,2"), "OK");
    EXPECT_EQ(gdb.ask("Z0," + hex32(m.label("done")) + ",4"), "OK");
    EXPECT_EQ(gdb.ask("c"), c.stop);
    EXPECT_EQ(gdb.ask("p25"), hex_le32(m.label(c.at)));
    EXPECT_EQ(gdb.ask("c"), "T05");
    EXPECT_EQ(gdb.ask("p25"), hex_le32(m.label("done")));
    EXPECT_EQ(gdb.ask("D"), "OK");
    EXPECT_TRUE(m.finishes_within(Client::kPatience));
  }
}

// A loop over a breakpoint and a store to a watched word: once the debugger is gone (detached,
// or vanished without a word), the core neither stops at either nor keeps watching, and the
// next debugger to attach does not stop where the first one set them.
TEST(GdbBehaviour, ADebuggerLeavingTakesItsBreakpointsAndWatchpointsWithIt) {
  REQUIRE_ASSEMBLER();
  enum class Leaves { Detached, VanishedStopped, VanishedRunning };
  for (const Leaves leaves : {Leaves::Detached, Leaves::VanishedStopped, Leaves::VanishedRunning}) {
    SCOPED_TRACE(leaves == Leaves::Detached          ? "detached"
                 : leaves == Leaves::VanishedStopped ? "vanished while stopped"
                                                     : "vanished while the machine runs, nothing set");
    DebuggedProgram m("setup: lui $t0, 0x8000\n loop: sw $t1, 0x200($t0)\n addiu $t1, $t1, 1\n b loop\n nop\n",
                      Cycle{1} << 40);
    ASSERT_TRUE(m.ok());
    {
      Client first(m.port());
      ASSERT_EQ(first.reply(), "T05");
      if (leaves == Leaves::VanishedRunning) {
        first.raw(rsp_frame("c"));
        ASSERT_TRUE(m.runs_on(4));
      } else {
        EXPECT_EQ(first.ask("Z0," + hex32(m.label("loop")) + ",4"), "OK");
        EXPECT_EQ(first.ask("Z2,80000200,4"), "OK");
        EXPECT_EQ(first.ask("c"), "T05") << "the breakpoint";
        EXPECT_EQ(first.ask("c"), "T05watch:80000200;");
      }
      if (leaves == Leaves::Detached) {
        EXPECT_EQ(first.ask("D"), "OK");
      }
    }
    ASSERT_TRUE(m.runs_on(4)) << "the machine did not run on without its debugger";
    const unsigned stops = m.stops();
    Client second(m.port());
    ASSERT_EQ(second.reply(), "T05") << "attached";
    second.raw(rsp_frame("c"));
    ASSERT_TRUE(m.runs_on(4)) << "the machine did not run on for the second debugger";
    second.raw("\x03");
    EXPECT_EQ(second.reply(), "T02") << "stopped by Ctrl+C only";
    EXPECT_EQ(m.stops(), stops) << "the core stopped at a breakpoint or watchpoint nobody set";
    EXPECT_EQ(second.ask("D"), "OK");
    m.finish();
    EXPECT_TRUE(m.finishes_within(Client::kPatience));
  }
}

TEST(GdbBehaviour, TheRegisterPacketHasStatusBadVAddrCauseAndPcInGdbsPlaces) {
  REQUIRE_ASSEMBLER();
  DebuggedProgram m("setup: lui $t0, 0x8000\n fault: lw $t1, 1($t0)\n b .\n nop\n .org 0x1180\n handler: nop\n b handler\n nop\n",
                    100000);
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  EXPECT_EQ(gdb.ask("Z0," + hex32(m.label("handler")) + ",4"), "OK");
  EXPECT_EQ(gdb.ask("c"), "T05");
  const std::string g = gdb.ask("g");
  ASSERT_EQ(g.size(), 38u * 8);
  const auto reg = [&](unsigned n) { return g.substr(n * 8, 8); };
  EXPECT_EQ(reg(8), hex_le32(0x80000000u)) << "t0";
  EXPECT_EQ(reg(32), gdb.ask("p20")) << "status";
  EXPECT_NE(parse_le32(reg(32)).value_or(0) & 2u, 0u) << "status.EXL";
  EXPECT_EQ(reg(35), hex_le32(0x80000001u)) << "badvaddr";
  EXPECT_EQ(parse_le32(reg(36)).value_or(0) >> 2 & 31, 4u) << "cause: AdEL";
  EXPECT_EQ(reg(37), hex_le32(m.label("handler"))) << "pc";
  EXPECT_EQ(gdb.ask("p48"), hex_le32(m.label("fault"))) << "epc";
  EXPECT_EQ(gdb.ask("D"), "OK");
  EXPECT_TRUE(m.finishes_within(Client::kPatience));
}

// The `G` packet writes back every register it carries, the PC (its last) included, and the
// run goes on from that PC.
TEST(GdbBehaviour, TheRegisterPacketWritesEveryRegisterThePcIncluded) {
  REQUIRE_ASSEMBLER();
  DebuggedProgram m("setup: b setup\n nop\n elsewhere: addiu $t1, $t0, 1\n there: b there\n nop\n", 100000);
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  std::string g = gdb.ask("g");
  ASSERT_EQ(g.size(), 38u * 8);
  g.replace(8 * 8, 8, hex_le32(0x1234u));                 // t0
  g.replace(37 * 8, 8, hex_le32(m.label("elsewhere")));  // pc
  EXPECT_EQ(gdb.ask("G" + g), "OK");
  EXPECT_EQ(gdb.ask("p8"), hex_le32(0x1234u));
  EXPECT_EQ(gdb.ask("p25"), hex_le32(m.label("elsewhere")));
  EXPECT_EQ(gdb.ask("Z0," + hex32(m.label("there")) + ",4"), "OK");
  EXPECT_EQ(gdb.ask("c"), "T05");
  EXPECT_EQ(gdb.ask("p9"), hex_le32(0x1235u)) << "ran from the PC written";
  EXPECT_EQ(gdb.ask("D"), "OK");
  EXPECT_TRUE(m.finishes_within(Client::kPatience));
}

// A debugger that stops sending in the middle of a packet (and stays connected) is dropped
// after the server's time-out of ten seconds; the machine then runs on.
TEST(GdbBehaviour, ADebuggerSilentInsideAPacketIsDroppedAfterTheTimeOut) {
  REQUIRE_ASSEMBLER();
  DebuggedProgram m("setup: b setup\n nop\n", 1'000'000);
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  gdb.raw("$m9d00");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(gdb.closed_by_server(60'000)) << "still connected";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9s) << "dropped before its time-out";
  EXPECT_TRUE(m.finishes_within(Client::kPatience));
}

// A breakpoint kind the server does not have is answered as unsupported (an empty reply), and
// sets nothing: the program runs to the breakpoint over the stores it would have watched.
TEST(GdbBehaviour, ABreakpointKindTheServerDoesNotHaveIsUnsupportedAndSetsNothing) {
  REQUIRE_ASSEMBLER();
  DebuggedProgram m(kAccesses, 100000);
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  for (const char *kind : {"5", "9"}) {
    EXPECT_EQ(gdb.ask(std::string("Z") + kind + ",80000201,2"), "") << kind;
    EXPECT_EQ(gdb.ask(std::string("z") + kind + ",80000201,2"), "") << kind;
  }
  EXPECT_EQ(gdb.ask("Z0," + hex32(m.label("done")) + ",4"), "OK");
  EXPECT_EQ(gdb.ask("c"), "T05");
  EXPECT_EQ(gdb.ask("p25"), hex_le32(m.label("done")));
  EXPECT_EQ(gdb.ask("D"), "OK");
  EXPECT_TRUE(m.finishes_within(Client::kPatience));
}

// A single step over a store to watched bytes stops as a watchpoint does, with its address;
// a step over one that misses them is a plain stop.
TEST(GdbBehaviour, AStepOverAWatchedStoreReportsTheWatchpoint) {
  REQUIRE_ASSEMBLER();
  DebuggedProgram m(kAccesses, 100000);
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  EXPECT_EQ(gdb.ask("Z0," + hex32(m.label("after_read")) + ",4"), "OK");
  EXPECT_EQ(gdb.ask("c"), "T05");
  EXPECT_EQ(gdb.ask("z0," + hex32(m.label("after_read")) + ",4"), "OK");
  EXPECT_EQ(gdb.ask("Z2,80000201,2"), "OK");
  EXPECT_EQ(gdb.ask("s"), "T05watch:80000201;") << "the halfword over the range's last byte";
  EXPECT_EQ(gdb.ask("p25"), hex_le32(m.label("after_store")));
  EXPECT_EQ(gdb.ask("z2,80000201,2"), "OK");
  EXPECT_EQ(gdb.ask("s"), "T05") << "the word ending just below, the watchpoint gone";
  EXPECT_EQ(gdb.ask("D"), "OK");
  EXPECT_TRUE(m.finishes_within(Client::kPatience));
}

TEST(GdbBehaviour, AStepOverAWatchedLoadReportsTheReadWatchpoint) {
  REQUIRE_ASSEMBLER();
  DebuggedProgram m(kAccesses, 100000);
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  const std::string load = hex32(m.label("after_read") - 4);  // the word read over the range
  EXPECT_EQ(gdb.ask("Z0," + load + ",4"), "OK");
  EXPECT_EQ(gdb.ask("c"), "T05");
  EXPECT_EQ(gdb.ask("z0," + load + ",4"), "OK");
  EXPECT_EQ(gdb.ask("Z3,80000201,2"), "OK");
  EXPECT_EQ(gdb.ask("s"), "T05rwatch:80000201;");
  EXPECT_EQ(gdb.ask("p25"), hex_le32(m.label("after_read")));
  EXPECT_EQ(gdb.ask("D"), "OK");
  EXPECT_TRUE(m.finishes_within(Client::kPatience));
}

// The status register written with P (interrupt masks set, interrupts still off) reads back
// so; a register number past the last is an error, one of the FPU's (none here) reads as
// unavailable.
TEST(GdbBehaviour, TheStatusRegisterIsWrittenByNumberAndUnknownNumbersAreRefused) {
  REQUIRE_ASSEMBLER();
  DebuggedProgram m(kAccesses, 100000);
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  const std::string before = gdb.ask("p20");
  ASSERT_EQ(before.size(), 8u) << before;
  const std::string big_endian = before.substr(6, 2) + before.substr(4, 2) + before.substr(2, 2) + before.substr(0, 2);
  const auto status = static_cast<std::uint32_t>(std::stoul(big_endian, nullptr, 16));
  const std::string masked = hex_le32(status | 0x0000FF00u);
  EXPECT_EQ(gdb.ask("P20=" + masked), "OK");
  EXPECT_EQ(gdb.ask("p20"), masked);
  EXPECT_EQ(gdb.ask("p26"), "xxxxxxxx") << "f0";
  EXPECT_EQ(gdb.ask("P26=00000000"), "OK") << "a write to f0 goes nowhere";
  EXPECT_EQ(gdb.ask("p4a"), "E01") << "past the last register (Count, 0x49)";
  EXPECT_EQ(gdb.ask("P49=78563412"), "OK") << "Count";
  EXPECT_EQ(gdb.ask("p49"), "78563412") << "Count stands while the machine is stopped";
  EXPECT_EQ(gdb.ask("P4a=00000000"), "E01");
  EXPECT_EQ(gdb.ask("D"), "OK");
  EXPECT_TRUE(m.finishes_within(Client::kPatience));
}

// The machine ends (its server goes) while a debugger waits for the program to stop: the
// debugger is told the program ended, as by a signal.
TEST(GdbBehaviour, ADebuggerWaitingWhenTheMachineEndsIsToldSo) {
  REQUIRE_ASSEMBLER();
  auto m = std::make_unique<DebuggedProgram>(kAccesses, 5000);
  ASSERT_TRUE(m->ok());
  Client gdb(m->port());
  ASSERT_EQ(gdb.reply(), "T05");
  auto stopped = std::async(std::launch::async, [&] { return gdb.ask("c"); });
  ASSERT_TRUE(m->finishes_within(Client::kPatience)) << "the run of 5000 cycles";
  m.reset();
  EXPECT_EQ(stopped.get(), "X06");
}

// The server takes debuggers on the loopback interface only, never from the network.
TEST(GdbBehaviour, TheServerListensOnTheLoopbackInterfaceOnly) {
  REQUIRE_ASSEMBLER();
  DebuggedProgram m(kAccesses, 1000);
  ASSERT_TRUE(m.ok());
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", m.port());  // 127.0.0.1 as /proc/net/tcp writes it
  char any[32];
  std::snprintf(any, sizeof any, "00000000:%04X", m.port());
  std::ifstream table("/proc/net/tcp");
  ASSERT_TRUE(table) << "no /proc/net/tcp";
  const std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(local), std::string::npos) << text;
  EXPECT_EQ(text.find(any), std::string::npos) << text;
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  EXPECT_EQ(gdb.ask("D"), "OK");
  EXPECT_TRUE(m.finishes_within(Client::kPatience));
}

// Watchpoints at the first and last bytes of RAM are taken, one running past its end or
// outside KSEG0/KSEG1 is not, nor a memory write whose data is no hex or short; the target
// description read in small pieces comes as "m" pieces and a last "l" one.
TEST(GdbBehaviour, WatchpointsAtTheEdgesOfRamAndTheTargetDescriptionInPieces) {
  REQUIRE_ASSEMBLER();
  DebuggedProgram m(kAccesses, 100000);
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  EXPECT_EQ(gdb.ask("Z2,80000000,4"), "OK");
  EXPECT_EQ(gdb.ask("Z2,80007ffe,2"), "OK");
  EXPECT_EQ(gdb.ask("Z2,80007ffe,4"), "E01");
  EXPECT_EQ(gdb.ask("Z2,80007fff,2"), "E01") << "one byte past the end of RAM";
  EXPECT_EQ(gdb.ask("Z2,00000200,4"), "E01") << "the same offset outside KSEG0/KSEG1 is no RAM";
  EXPECT_EQ(gdb.ask("M80000200,2:zz00"), "E01") << "no hex";
  EXPECT_EQ(gdb.ask("M80000200,4:00ff"), "E01") << "fewer bytes than the length";
  EXPECT_EQ(gdb.ask("z2,80000000,4"), "OK");
  EXPECT_EQ(gdb.ask("z2,80007ffe,2"), "OK");
  std::string xml;
  for (std::size_t offset = 0;;) {
    char packet[64];
    std::snprintf(packet, sizeof packet, "qXfer:features:read:target.xml:%zx,40", offset);
    const std::string piece = gdb.ask(packet);
    ASSERT_FALSE(piece.empty());
    xml += piece.substr(1);
    offset += piece.size() - 1;
    if (piece[0] == 'l') break;
    ASSERT_EQ(piece[0], 'm');
    ASSERT_EQ(piece.size(), 0x41u) << "a whole piece before the last";
  }
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
  EXPECT_NE(xml.find("</target>"), std::string::npos) << xml;
  EXPECT_EQ(gdb.ask("D"), "OK");
  EXPECT_TRUE(m.finishes_within(Client::kPatience));
}

// A watchpoint of a debugger that detached does not come back when the next one sets one
// of its own elsewhere.
TEST(GdbBehaviour, TheNextDebuggersWatchpointBringsNoneOfTheLastOnesBack) {
  REQUIRE_ASSEMBLER();
  DebuggedProgram m("setup: lui $t0, 0x8000\n loop: sw $t1, 0x200($t0)\n after: addiu $t1, $t1, 1\n b loop\n nop\n",
                    Cycle{1} << 40);
  ASSERT_TRUE(m.ok());
  {
    Client first(m.port());
    ASSERT_EQ(first.reply(), "T05");
    EXPECT_EQ(first.ask("Z2,80000200,4"), "OK");
    EXPECT_EQ(first.ask("D"), "OK");
  }
  Client next(m.port());
  ASSERT_EQ(next.reply(), "T05");
  EXPECT_EQ(next.ask("Z2,80000400,4"), "OK");  // bytes the program never touches
  EXPECT_EQ(next.ask("Z0," + hex32(m.label("after")) + ",4"), "OK");
  EXPECT_EQ(next.ask("c"), "T05") << "at the breakpoint, the store before it passed unwatched";
  EXPECT_EQ(next.ask("p25"), hex_le32(m.label("after")));
  EXPECT_EQ(next.ask("D"), "OK");
  m.finish();
  EXPECT_TRUE(m.finishes_within(Client::kPatience));
}

}  // namespace
}  // namespace sim::debug
