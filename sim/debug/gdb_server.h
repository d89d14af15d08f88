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
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/m4k/run_watcher.h"

namespace sim::debug {

class GdbServer : public chip::RunWatcher, private chip::CoreObserver {
 public:
  // Listens on 127.0.0.1:port (0: a free port); a SimError when it cannot.
  GdbServer(chip::M4kCore &core, std::uint16_t port);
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

  // chip::RunWatcher
  Cycle slice() const override;
  void after_slice(chip::M4kCore::Stop stop) override;

 private:
  struct Watchpoint {
    std::uint32_t addr, len;
    char kind;  // '2' write, '3' read, '4' access
  };
  enum class Resume { Stay, Run, Step, Detach };  // Stay: answer and wait for more

  // The debugger's session while the core is stopped; the stop reply opens it.
  void serve(const std::string &stop_reply);
  Resume handle(const std::string &packet, std::string &reply);
  bool read_packet(std::string &packet, bool interrupt_only);  // false: the debugger is gone
  void send(const std::string &payload);
  void drop_client();
  void accept_client();

  std::string registers_hex() const;
  std::string register_hex(unsigned n) const;
  bool write_register(unsigned n, std::uint32_t value);
  std::string read_memory(const std::string &args) const;
  std::string write_memory(const std::string &args);
  std::string breakpoint(const std::string &args, bool insert);
  std::string target_xml(const std::string &args) const;

  // chip::CoreObserver: watchpoint hits.
  void on_ram(std::uint32_t vaddr, std::uint32_t value, unsigned size, bool write) override;

  chip::M4kCore &core_;
  int listen_fd_ = -1, client_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string inbox_;  // bytes received and not yet framed
  std::vector<std::uint32_t> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  std::string watch_hit_;  // the stop reply of a watchpoint that fired, until reported
};

}  // namespace sim::debug
