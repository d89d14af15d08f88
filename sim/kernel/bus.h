// The peripheral bus: SFR blocks keyed by physical address. The bus implements the chip's
// SET/CLR/INV companions (+4/+8/+C of a register) as read-modify-write of the register, so
// peripherals only ever see whole-register reads and writes. Any access to an address no
// peripheral claims, to a register a block does not model, or a read of a write-only
// companion stops the run with a SimError that names the address.
#pragma once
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
};

class Bus {
 public:
  // Claims [base, base + size) of the physical address space for one block.
  void attach(std::uint32_t phys_base, std::uint32_t size, Peripheral &block);

  // Addresses may be given as KSEG1 virtual addresses or physical ones.
  std::uint32_t read(std::uint32_t addr);
  void write(std::uint32_t addr, std::uint32_t value);

  static constexpr std::uint32_t physical(std::uint32_t addr) { return addr & 0x1FFFFFFFu; }

 private:
  struct Range {
    std::uint32_t base, size;
    Peripheral *block;
  };
  // The block and register offset an address falls on; throws when nothing is there.
  Peripheral &decode(std::uint32_t addr, bool is_write, std::uint32_t &offset, unsigned &op);
  [[noreturn]] void fault(std::string_view what, std::uint32_t addr, bool is_write);

  std::vector<Range> ranges_;
  std::size_t last_ = 0;  // the range of the last access
};

}  // namespace sim
