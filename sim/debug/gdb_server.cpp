/*
 * Serves gdb's remote protocol on a loopback TCP socket while the simulated core stands still. The
 * run calls after_slice() between slices, which opens a session in serve() on a breakpoint, a
 * watchpoint hit or Ctrl+C, or takes a new connection. serve() loops over read_packet() and
 * handle(), whose Resume value says whether to answer, step, go back or return and let the run go
 * on. watch_hit_ carries a stop reply from on_ram() to whoever reports the stop. A restore may
 * replace the core, so rebind() carries breakpoints and watching over to the new one.
 */
#include "sim/debug/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "sim/debug/rsp_packet.h"
#include "sim/m4k/cp0.h"

namespace sim::debug {

namespace {

// The register numbers of gdb's MIPS target (32-bit, o32): its `g` packet in this order.
constexpr unsigned kStatus = 32, kLo = 33, kHi = 34, kBadVAddr = 35, kCause = 36, kPc = 37;
constexpr unsigned kFirstFpu = 38, kLastFpu = 71;  // f0..f31, fcsr, fir: this part has no FPU
constexpr unsigned kEpc = 72, kCount = 73;          // ours, named in the target description

// CP0 register numbers.
constexpr unsigned kCp0BadVAddr = 8, kCp0Count = 9, kCp0Status = 12, kCp0Cause = 13, kCp0Epc = 14;

constexpr Cycle kSliceCycles = 57'272;              // about a millisecond: how soon Ctrl+C stops it
constexpr int kMidPacketTimeoutMs = 10'000;         // a debugger silent this long inside a packet is gone

// A register without a regnum takes the number after the one before it, so r1 to r31 follow r0,
// and fcsr and fir come out as 70 and 71. The numbers must agree with the constants above, which
// register_hex() and write_register() switch on.
constexpr char kTargetXml[] = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>mips:isa32r2</architecture>
  <feature name="org.gnu.gdb.mips.cpu">
    <reg name="r0" bitsize="32" regnum="0"/><reg name="r1" bitsize="32"/><reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/><reg name="r4" bitsize="32"/><reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/><reg name="r7" bitsize="32"/><reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/><reg name="r10" bitsize="32"/><reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/><reg name="r13" bitsize="32"/><reg name="r14" bitsize="32"/>
    <reg name="r15" bitsize="32"/><reg name="r16" bitsize="32"/><reg name="r17" bitsize="32"/>
    <reg name="r18" bitsize="32"/><reg name="r19" bitsize="32"/><reg name="r20" bitsize="32"/>
    <reg name="r21" bitsize="32"/><reg name="r22" bitsize="32"/><reg name="r23" bitsize="32"/>
    <reg name="r24" bitsize="32"/><reg name="r25" bitsize="32"/><reg name="r26" bitsize="32"/>
    <reg name="r27" bitsize="32"/><reg name="r28" bitsize="32"/><reg name="r29" bitsize="32"/>
    <reg name="r30" bitsize="32"/><reg name="r31" bitsize="32"/>
    <reg name="lo" bitsize="32" regnum="33"/><reg name="hi" bitsize="32" regnum="34"/>
    <reg name="pc" bitsize="32" regnum="37"/>
  </feature>
  <feature name="org.gnu.gdb.mips.cp0">
    <reg name="status" bitsize="32" regnum="32"/>
    <reg name="badvaddr" bitsize="32" regnum="35"/>
    <reg name="cause" bitsize="32" regnum="36"/>
  </feature>
  <feature name="org.gnu.gdb.mips.fpu">
    <reg name="f0" bitsize="32" type="ieee_single" regnum="38"/><reg name="f1" bitsize="32" type="ieee_single"/>
    <reg name="f2" bitsize="32" type="ieee_single"/><reg name="f3" bitsize="32" type="ieee_single"/>
    <reg name="f4" bitsize="32" type="ieee_single"/><reg name="f5" bitsize="32" type="ieee_single"/>
    <reg name="f6" bitsize="32" type="ieee_single"/><reg name="f7" bitsize="32" type="ieee_single"/>
    <reg name="f8" bitsize="32" type="ieee_single"/><reg name="f9" bitsize="32" type="ieee_single"/>
    <reg name="f10" bitsize="32" type="ieee_single"/><reg name="f11" bitsize="32" type="ieee_single"/>
    <reg name="f12" bitsize="32" type="ieee_single"/><reg name="f13" bitsize="32" type="ieee_single"/>
    <reg name="f14" bitsize="32" type="ieee_single"/><reg name="f15" bitsize="32" type="ieee_single"/>
    <reg name="f16" bitsize="32" type="ieee_single"/><reg name="f17" bitsize="32" type="ieee_single"/>
    <reg name="f18" bitsize="32" type="ieee_single"/><reg name="f19" bitsize="32" type="ieee_single"/>
    <reg name="f20" bitsize="32" type="ieee_single"/><reg name="f21" bitsize="32" type="ieee_single"/>
    <reg name="f22" bitsize="32" type="ieee_single"/><reg name="f23" bitsize="32" type="ieee_single"/>
    <reg name="f24" bitsize="32" type="ieee_single"/><reg name="f25" bitsize="32" type="ieee_single"/>
    <reg name="f26" bitsize="32" type="ieee_single"/><reg name="f27" bitsize="32" type="ieee_single"/>
    <reg name="f28" bitsize="32" type="ieee_single"/><reg name="f29" bitsize="32" type="ieee_single"/>
    <reg name="f30" bitsize="32" type="ieee_single"/><reg name="f31" bitsize="32" type="ieee_single"/>
    <reg name="fcsr" bitsize="32" group="float"/><reg name="fir" bitsize="32" group="float"/>
  </feature>
  <feature name="org.tvwriter.m4k.cp0">
    <reg name="epc" bitsize="32" regnum="72" group="system"/>
    <reg name="count" bitsize="32" regnum="73" group="system"/>
  </feature>
</target>
)";

// Two hex digits follow the T, so signal 5 gives "T05". The signal must fit in a byte, or the
// first index runs past the digits.
std::string stop_reply(int signal) {
  const char digits[] = "0123456789abcdef";
  return std::string("T") + digits[signal >> 4] + digits[signal & 15];
}
constexpr int kSigInt = 2, kSigTrap = 5, kSigAbrt = 6;

// Where the history begins, the debugger is told so; the core stays there.
constexpr char kHistoryBegins[] = "replaylog:begin;";

// The code goes out as two hex digits: 14 gives "E0e".
std::string error_reply(int code) {
  const char digits[] = "0123456789abcdef";
  return std::string("E") + digits[code >> 4] + digits[code & 15];
}

// The size is advertised in hex without a prefix. It is the same constant the decoder refuses
// longer packets by, so the promise and the limit cannot drift apart.
std::string packet_size_hex() {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%zx", kMaxPacketPayload);
  return digits;
}

// "addr,len" (and what follows a ':' when `rest` is given).
bool parse_range(const std::string &args, std::uint32_t &addr, std::uint32_t &len, std::string *rest = nullptr) {
  const auto comma = args.find(',');
  if (comma == std::string::npos) return false;
  // The search starts at the comma, so the length is cut off at a colon that follows it. In
  // "80000000,4:0102" the comma is at 8 and the colon at 10, which leaves one digit, "4", for the
  // length.
  const auto colon = args.find(':', comma);
  const auto a = parse_hex(std::string_view(args).substr(0, comma));
  const auto l = parse_hex(std::string_view(args).substr(comma + 1, colon == std::string::npos ? colon : colon - comma - 1));
  if (!a || !l) return false;
  addr = *a;
  len = *l;
  if (rest) {
    // A caller that asks for the rest needs the colon, even with nothing after it. By now addr and
    // len are already set, so they mean nothing when the result is false.
    if (colon == std::string::npos) return false;
    *rest = args.substr(colon + 1);
  }
  return true;
}

// Segments 4 and 5 are the cached and uncached windows (from 0x80000000 and 0xA0000000) onto the
// same physical memory; RAM is its first 32 KiB. So 0xA0007FFF is RAM and 0x80008000 is not.
bool is_ram(std::uint32_t vaddr) {
  const std::uint32_t seg = vaddr >> 29;
  return (seg == 4 || seg == 5) && (vaddr & 0x1FFFFFFFu) < 0x8000u;
}

}  // namespace

// ---- Connection ----------------------------------------------------------------------------

GdbServer::GdbServer(std::unique_ptr<RewindableTarget> target, std::uint16_t port, RunHistory::Params history)
    : GdbServer(target->core(), port) {
  // The target is moved in only after the delegated constructor has taken its core, and before the
  // history, which keeps a reference to it, is built.
  target_ = std::move(target);
  history_ = std::make_unique<RunHistory>(*target_, history, [this] { rebind(); });
  history_->advanced();
}

GdbServer::GdbServer(chip::M4kCore &core, std::uint16_t port) : core_(&core) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw SimError(std::string("gdb server: no socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Binding to loopback keeps the port out of reach of other hosts.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || ::listen(listen_fd_, 1) < 0) {
    // The reason is copied before close(), which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::close(listen_fd_);
    throw SimError("gdb server: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
  }
  // With port 0 the system picks a free port, so the real number is read back for port().
  socklen_t size = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &size);
  port_ = ntohs(addr.sin_port);
}

GdbServer::~GdbServer() {
  // A debugger still attached gets "X06". After an earlier run_ended() the client is already gone
  // and this does nothing.
  run_ended(128 + kSigAbrt);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void GdbServer::accept_client() {
  client_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  // On failure client_fd_ stays negative, and the loop in wait_for_debugger() tries again.
  if (client_fd_ < 0) return;
  // The protocol is many small requests and answers; without TCP_NODELAY they could wait to be
  // gathered into larger segments.
  const int one = 1;
  ::setsockopt(client_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Bytes left over from the previous connection would otherwise be read as the new debugger's
  // first packet.
  inbox_.clear();
}

void GdbServer::drop_client() {
  // This comes first because going to the end may restore another core through rebind(); the
  // cleanup below must act on the core that will run on. Hits noted on the way are then thrown
  // away with watch_hit_.
  if (history_ && history_->in_past()) history_->go_to(history_->end());  // the machine runs on as it went
  watch_hit_.clear();
  for (const auto pc : breakpoints_) core_->clear_breakpoint(pc);
  breakpoints_.clear();
  watchpoints_.clear();
  core_->watch_ram(false);
  core_->remove_observer(this);
  observing_ = false;
  if (client_fd_ >= 0) ::close(client_fd_);
  // A negative client_fd_ is what ends the loop in serve() and makes after_slice() look for a new
  // connection.
  client_fd_ = -1;
}

void GdbServer::run_ended(int exit_status) {
  if (client_fd_ < 0) return;
  char reply[8];
  // A status of 134 gives "X06" (134 - 128 = 6), a status of 1 gives "W01".
  if (exit_status >= 128) std::snprintf(reply, sizeof reply, "X%02x", (exit_status - 128) & 0xFF);
  else std::snprintf(reply, sizeof reply, "W%02x", exit_status & 0xFF);
  send(reply);
  drop_client();
}

void GdbServer::wait_for_debugger() {
  while (client_fd_ < 0) accept_client();
  // Observing starts with the session, and observing_ records it so that rebind() knows whether a
  // replacement core needs the observer too.
  core_->add_observer(this);
  observing_ = true;
  serve(stop_reply(kSigTrap));
}

// Sends the payload as one frame, repeating until all its bytes are taken. A failure drops the
// client, so callers must look at client_fd_ afterwards rather than expect a result. The
// debugger's "+" is not awaited here: the decoder skips it before the next packet.
void GdbServer::send(const std::string &payload) {
  if (client_fd_ < 0) return;
  const std::string frame = rsp_frame(payload);
  std::size_t done = 0;
  while (done < frame.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the debugger has closed would raise SIGPIPE
    // and by default end the whole simulator.
    const ssize_t n = ::send(client_fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      drop_client();
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Reads until a whole packet (or, with `interrupt_only`, a Ctrl+C) has arrived. Returns false
// when the debugger is gone; with `interrupt_only` also when nothing is waiting.
bool GdbServer::read_packet(std::string &packet, bool interrupt_only) {
  RspDecoder decoder;
  for (;;) {
    std::size_t used = 0;  // bytes of the inbox fed to the decoder, dropped from it at once
    while (used < inbox_.size()) {
      const auto event = decoder.feed(inbox_[used++]);
      if (!event) continue;
      // The "-" asks the debugger to send the packet again, and the loop goes on reading until it
      // comes.
      if (event->kind == RspDecoder::Event::Kind::BadChecksum) {
        ::send(client_fd_, "-", 1, MSG_NOSIGNAL);
        continue;
      }
      if (event->kind == RspDecoder::Event::Kind::TooLong) {  // framed well: taken, and refused
        ::send(client_fd_, "+", 1, MSG_NOSIGNAL);
        if (!interrupt_only) send(error_reply(1));
        continue;
      }
      // Just the bytes up to the end of this packet go; what follows stays in the inbox for the
      // next call.
      inbox_.erase(0, used);
      // Ctrl+C is a bare byte outside any packet, so it gets no acknowledgement and is handed on
      // as a packet of that one byte.
      if (event->kind == RspDecoder::Event::Kind::Interrupt) {
        packet = "\x03";
        return true;
      }
      ::send(client_fd_, "+", 1, MSG_NOSIGNAL);
      packet = event->payload;
      return true;
    }
    // All bytes have gone through the decoder, which keeps a half-read packet in its own state
    // across the next recv().
    inbox_.clear();
    pollfd p{client_fd_, POLLIN, 0};
    // While the core runs the poll must not hold it up, so it does not wait at all. In a session
    // the wait between packets has no limit, since a user may think for hours, but inside a packet
    // it has one.
    const int timeout = interrupt_only ? 0 : decoder.inside_packet() ? kMidPacketTimeoutMs : -1;
    const int ready = ::poll(&p, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (!interrupt_only) drop_client();  // silent in the middle of a packet
      return false;
    }
    char buf[4096];
    const ssize_t n = ::recv(client_fd_, buf, sizeof buf, 0);
    // Zero bytes means the debugger closed its end. An interrupted call goes back to poll().
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      drop_client();
      return false;
    }
    inbox_.append(buf, static_cast<std::size_t>(n));
  }
}

// ---- The run -------------------------------------------------------------------------------

Cycle GdbServer::slice() const { return kSliceCycles; }

void GdbServer::after_slice(chip::M4kCore::Stop stop) {
  // The history takes in the slice before anything is served, so that a session opened below can
  // go back from where the core now stands.
  if (history_) history_->advanced();
  if (client_fd_ < 0) {  // detached: a new debugger may attach
    // A poll without waiting: with no debugger about, the run goes straight on.
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    wait_for_debugger();
    return;
  }
  if (stop == chip::M4kCore::Stop::Breakpoint) {
    serve(stop_reply(kSigTrap));
  } else if (stop == chip::M4kCore::Stop::Requested && !watch_hit_.empty()) {
    std::string reply;
    // Swapping empties watch_hit_ before the session opens; left in place, it would be reported
    // again by the next step.
    reply.swap(watch_hit_);
    serve(reply);
  } else {
    std::string packet;
    if (read_packet(packet, true) && packet == "\x03") serve(stop_reply(kSigInt));
  }
}

// Runs one session, from the stop reply to the packet that lets the core go. last_stop follows
// each step or move so that "?" repeats the latest stop. Returning hands control back to the run,
// whether the debugger continued, detached or vanished.
void GdbServer::serve(const std::string &stop) {
  std::string last_stop = stop;
  send(last_stop);
  std::string packet;
  while (client_fd_ >= 0 && read_packet(packet, false)) {
    if (packet == "\x03") continue;  // already stopped
    if (packet == "?") {
      send(last_stop);
      continue;
    }
    std::string reply;
    switch (handle(packet, reply)) {
      case Resume::Stay:
        send(reply);
        continue;
      case Resume::Run:
        // Continuing from the past first replays the recorded run. A hit on the way keeps the
        // session open; an empty reply means the history's end is reached, and returning lets the
        // machine go on live.
        if (history_ && history_->in_past()) {
          if (std::string hit = replay_forward(); !hit.empty()) {
            last_stop = hit;
            send(last_stop);
            continue;
          }
        }
        return;
      case Resume::Step:
        last_stop = step_forward();
        send(last_stop);
        continue;
      case Resume::StepBack:
        last_stop = step_back();
        send(last_stop);
        continue;
      case Resume::ContinueBack:
        last_stop = continue_back();
        send(last_stop);
        continue;
      case Resume::Detach:
        // A detach is answered before the connection closes; a kill leaves the reply empty and
        // gets nothing.
        if (!reply.empty()) send(reply);
        drop_client();
        return;
    }
  }
}

// In the past the step is replayed from the history, so it goes as it went; at the end the core
// itself steps and the history is told. A watchpoint hit during the step is reported in place of
// the plain trap and emptied by the exchange.
std::string GdbServer::step_forward() {
  if (history_ && history_->in_past()) {
    history_->step_in_past();
  } else {
    core_->step();
    if (history_) history_->advanced();
  }
  if (watch_hit_.empty()) return stop_reply(kSigTrap);
  return std::exchange(watch_hit_, {});
}

std::string GdbServer::replay_forward() {
  const auto hit = history_->replay_forward(stops());
  // Hits reach the replay through stops(), so one still here is stale and must not show up at the
  // next stop.
  watch_hit_.clear();
  if (!hit) return {};
  return hit->watch.empty() ? stop_reply(kSigTrap) : hit->watch;
}

// Moves to the point before this one. When there is none, the reply becomes "T05replaylog:begin;"
// so that gdb knows it can go no further.
std::string GdbServer::step_back() {
  const bool moved = history_->point_before().has_value();
  watch_hit_.clear();
  return stop_reply(kSigTrap) + (moved ? "" : kHistoryBegins);
}

// To the last breakpoint before now, or to just before the access of the last watchpoint
// hit (a watchpoint's value then is the one before the access, as gdb expects going back).
std::string GdbServer::continue_back() {
  const auto hit = history_->last_hit_before(stops());
  std::string reply = stop_reply(kSigTrap);
  if (!hit) {
    // With nothing to stop at, going back ends at the earliest point kept.
    history_->go_to(history_->begin());
    reply += kHistoryBegins;
  } else {
    history_->go_to(hit->at);
    if (!hit->watch.empty()) {
      // At hit->at the access has been made; one point earlier it has not.
      history_->point_before();
      reply = hit->watch;
    }
  }
  watch_hit_.clear();
  return reply;
}

// The two questions the history asks as it goes through the run: is there a breakpoint at this pc,
// and has a watchpoint fired. The second empties watch_hit_ as it answers, so one hit is not
// counted twice.
RunHistory::Stops GdbServer::stops() {
  return {[this](std::uint32_t pc) {
            return std::find(breakpoints_.begin(), breakpoints_.end(), pc) != breakpoints_.end();
          },
          [this] { return std::exchange(watch_hit_, {}); }};
}

void GdbServer::rebind() {
  chip::M4kCore &core = target_->core();
  watch_hit_.clear();  // of the run before the restore
  // The same object still has its breakpoints and observer, since a checkpoint leaves out what the
  // debugger owns.
  if (&core == core_) return;
  core_ = &core;  // the one before is gone
  if (observing_) core.add_observer(this);
  for (const auto pc : breakpoints_) core.set_breakpoint(pc);
  core.watch_ram(!watchpoints_.empty());
}

// Hands the change to the history to apply, so that a replay goes through it too. The callers'
// lambdas copy their values and reach the core through core_ when they run, so they hold neither a
// finished packet nor a replaced core.
void GdbServer::write(std::function<void()> apply) {
  if (history_) history_->change(std::move(apply));
  else apply();
}

void GdbServer::changed() {
  if (history_) history_->changed_outside();
}

void GdbServer::card_changed() {
  if (history_) history_->begin_anew();
}

// Answers one packet; what the core does next.
GdbServer::Resume GdbServer::handle(const std::string &packet, std::string &reply) {
  if (packet.empty()) return Resume::Stay;  // no command: the empty reply, as for one not known
  const char cmd = packet[0];
  const std::string args = packet.substr(1);
  switch (cmd) {
    case 'g': reply = registers_hex(); break;
    case 'G': {
      // Whole registers of hex digits, or nothing is written; those past the PC go nowhere.
      if (args.empty() || args.size() % 8 || !from_hex(args)) {
        reply = error_reply(1);
        break;
      }
      std::vector<std::uint32_t> values;
      // Stops at the PC or at the last register sent, whichever comes first: 16 digits write
      // registers 0 and 1 and leave the others alone.
      for (unsigned n = 0; n <= kPc && (n + 1) * 8 <= args.size(); ++n)
        values.push_back(*parse_le32(std::string_view(args).substr(n * 8, 8)));
      write([this, values] {
        for (unsigned n = 0; n < values.size(); ++n) write_register(n, values[n]);
      });
      reply = "OK";
      break;
    }
    case 'p': {
      // The number is in hex: "p25" asks for register 37, the PC.
      const auto n = parse_hex(args);
      reply = n ? register_hex(*n) : error_reply(1);
      break;
    }
    case 'P': {
      const auto eq = args.find('=');
      // The number is plain hex but the value is in target byte order: "P25=00100080" sets
      // register 37 to 0x80001000.
      const auto n = eq == std::string::npos ? std::nullopt : parse_hex(args.substr(0, eq));
      const auto v = eq == std::string::npos ? std::nullopt : parse_le32(args.substr(eq + 1));
      // An unknown number is refused before write(), because the lambda drops write_register()'s
      // result and the history would take in a change that does nothing.
      if (!n || !v || !register_known(*n)) {
        reply = error_reply(1);
        break;
      }
      write([this, n = *n, v = *v] { write_register(n, v); });
      reply = "OK";
      break;
    }
    case 'm': reply = read_memory(args); break;
    case 'M': reply = write_memory(args); break;
    case 'c':
    case 's': {
      // An address that is not one is refused, and the core stays where it is.
      const auto addr = args.empty() ? std::nullopt : parse_hex(args);
      if (!args.empty() && !addr) {
        reply = error_reply(1);
        break;
      }
      // The new PC is set as a recorded write, before the core moves. From a point in the past
      // this begins a new future there.
      if (addr) write([this, pc = *addr] { core_->set_pc(pc); });
      return cmd == 'c' ? Resume::Run : Resume::Step;
    }
    case 'b': {  // bs, bc: backwards, where the history is kept
      // Leaving the switch with an empty reply tells gdb the command is not supported.
      if (!history_ || (args != "s" && args != "c")) break;
      return args == "s" ? Resume::StepBack : Resume::ContinueBack;
    }
    case 'Z': reply = breakpoint(args, true); break;
    case 'z': reply = breakpoint(args, false); break;
    case 'D': reply = "OK"; return Resume::Detach;
    case 'k': return Resume::Detach;
    // There is one thread, so choosing a thread or asking whether it is alive always succeeds.
    case 'H': reply = "OK"; break;
    case 'T': reply = "OK"; break;
    case 'q':
      // The reverse commands are offered just when there is a history to go back in. In the last
      // branch 31 is the length of the matched prefix, which leaves "offset,length" for
      // target_xml().
      if (packet.starts_with("qSupported"))
        reply = "PacketSize=" + packet_size_hex() + ";qXfer:features:read+" + (history_ ? ";ReverseStep+;ReverseContinue+" : "");
      else if (packet == "qAttached") reply = "1";
      else if (packet == "qC") reply = "QC1";
      else if (packet == "qfThreadInfo") reply = "m1";
      else if (packet == "qsThreadInfo") reply = "l";
      else if (packet.starts_with("qSymbol")) reply = "OK";
      else if (packet.starts_with("qXfer:features:read:target.xml:")) reply = target_xml(packet.substr(31));
      break;
    default: break;  // an empty reply: not supported
  }
  return Resume::Stay;
}

// ---- Registers, memory, breakpoints --------------------------------------------------------

std::string GdbServer::register_hex(unsigned n) const {
  if (n < 32) return hex_le32(core_->gpr(n));
  switch (n) {
    case kStatus: return hex_le32(core_->cp0(kCp0Status, 0));
    case kLo: return hex_le32(core_->lo());
    case kHi: return hex_le32(core_->hi());
    case kBadVAddr: return hex_le32(core_->cp0(kCp0BadVAddr, 0));
    case kCause: return hex_le32(core_->cp0(kCp0Cause, 0));
    case kPc: return hex_le32(core_->pc());
    case kEpc: return hex_le32(core_->cp0(kCp0Epc, 0));
    case kCount: return hex_le32(core_->cp0(kCp0Count, 0));
    // In this protocol x digits mark a register whose value is unavailable, which suits the absent
    // FPU better than an error.
    default: return n >= kFirstFpu && n <= kLastFpu ? "xxxxxxxx" : error_reply(1);
  }
}

std::string GdbServer::registers_hex() const {
  std::string out;
  // Registers 0 to 37 in number order, 8 digits each, make 304 digits. The order is the meaning:
  // nothing in the reply names a register.
  for (unsigned n = 0; n <= kPc; ++n) out += register_hex(n);
  return out;
}

// Must accept the same numbers as the switches in register_hex() and write_register(); a register
// added there has to be added here too.
bool GdbServer::register_known(unsigned n) {
  return n <= kPc || (n >= kFirstFpu && n <= kLastFpu) || n == kEpc || n == kCount;
}

bool GdbServer::write_register(unsigned n, std::uint32_t value) {
  if (n < 32) {
    core_->set_gpr(n, value);
    return true;
  }
  switch (n) {
    case kStatus: core_->set_cp0(kCp0Status, 0, value); return true;
    case kLo: core_->set_lo(value); return true;
    case kHi: core_->set_hi(value); return true;
    case kBadVAddr: core_->set_cp0(kCp0BadVAddr, 0, value); return true;
    case kCause: core_->set_cp0(kCp0Cause, 0, value); return true;
    case kPc: core_->set_pc(value); return true;
    case kEpc: core_->set_cp0(kCp0Epc, 0, value); return true;
    case kCount: core_->set_cp0(kCp0Count, 0, value); return true;
    default: return n >= kFirstFpu && n <= kLastFpu;  // no FPU: writes go nowhere
  }
}

std::string GdbServer::read_memory(const std::string &args) const {
  std::uint32_t addr = 0, len = 0;
  // The limit is 4096 bytes, or 8192 digits of reply, and it also keeps a huge length from being
  // allocated.
  if (!parse_range(args, addr, len) || len > 0x1000) return error_reply(1);
  std::vector<std::uint8_t> bytes(len);
  if (!core_->read_memory(addr, bytes.data(), len)) return error_reply(14);  // EFAULT
  return to_hex(bytes.data(), len);
}

std::string GdbServer::write_memory(const std::string &args) {
  std::uint32_t addr = 0, len = 0;
  std::string data;
  if (!parse_range(args, addr, len, &data)) return error_reply(1);
  const auto bytes = from_hex(data);
  // The length and the data must agree: "80000000,2:beef" is two bytes both ways, while a length
  // of 3 there is refused.
  if (!bytes || bytes->size() != len) return error_reply(1);
  std::vector<std::uint8_t> old(len);
  // The read is a probe. It comes before write() because the lambda reports nothing back, so a bad
  // address has to be refused before the history takes the change.
  if (!core_->read_memory(addr, old.data(), len)) return error_reply(14);  // written where it reads
  write([this, addr, bytes = *bytes] { core_->write_memory(addr, bytes.data(), bytes.size()); });
  return "OK";
}

std::string GdbServer::breakpoint(const std::string &args, bool insert) {
  const char type = args.empty() ? '?' : args[0];
  std::uint32_t addr = 0, len = 0;
  // The arguments look like "0,80001000,4": the type, a comma, then the range, which starts at the
  // third character.
  if (args.size() < 2 || args[1] != ',' || !parse_range(args.substr(2), addr, len)) return error_reply(1);
  if (type == '0' || type == '1') {  // software or hardware: both are the core's breakpoints
    if (insert) {
      // An address sent twice is listed once. The list is kept beside the core's own breakpoints
      // because stops() searches it and rebind() sets a new core up from it.
      if (std::find(breakpoints_.begin(), breakpoints_.end(), addr) == breakpoints_.end()) breakpoints_.push_back(addr);
      core_->set_breakpoint(addr);
    } else {
      std::erase(breakpoints_, addr);
      core_->clear_breakpoint(addr);
    }
    return "OK";
  }
  // An unknown type gets the empty reply, "not supported", rather than an error.
  if (type < '2' || type > '4') return "";
  // Both the first and the last byte must be RAM. Zero is refused before the last byte is worked
  // out, since addr + 0 - 1 would be the byte before the range.
  if (!is_ram(addr) || len == 0 || !is_ram(addr + len - 1)) return error_reply(1);
  const auto same = [&](const Watchpoint &w) { return w.addr == addr && w.len == len && w.kind == type; };
  if (insert) {
    if (std::none_of(watchpoints_.begin(), watchpoints_.end(), same)) watchpoints_.push_back({addr, len, type});
  } else {
    std::erase_if(watchpoints_, same);
  }
  // RAM accesses are watched while at least one watchpoint is left, and no longer.
  core_->watch_ram(!watchpoints_.empty());
  return "OK";
}

std::string GdbServer::target_xml(const std::string &args) const {
  std::uint32_t offset = 0, len = 0;
  if (!parse_range(args, offset, len)) return error_reply(1);
  const std::string_view xml(kTargetXml);
  // An offset at or past the end gets a bare "l": nothing more to read.
  if (offset >= xml.size()) return "l";
  const auto part = xml.substr(offset, len);
  // "m" says more follows and "l" that this is the last part. Of a 10-character text, "0,4" would
  // return "m" and 4 characters, and "8,4" would return "l" and the last 2.
  return (offset + part.size() >= xml.size() ? "l" : "m") + std::string(part);
}

// ---- Observation ---------------------------------------------------------------------------

void GdbServer::on_ram(std::uint32_t vaddr, std::uint32_t /*value*/, unsigned size, bool write) {
  // Dropping the segment bits makes both windows onto RAM match: a watchpoint at 0x80000010 also
  // sees an access through 0xA0000010.
  const std::uint32_t phys = vaddr & 0x1FFFFFFFu;
  for (const auto &w : watchpoints_) {
    const std::uint32_t wphys = w.addr & 0x1FFFFFFFu;
    // Skips ranges that do not overlap. For 4 bytes watched at 0x10, a byte access at 0x13 hits
    // (0x14 > 0x10 and 0x13 < 0x14), and one at 0x14 does not.
    if (phys + size <= wphys || phys >= wphys + w.len) continue;
    if ((w.kind == '2' && !write) || (w.kind == '3' && write)) continue;
    const char *name = w.kind == '2' ? "watch" : w.kind == '3' ? "rwatch" : "awatch";
    char reply[48];
    // The reply names the watchpoint's own address, not the one accessed, so that gdb can find
    // which of its watchpoints it was.
    std::snprintf(reply, sizeof reply, "T%02x%s:%x;", kSigTrap, name, w.addr);
    watch_hit_ = reply;
    // The stop is only requested here. The reply waits in watch_hit_ until after_slice(), a step
    // or a replay takes it, and the first matching watchpoint is the one reported.
    core_->request_stop();
    return;
  }
}

}  // namespace sim::debug
