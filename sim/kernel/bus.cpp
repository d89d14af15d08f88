/*
 * Routes register accesses to the attached peripheral blocks. The first access to a register takes
 * the slow path, where decode checks the address, finds the block and records it in a table; the
 * inline read and write in the header then use that entry directly. Faults throw SimError.
 */
#include "sim/kernel/bus.h"

#include <algorithm>
#include <new>
#include <type_traits>

namespace sim {

std::unique_ptr<Bus::Register[], Bus::FreeTable> Bus::zeroed_table() {
  // calloc runs no constructors and free no destructors, so Register must stay trivial enough for
  // both.
  static_assert(std::is_trivially_copyable_v<Register> && std::is_trivially_destructible_v<Register>);
  auto *table = static_cast<Register *>(std::calloc(kWindowSlots, sizeof(Register)));
  if (!table) throw std::bad_alloc();
  return std::unique_ptr<Register[], FreeTable>(table);
}

void Bus::attach(std::uint32_t phys_base, std::uint32_t size, Peripheral &block) {
  // Half-open ranges: a block at 0x100 of size 0x100 and one at 0x200 may touch.
  for (const Range &r : ranges_)
    if (phys_base < r.base + r.size && r.base < phys_base + size)
      throw SimError("bus: " + std::string(block.name()) + " overlaps " + std::string(r.block->name()));
  ranges_.push_back({phys_base, size, &block});
  // The flag keeps attaches made before any access from touching the table's pages.
  if (decoded_) std::fill_n(registers_.get(), kWindowSlots, Register{});  // decoded before the block was there
  decoded_ = false;
}

void Bus::fault(std::string_view what, std::uint32_t addr, bool is_write) {
  throw SimError(std::string("bus: ") + (is_write ? "write to " : "read of ") + std::string(what) +
                 " at " + hex32(addr));
}

Peripheral &Bus::decode(std::uint32_t addr, bool is_write, std::uint32_t &offset, unsigned &op) {
  const std::uint32_t phys = physical(addr);
  if (addr & 3u) fault("a misaligned address", addr, is_write);
  // Below a range's base the unsigned difference wraps to a huge value, so one comparison tests
  // both ends.
  std::size_t i = 0;
  while (i < ranges_.size() && phys - ranges_[i].base >= ranges_[i].size) ++i;
  if (i == ranges_.size()) fault("an address no peripheral of the board claims", addr, is_write);
  const Range &r = ranges_[i];
  // For example, within 0x1238 gives offset 0x1230 and op 2, SET.
  const std::uint32_t within = phys - r.base;
  offset = within & ~0xFu;
  op = (within & 0xFu) >> 2;
  if (!r.block->has_register(offset))
    fault("an unmodelled register of " + std::string(r.block->name()), addr, is_write);
  if (op != 0 && !r.block->has_set_clr_inv(offset))
    fault("a register of " + std::string(r.block->name()) + " that has no SET/CLR/INV form", addr, is_write);
  if (op != 0 && !is_write)
    fault("a write-only SET/CLR/INV address of " + std::string(r.block->name()), addr, is_write);
  // Which registers a block has is fixed, so the next access to this one skips the search.
  if (const std::uint32_t slot = (phys - kWindowBase) >> 4; slot < kWindowSlots) {
    // The four addresses of a register share this slot; keeping set_clr_inv lets later companion
    // writes go straight to modify, while companion reads still come back here to fault.
    registers_[slot] = Register{r.block, offset, r.block->has_set_clr_inv(offset)};
    decoded_ = true;
  }
  return *r.block;
}

std::uint32_t Bus::read_otherwise(std::uint32_t addr) {
  std::uint32_t offset;
  unsigned op;
  return decode(addr, false, offset, op).read(offset);
}

void Bus::write_otherwise(std::uint32_t addr, std::uint32_t value) {
  std::uint32_t offset;
  unsigned op;
  Peripheral &block = decode(addr, true, offset, op);
  if (op == 0) return block.write(offset, value);
  block.modify(offset, op, value);
}

void Peripheral::modify(std::uint32_t offset, unsigned op, std::uint32_t value) {
  // With 0xF0 latched and value 0x3C, CLR writes 0xC0, SET 0xFC and INV 0xCC.
  write(offset, modified(latched(offset), op, value));
}

}  // namespace sim
