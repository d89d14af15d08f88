// Runs code of the chip image, instruction by instruction from its disassembly, under the
// M4K's cycle costs: one cycle an instruction and one more for a load from program flash.
// It models what start-up, the interrupt handlers and the run-time helpers use: the integer instructions, HI/LO,
// the CP0 registers Status, IntCtl, Cause, EPC, EBase, Count and Compare, data RAM, program
// and boot flash (from the HEX), and SFR accesses, of which TMR2 reads as the cycle count
// and every store is recorded with its cycle. While Status lets interrupts in (IE = 1,
// EXL = 0) k0 and k1 are overwritten before every instruction, as a nested handler may do.
// Not modelled: the rest of the instruction set (it stops with an error naming the
// instruction), pipeline hazards (instead, every instruction that reads the register loaded
// just before it is recorded), interrupts themselves, and C code, which a test stands in for
// at a given address.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/sfr.h"
#include "tests/chip/chip_image.h"

namespace chiptest {

// The address of an SFR name of platform/sfr.h (on the host each name's type carries it).
template <std::uint32_t Addr>
constexpr std::uint32_t sfr_address(hostsfr::Reg<Addr>) {
  return Addr;
}

class M4kTrace {
 public:
  struct Access {
    std::uint32_t addr;   // virtual address
    std::uint32_t value;  // stored value, or the value read
    unsigned size;        // bytes
    std::uint64_t cycle;  // TMR2 count at which the instruction ran
  };
  static constexpr std::uint32_t kRamBase = 0x80000000u;
  static constexpr std::uint32_t kRamSize = 0x8000u;

  explicit M4kTrace(const ChipImage &image);

  // --- state, set by the test before `run`
  std::uint32_t gpr[32] = {};
  std::uint32_t hi = 0, lo = 0;
  std::uint32_t status = 0, epc = 0, cause = 0, intctl = 0, ebase = 0, count = 0, compare = 0;
  std::uint64_t cycle = 0;  // TMR2 count of the next instruction
  void poke(std::uint32_t vaddr, std::uint32_t value, unsigned size);
  std::uint32_t peek(std::uint32_t vaddr, unsigned size) const;
  // Code at `addr` is not run; `fn` stands in for it and control returns to ra.
  void stand_in(std::uint32_t addr, std::function<void(M4kTrace &)> fn) { stand_ins_[addr] = std::move(fn); }
  // From a stand-in: end the run there (instead of returning to ra).
  void stop() { done_ = true; }

  // Runs from `pc` up to and including ERET (or a stand-in's stop). False, with `error` set, on an instruction it
  // does not model, a fetch outside the code or a bad access.
  bool run(std::uint32_t pc, std::size_t max_steps = 100000);

  // --- what the run did
  std::vector<Access> sfr_stores;
  std::vector<Access> ram_stores;
  std::vector<Access> ram_loads;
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
  std::vector<std::uint32_t> load_use;  // PCs of instructions reading the register loaded right before
  std::uint32_t eret_pc = 0;            // EPC at the ERET
  std::string error;

 private:
  bool step();
  bool load(std::uint32_t vaddr, unsigned size, bool sign, std::uint32_t *value, bool *from_flash);
  bool store(std::uint32_t vaddr, std::uint32_t value, unsigned size);
  bool fail(const std::string &what);
  std::uint32_t *cp0(unsigned reg, unsigned sel);  // nullptr for an unmodelled register

  const ChipImage &image_;
  std::vector<std::uint8_t> ram_;
  std::map<std::uint32_t, std::function<void(M4kTrace &)>> stand_ins_;
  std::uint32_t pc_ = 0, next_pc_ = 0;
  int loaded_reg_ = -1;  // register written by the previous instruction if it was a load
  bool done_ = false;
};

// Register numbers.
enum : int { kZero = 0, kAt = 1, kV0 = 2, kA0 = 4, kT0 = 8, kT8 = 24, kK0 = 26, kK1 = 27, kSp = 29, kRa = 31 };

}  // namespace chiptest
