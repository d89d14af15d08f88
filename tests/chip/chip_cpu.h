// Code of the chip image run on the simulator's M4K core (sim/m4k), from a given PC and
// state, on a board of its own: for the tests of start-up, the handler stubs, the video
// handlers and the run-time helpers. Timer 2 counts the line from cycle 0 (PR2 = 3631), so
// a TMR2 read gives the cycle; RAM has no wait state (BMXWSDRM clear, as the firmware sets
// it); interrupts are off at the controller, so nothing but the code under test runs. The state is set in the fields before `run` and read back from them
// after; every SFR store, RAM access, CP0 write and the ERET are recorded.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sfr.h"
#include "sim/board/board.h"
#include "sim/m4k/m4k_core.h"

namespace chiptest {

// The address of an SFR name of platform/sfr.h (on the host each name's type carries it).
template <std::uint32_t Addr>
constexpr std::uint32_t sfr_address(hostsfr::Reg<Addr>) {
  return Addr;
}

class ChipCpu : private sim::chip::CoreObserver {
 public:
  struct Access {
    std::uint32_t addr;   // virtual address
    std::uint32_t value;  // stored value, or the value read
    unsigned size;        // bytes
    std::uint64_t cycle;  // TMR2 count at which the instruction ran
  };

  ChipCpu();

  // --- state, set by the test before `run`, read after it
  std::uint32_t gpr[32] = {};
  std::uint32_t hi = 0, lo = 0;
  std::uint32_t status = 0, epc = 0, cause = 0, intctl = 0, ebase = 0;
  std::uint64_t cycle = 0;  // TMR2 count of the next instruction (only moves forward)
  void poke(std::uint32_t vaddr, std::uint32_t value, unsigned size);
  std::uint32_t peek(std::uint32_t vaddr, unsigned size) const;
  // Code at `addr` is not run; `fn` stands in for it and control returns to ra.
  void stand_in(std::uint32_t addr, std::function<void(ChipCpu &)> fn);
  // From a stand-in: end the run there (instead of returning to ra).
  void stop() { done_ = true; }

  // Runs from `pc` up to and including ERET (or a stand-in's stop). False, with `error` set,
  // on a fault of the core (its report) or when no ERET comes within `max_cycles`.
  bool run(std::uint32_t pc, std::uint64_t max_cycles = 2000000);

  // --- what the run did
  std::vector<Access> sfr_stores, ram_stores, ram_loads;
  struct StatusWrite {
    std::uint64_t cycle;
    std::uint32_t value;
    std::uint32_t sp;  // the stack pointer a nested handler would start from
  };
  std::vector<StatusWrite> status_writes;  // every MTC0 to Status
  struct Cp0Write {
    unsigned reg, sel;
    std::uint32_t value;
    std::uint32_t status;  // Status when it was written
  };
  std::vector<Cp0Write> cp0_writes;  // every MTC0
  std::uint64_t load_use_stalls = 0;  // instructions that waited for the register loaded right before
  std::uint32_t eret_pc = 0;          // EPC at the ERET
  std::string error;

 private:
  void push();  // the fields into the core
  void pull();  // the core into the fields
  void on_sfr(std::uint32_t vaddr, std::uint32_t value, unsigned size, bool write) override;
  void on_ram(std::uint32_t vaddr, std::uint32_t value, unsigned size, bool write) override;
  void on_cp0_write(unsigned reg, unsigned sel, std::uint32_t value) override;
  void on_eret(std::uint32_t eret_pc, std::uint32_t return_pc) override;

  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<sim::chip::M4kCore> core_;
  std::map<std::uint32_t, std::function<void(ChipCpu &)>> stand_ins_;
  bool done_ = false;
};

// Register numbers.
enum : int { kZero = 0, kAt = 1, kV0 = 2, kA0 = 4, kT0 = 8, kT8 = 24, kK0 = 26, kK1 = 27, kSp = 29, kRa = 31 };

}  // namespace chiptest
