// The peripheral bus: SFR blocks keyed by physical address. The bus implements the chip's
// SET/CLR/INV companions (+4/+8/+C of a register) as read-modify-write of the register, so
// peripherals only ever see whole-register reads and writes. Any access to an address no
// peripheral claims, to a register a block does not model, or a read of a write-only
// companion stops the run with a SimError that names the address.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/kernel/types.h"

namespace sim {

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual std::string_view name() const = 0;
  // Offsets are those of base registers within the block (multiples of 0x10).
  virtual bool has_register(std::uint32_t offset) const = 0;
  virtual bool has_set_clr_inv(std::uint32_t offset) const { (void)offset; return true; }
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
  // The value that SET/CLR/INV modify; differs from read() where a read returns pin levels
  // (PORTx) rather than the register behind it.
  virtual std::uint32_t latched(std::uint32_t offset) { return read(offset); }
  // A write to a SET/CLR/INV companion: `op` 1 CLR, 2 SET, 3 INV. By default the
  // read-modify-write of latched() and write(); a block may do it in one step.
  virtual void modify(std::uint32_t offset, unsigned op, std::uint32_t value);
  static std::uint32_t modified(std::uint32_t old, unsigned op, std::uint32_t value) {
    return op == 1 ? old & ~value : op == 2 ? old | value : old ^ value;
  }
};

class Bus {
 public:
  // Claims [base, base + size) of the physical address space for one block.
  void attach(std::uint32_t phys_base, std::uint32_t size, Peripheral &block);

  // Addresses may be given as KSEG1 virtual addresses or physical ones.
  // Inline, what most accesses take: a register decoded before, straight to its block.
  [[gnu::always_inline]] std::uint32_t read(std::uint32_t addr) {
    const Register *r = known(addr);
    if (r && (addr & 0xFu) == 0) [[likely]] return r->block->read(r->offset);
    return read_otherwise(addr);
  }
  [[gnu::always_inline]] void write(std::uint32_t addr, std::uint32_t value) {
    const Register *r = known(addr);
    if (r && (addr & 0xFu) == 0) [[likely]] return r->block->write(r->offset, value);
    if (r && r->set_clr_inv) return r->block->modify(r->offset, (addr & 0xFu) >> 2, value);
    write_otherwise(addr, value);
  }

  static constexpr std::uint32_t physical(std::uint32_t addr) { return addr & 0x1FFFFFFFu; }

 private:
  struct Range {
    std::uint32_t base, size;
    Peripheral *block;
  };
  // A register of the SFR window that has been decoded once, by its 16-byte slot; all zero
  // bits: not decoded.
  struct Register {
    Peripheral *block = nullptr;  // null: not decoded yet
    std::uint32_t offset = 0;
    bool set_clr_inv = false;
  };
  static constexpr std::uint32_t kWindowBase = 0x1F800000u, kWindowSlots = 0x100000u >> 4;

  // The register an aligned address of the window falls on, if it was decoded before.
  [[gnu::always_inline]] const Register *known(std::uint32_t addr) const {
    const std::uint32_t slot = (physical(addr) - kWindowBase) >> 4;
    if (slot >= kWindowSlots || (addr & 3u) || !registers_[slot].block) return nullptr;
    return &registers_[slot];
  }
  std::uint32_t read_otherwise(std::uint32_t addr);
  void write_otherwise(std::uint32_t addr, std::uint32_t value);
  // The block and register offset an address falls on; throws when nothing is there.
  Peripheral &decode(std::uint32_t addr, bool is_write, std::uint32_t &offset, unsigned &op);
  [[noreturn]] void fault(std::string_view what, std::uint32_t addr, bool is_write);

  // The table is a megabyte, and a run decodes a few hundred registers: it comes zeroed from
  // the system (calloc of fresh pages), so that only the pages in use are ever touched.
  // Writing it whole was a tenth of a short run's start-up.
  struct FreeTable {
    void operator()(Register *table) const { std::free(table); }
  };
  static std::unique_ptr<Register[], FreeTable> zeroed_table();

  std::vector<Range> ranges_;
  std::unique_ptr<Register[], FreeTable> registers_ = zeroed_table();
  bool decoded_ = false;  // some register is in the table
};

}  // namespace sim
