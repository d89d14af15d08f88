// The gdb server going backwards (bs, bc): over small programs on the core alone by the raw
// protocol (at the begin of the history, with a breakpoint on the instruction it stands at,
// back to the access of a watchpoint, forward again as the run went, a write in the past, a
// history whose oldest checkpoints are gone), and gdb-multiarch's reverse commands on the
// tvwriter program from after a save.
#include <future>
#include <gtest/gtest.h>

#include "sim/debug/gdb_server.h"
#include "tests/debug/gdb_session.h"
#include "tests/debug/replayed_program.h"
#include "tests/debug/rsp_client.h"
#include "tests/support/fat_image.h"

namespace sim::debug {
namespace {

using chiptest::AssembledProgram;

// A counting loop that calls a function and stores its count to a word of RAM.
constexpr const char *kLoop =
    "setup: lui $t0, 0x8000\n li $t1, 0\n"
    "loop: addiu $t1, $t1, 1\n"
    "store: sw $t1, 0x200($t0)\n"
    " jal bump\n nop\n"
    " b loop\n nop\n"
    "bump: addiu $t2, $t2, 3\n"
    " jr $ra\n nop\n";

// The program on a target that can be taken back, run in a thread in slices with the server
// as its watcher until finish().
class ReversibleProgram {
 public:
  explicit ReversibleProgram(RunHistory::Params history = {.interval = Cycle{1} << 40, .capacity = 4}) {
    std::string why;
    built_ = AssembledProgram::build(kLoop, why);
    if (!built_) {
      ADD_FAILURE() << why;
      return;
    }
    auto target = std::make_unique<ReplayedProgram>(*built_, "setup");
    target_ = target.get();
    server_ = std::make_unique<GdbServer>(std::move(target), 0, history);
    done_ = std::async(std::launch::async, [this] {
      server_->wait_for_debugger();
      while (!finish_) server_->after_slice(target_->core().run_until(target_->core().now() + server_->slice()));
    });
  }
  ~ReversibleProgram() {
    finish_ = true;
    if (done_.valid()) done_.wait();
  }
  bool ok() const { return built_ != nullptr; }
  std::uint16_t port() const { return server_->port(); }
  std::uint32_t label(const std::string &name) const { return built_->label(name); }
  void finish() { finish_ = true; }
  bool finishes_within(std::chrono::seconds limit) { return done_.wait_for(limit) == std::future_status::ready; }

 private:
  std::unique_ptr<AssembledProgram> built_;
  ReplayedProgram *target_;  // the server's
  std::unique_ptr<GdbServer> server_;
  std::future<void> done_;
  std::atomic<bool> finish_{false};
};

constexpr const char *kBegin = "T05replaylog:begin;";

// Leaves the session: detached, the program runs on.
void detach(Client &gdb, ReversibleProgram &m) {
  EXPECT_EQ(gdb.ask("D"), "OK");
  m.finish();
  EXPECT_TRUE(m.finishes_within(Client::kPatience));
}

TEST(GdbReverse, TheServerOffersReverseStepAndContinue) {
  REQUIRE_ASSEMBLER();
  ReversibleProgram m;
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  const std::string supported = gdb.ask("qSupported:multiprocess+;swbreak+");
  EXPECT_NE(supported.find(";ReverseStep+"), std::string::npos) << supported;
  EXPECT_NE(supported.find(";ReverseContinue+"), std::string::npos) << supported;
  EXPECT_EQ(gdb.ask("bx"), "") << "no such packet";
  detach(gdb, m);
}

// At the begin of the history nothing goes back: the stop reply says where it is, and the
// core stays.
TEST(GdbReverse, AtTheBeginOfTheHistoryBothStopAtOnceAndSaySo) {
  REQUIRE_ASSEMBLER();
  ReversibleProgram m;
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  const std::string registers = gdb.ask("g");
  EXPECT_EQ(gdb.ask("bs"), kBegin);
  EXPECT_EQ(gdb.ask("bc"), kBegin);
  EXPECT_EQ(gdb.ask("g"), registers);
  EXPECT_EQ(gdb.ask("?"), kBegin) << "the last stop, asked again";
  // One step forward and two back: the second finds the begin again.
  EXPECT_EQ(gdb.ask("s"), "T05");
  EXPECT_EQ(gdb.ask("bs"), "T05");
  EXPECT_EQ(gdb.ask("g"), registers);
  EXPECT_EQ(gdb.ask("bs"), kBegin);
  detach(gdb, m);
}

// Steps back retrace the steps forward, every register as it was at each; a step forward
// after them goes where the run went.
TEST(GdbReverse, StepsBackRetraceTheStepsForward) {
  REQUIRE_ASSEMBLER();
  ReversibleProgram m;
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  std::vector<std::string> seen{gdb.ask("g")};
  for (int i = 0; i < 12; ++i) {  // into bump and back out, round the loop
    ASSERT_EQ(gdb.ask("s"), "T05");
    seen.push_back(gdb.ask("g"));
  }
  for (std::size_t i = seen.size() - 1; i-- > 0;) {
    SCOPED_TRACE(i);
    ASSERT_EQ(gdb.ask("bs"), "T05");
    EXPECT_EQ(gdb.ask("g"), seen[i]);
  }
  for (std::size_t i = 1; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(gdb.ask("s"), "T05");
    EXPECT_EQ(gdb.ask("g"), seen[i]) << "forward again as it went";
  }
  detach(gdb, m);
}

// Reverse continue stops at the last breakpoint before where the core stands, not at one on
// the instruction it stands at; forward again it stops where it stopped before.
TEST(GdbReverse, ReverseContinuePassesABreakpointOnTheCurrentInstruction) {
  REQUIRE_ASSEMBLER();
  ReversibleProgram m;
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  ASSERT_EQ(gdb.ask("Z0," + hex32(m.label("loop")) + ",4"), "OK");
  std::vector<std::string> hits;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(gdb.ask("c"), "T05");
    hits.push_back(gdb.ask("g"));
  }
  EXPECT_EQ(gdb.ask("p9"), hex_le32(3)) << "t1 before the fourth count";
  for (int i = 2; i >= 0; --i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(gdb.ask("bc"), "T05");
    EXPECT_EQ(gdb.ask("g"), hits[i]);
  }
  EXPECT_EQ(gdb.ask("bc"), kBegin) << "no breakpoint before the first";
  EXPECT_EQ(gdb.ask("p25"), hex_le32(m.label("setup")));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(gdb.ask("c"), "T05");
    EXPECT_EQ(gdb.ask("g"), hits[i]) << "forward again, the same hits";
  }
  ASSERT_EQ(gdb.ask("c"), "T05") << "and on, live, past the history's end";
  EXPECT_EQ(gdb.ask("p9"), hex_le32(4));
  detach(gdb, m);
}

// Going back, a write watchpoint stops before the store that hit it, with the value before
// the store in memory; its stop reply names the watchpoint.
TEST(GdbReverse, ReverseContinueStopsBeforeTheAccessOfAWatchpoint) {
  REQUIRE_ASSEMBLER();
  ReversibleProgram m;
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  ASSERT_EQ(gdb.ask("Z2,80000200,4"), "OK");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(gdb.ask("c"), "T05watch:80000200;");
  EXPECT_EQ(gdb.ask("m80000200,4"), hex_le32(3));
  // The core stands just after the third store: back over it first, then the second.
  for (const std::uint32_t before : {2u, 1u, 0u}) {
    SCOPED_TRACE(before);
    ASSERT_EQ(gdb.ask("bc"), "T05watch:80000200;");
    EXPECT_EQ(gdb.ask("p25"), hex_le32(m.label("store")));
    EXPECT_EQ(gdb.ask("m80000200,4"), hex_le32(before));
    EXPECT_EQ(gdb.ask("p9"), hex_le32(before + 1)) << "the count about to be stored";
  }
  EXPECT_EQ(gdb.ask("bc"), kBegin);
  ASSERT_EQ(gdb.ask("z2,80000200,4"), "OK");
  ASSERT_EQ(gdb.ask("Z2,80000200,4"), "OK");
  EXPECT_EQ(gdb.ask("c"), "T05watch:80000200;") << "forward again: the first store";
  EXPECT_EQ(gdb.ask("m80000200,4"), hex_le32(1));
  detach(gdb, m);
}

// A register written in the past starts a new future there: forward, the run goes from the
// value written, and the history no longer holds the old future.
TEST(GdbReverse, AWriteInThePastStartsANewFuture) {
  REQUIRE_ASSEMBLER();
  ReversibleProgram m;
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  ASSERT_EQ(gdb.ask("Z0," + hex32(m.label("store")) + ",4"), "OK");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(gdb.ask("c"), "T05");
  EXPECT_EQ(gdb.ask("p9"), hex_le32(3));
  ASSERT_EQ(gdb.ask("bc"), "T05");
  ASSERT_EQ(gdb.ask("bc"), "T05");
  EXPECT_EQ(gdb.ask("p9"), hex_le32(1));
  ASSERT_EQ(gdb.ask("c"), "T05");
  EXPECT_EQ(gdb.ask("p9"), hex_le32(2)) << "forward in the past, as it went";
  EXPECT_EQ(gdb.ask("P9=" + hex_le32(100)), "OK");
  ASSERT_EQ(gdb.ask("c"), "T05");
  EXPECT_EQ(gdb.ask("p9"), hex_le32(101)) << "the run went on from the value written";
  EXPECT_EQ(gdb.ask("m80000200,4"), hex_le32(100));
  ASSERT_EQ(gdb.ask("bc"), "T05");
  EXPECT_EQ(gdb.ask("p9"), hex_le32(100)) << "back in the new future: to the write's own stop";
  ASSERT_EQ(gdb.ask("bc"), "T05");
  EXPECT_EQ(gdb.ask("p9"), hex_le32(1)) << "and before it, the history as it was";
  detach(gdb, m);
}

// A write of the debugger's at the history's end is made again at its point in every replay:
// back before it, memory holds what it held; forward again, the write is there.
TEST(GdbReverse, ADebuggersWriteIsMadeAgainAtItsPointInEveryReplay) {
  REQUIRE_ASSEMBLER();
  ReversibleProgram m;
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  ASSERT_EQ(gdb.ask("Z0," + hex32(m.label("bump")) + ",4"), "OK");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(gdb.ask("c"), "T05");
  EXPECT_EQ(gdb.ask("M80000300,4:efbeadde"), "OK");
  EXPECT_EQ(gdb.ask("Pa=" + hex_le32(0x700)), "OK") << "t2, which bump counts up";
  ASSERT_EQ(gdb.ask("c"), "T05");
  EXPECT_EQ(gdb.ask("pa"), hex_le32(0x703));
  ASSERT_EQ(gdb.ask("bc"), "T05");
  EXPECT_EQ(gdb.ask("m80000300,4"), "efbeadde") << "at the write's own point: written";
  EXPECT_EQ(gdb.ask("pa"), hex_le32(0x700));
  ASSERT_EQ(gdb.ask("bc"), "T05");
  EXPECT_EQ(gdb.ask("m80000300,4"), "00000000") << "before the write";
  EXPECT_EQ(gdb.ask("pa"), hex_le32(0));
  ASSERT_EQ(gdb.ask("c"), "T05");
  ASSERT_EQ(gdb.ask("c"), "T05");
  EXPECT_EQ(gdb.ask("m80000300,4"), "efbeadde") << "forward again, through the write";
  EXPECT_EQ(gdb.ask("pa"), hex_le32(0x703));
  detach(gdb, m);
}

// With checkpoints every few instructions and room for three, the oldest go: the history
// begins at the oldest kept, and going back stops there.
TEST(GdbReverse, TheHistoryBeginsAtTheOldestCheckpointKept) {
  REQUIRE_ASSEMBLER();
  ReversibleProgram m({.interval = 20, .capacity = 3});
  ASSERT_TRUE(m.ok());
  Client gdb(m.port());
  ASSERT_EQ(gdb.reply(), "T05");
  for (int i = 0; i < 80; ++i) ASSERT_EQ(gdb.ask("s"), "T05");
  const std::string here = gdb.ask("g");
  int back = 0;
  while (gdb.ask("bs") == "T05") ++back;
  EXPECT_GT(back, 10) << "back over the last checkpoints";
  EXPECT_LT(back, 70) << "not to the start";
  EXPECT_NE(gdb.ask("p25"), hex_le32(m.label("setup")));
  for (int i = 0; i < back; ++i) ASSERT_EQ(gdb.ask("s"), "T05");
  EXPECT_EQ(gdb.ask("g"), here) << "forward again to where it stood";
  detach(gdb, m);
}

// Whether `log` holds `parts` in this order, from `at` on; where the last ends (npos: not).
std::size_t in_order(const std::string &log, std::initializer_list<std::string> parts, std::size_t at = 0) {
  for (const auto &p : parts) {
    if (at == std::string::npos) return at;
    at = log.find(p, at);
    if (at != std::string::npos) at += p.size();
  }
  return at;
}

// A person types "ab", saves it as T.TXT and types "c". Stopped after the save, gdb goes back
// to the store of `num` (the text's length) that typing "b" made, out to its caller, forward
// over the call and back into it; then the run goes on to its end as it would have without
// the debugger: the same screen, the saved file on the card.
TEST(GdbReverse, GdbMultiarchGoesBackFromAfterASaveToTheStoreOfAGlobalAndIntoItsFunction) {
  if (std::system("command -v gdb-multiarch > /dev/null") != 0)
    GTEST_SKIP() << "gdb-multiarch is missing: run scripts/setup.sh test";
  const std::string keys = " --type '<wait 150>ab<F2>T.TXT<Enter><wait 60>c' --frames 420 --screen screen.txt";
  testsupport::FatImage card{4096}, plain_card{4096};
  const Session s = debug_session("--card " + card.path().string() + keys,
                                  "break savetextfile\n"
                                  "continue\n"
                                  "finish\n"  // the save done: the card written
                                  "delete\n"
                                  "watch num\n"
                                  "reverse-continue\n"  // to the store of typing "b"
                                  "bt\n"
                                  "print num\n"
                                  "reverse-finish\n"  // out to the caller, before the call
                                  "print num\n"
                                  "next\n"  // forward over it again: the store again
                                  "print num\n"
                                  "reverse-step\n"  // back into the function that wrote it
                                  "bt 1\n"
                                  "print num\n"
                                  "reverse-next\n"
                                  "reverse-stepi\n"
                                  "stepi\n"
                                  "delete\n"
                                  "continue\n");
  const std::string &log = s.log;
  for (const char *refused : {"not supported", "Cannot", "No more reverse-execution history"})
    EXPECT_EQ(log.find(refused), std::string::npos) << refused << "\n" << log;
  std::size_t at = in_order(log, {"Value returned is $1 = 0", "Hardware watchpoint 2: num"});
  at = in_order(log, {"Old value = 2", "New value = 1", "insertchar (", "textbuf.cpp:"}, at);
  EXPECT_NE(at, std::string::npos) << "reverse-continue to the store\n" << log;
  at = in_order(log, {"#0  insertchar (", "storechar (c=98 'b'", "typechar (", "main () at"}, at);
  at = in_order(log, {"$2 = 1", "in storechar (c=98 'b'", "$3 = 1"}, at);
  EXPECT_NE(at, std::string::npos) << "reverse-finish to the call\n" << log;
  at = in_order(log, {"Old value = 1", "New value = 2", "$4 = 2"}, at);
  EXPECT_NE(at, std::string::npos) << "next, forward in the past: the store again\n" << log;
  at = in_order(log, {"#0  insertchar (", "textbuf.cpp:", "$5 = 2"}, at);
  EXPECT_NE(at, std::string::npos) << "reverse-step into the function\n" << log;
  EXPECT_NE(in_order(log, {"[Inferior 1 (Remote target) exited normally]"}, at), std::string::npos) << log;
  EXPECT_EQ(s.status, "0\n");

  const std::string plain = "cd " + testsupport::quoted(std::filesystem::path(plain_card.path()).parent_path().string()) + " && " +
                            TVW_BINARY_DIR "/tvwriter --headless --chip " + kChipElf + " --card " + plain_card.path().string() + keys;
  ASSERT_EQ(testsupport::shell(plain), 0);
  EXPECT_EQ(s.screen, read_text(plain_card.path().parent_path() / "screen.txt")) << "the run went on as without the debugger";
  EXPECT_NE(s.screen.find("abc"), std::string::npos) << s.screen;
  EXPECT_EQ(card.get("T.TXT"), "ab");
  EXPECT_EQ(card.fsck(), "");
}

// A card taken out and put back begins the history anew: going back from the key after it
// stops where the card went in, with the key before it still typed, and the run goes on.
TEST(GdbReverse, GdbMultiarchGoesBackNoFurtherThanACardPutIn) {
  if (std::system("command -v gdb-multiarch > /dev/null") != 0)
    GTEST_SKIP() << "gdb-multiarch is missing: run scripts/setup.sh test";
  testsupport::FatImage card{4096};
  const Session s = debug_session("--card " + card.path().string() +
                                      " --type '<wait 150>a<Eject><wait 5><InsertCard>b' --frames 300",
                                  "break insertchar\n"
                                  "continue\n"  // typing "a"
                                  "continue\n"  // typing "b", after the card went back in
                                  "reverse-continue\n"
                                  "print num\n"
                                  "delete\n"
                                  "continue\n");
  const std::size_t at = in_order(s.log, {"Breakpoint 1, insertchar", "Breakpoint 1, insertchar",
                                          "No more reverse-execution history.", "$1 = 1",
                                          "[Inferior 1 (Remote target) exited normally]"});
  EXPECT_NE(at, std::string::npos) << s.log;
  EXPECT_EQ(s.status, "0\n");
}

}  // namespace
}  // namespace sim::debug
