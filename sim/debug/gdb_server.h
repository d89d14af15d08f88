// A GDB remote serial protocol server for the chip image on the M4K core, on 127.0.0.1.
//
// gdb-multiarch with the ELF attaches with `target remote :PORT` and can read and write the
// 32 registers, HI, LO, PC and the CP0 registers Status, Cause, BadVAddr, EPC and Count
// (half the system clock: a cycle counter for timing code from gdb), read and
// write RAM, read flash, set software breakpoints (also in flash), watchpoints on RAM,
// single-step (into and out of handlers), continue, and stop the machine with Ctrl+C.
//
// The server is the machine's run watcher: while the core is stopped the server serves the
// debugger inside the run, so the whole board is stopped and simulated time does not move;
// a keyboard frame or an SD transfer resumes intact. A debugger that detaches (or kills)
// lets the machine run on, and a new one may attach later; one that vanishes, or stops
// sending in the middle of a packet, is dropped and the machine runs on. A packet it cannot
// take (empty, longer than the PacketSize it advertises once expanded, malformed hex) gets
// an error reply (the empty reply for no command) and changes nothing.
//
// On a machine that can be taken back (a RewindableTarget) the server keeps the run's
// history (run_history.h) and also runs it backwards: reverse step (bs) and reverse continue
// (bc) to the last breakpoint, or to the access of the last watchpoint hit, before where the
// core stands; where the history begins the stop reply says so (replaylog:begin). Forward
// from a point in the past, the run goes as it went, through the same changes, and goes on
// live at the history's end; a write of the debugger's in the past starts a new future there.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/debug/rewindable_target.h"
#include "sim/debug/run_history.h"
#include "sim/m4k/run_watcher.h"

namespace sim::debug {

class GdbServer : public chip::RunWatcher, private chip::CoreObserver {
 public:
  // Listens on 127.0.0.1:port (0: a free port); a SimError when it cannot.
  GdbServer(chip::M4kCore &core, std::uint16_t port);
  // The same on a machine that can be taken back (the server owns it), keeping the run's
  // history from now on so that the debugger can go back.
  GdbServer(std::unique_ptr<RewindableTarget> target, std::uint16_t port, RunHistory::Params history = {});
  ~GdbServer() override;
  GdbServer(const GdbServer &) = delete;
  GdbServer &operator=(const GdbServer &) = delete;

  std::uint16_t port() const { return port_; }
  // The run is over with this exit status (128 + N: ended by signal N): the debugger gets the
  // stop reply of an exit (W, or X for a signal) before the connection closes. A server
  // destroyed without it tells the debugger the run was aborted (X, SIGABRT).
  void run_ended(int exit_status);
  // Waits for a debugger, then serves it with the core stopped where it is (at the reset
  // vector before the first run) until it continues, detaches or vanishes.
  void wait_for_debugger();
  // The machine was changed from outside the run just now (keys planned): in the history
  // from here on, so that a replay goes through it.
  void changed();
  // A card was put in or taken out just now: the history begins anew here, since going back
  // past it would need the slot as it was.
  void card_changed();
  // The run's history (null on a machine that cannot be taken back).
  const RunHistory *history() const { return history_.get(); }

  // chip::RunWatcher
  Cycle slice() const override;
  void after_slice(chip::M4kCore::Stop stop) override;

 private:
  struct Watchpoint {
    std::uint32_t addr, len;
    char kind;  // '2' write, '3' read, '4' access
  };
  enum class Resume { Stay, Run, Step, StepBack, ContinueBack, Detach };  // Stay: answer and wait for more

  // The debugger's session while the core is stopped; the stop reply opens it.
  void serve(const std::string &stop_reply);
  Resume handle(const std::string &packet, std::string &reply);
  bool read_packet(std::string &packet, bool interrupt_only);  // false: the debugger is gone
  void send(const std::string &payload);
  void drop_client();
  void accept_client();
  std::string step_forward();
  // Forward from the past: the stop reply of the hit it stopped at; empty at the history's end.
  std::string replay_forward();
  std::string step_back();
  std::string continue_back();
  RunHistory::Stops stops();
  // The core the target has now, with the debugger's breakpoints and watching.
  void rebind();
  // A write of the debugger's, part of the history when there is one.
  void write(std::function<void()> apply);

  std::string registers_hex() const;
  std::string register_hex(unsigned n) const;
  bool write_register(unsigned n, std::uint32_t value);
  static bool register_known(unsigned n);
  std::string read_memory(const std::string &args) const;
  std::string write_memory(const std::string &args);
  std::string breakpoint(const std::string &args, bool insert);
  std::string target_xml(const std::string &args) const;

  // chip::CoreObserver: watchpoint hits.
  void on_ram(std::uint32_t vaddr, std::uint32_t value, unsigned size, bool write) override;

  chip::M4kCore *core_;
  std::unique_ptr<RewindableTarget> target_;
  std::unique_ptr<RunHistory> history_;
  bool observing_ = false;  // the server is the core's observer (a debugger is attached)
  int listen_fd_ = -1, client_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string inbox_;  // bytes received and not yet framed
  std::vector<std::uint32_t> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  std::string watch_hit_;  // the stop reply of a watchpoint that fired, until reported
};

}  // namespace sim::debug
