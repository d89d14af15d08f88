#include "sim/kernel/bus.h"

namespace sim {

void Bus::attach(std::uint32_t phys_base, std::uint32_t size, Peripheral &block) {
  for (const Range &r : ranges_)
    if (phys_base < r.base + r.size && r.base < phys_base + size)
      throw SimError("bus: " + std::string(block.name()) + " overlaps " + std::string(r.block->name()));
  ranges_.push_back({phys_base, size, &block});
}

void Bus::fault(std::string_view what, std::uint32_t addr, bool is_write) {
  throw SimError(std::string("bus: ") + (is_write ? "write to " : "read of ") + std::string(what) +
                 " at " + hex32(addr));
}

Peripheral &Bus::decode(std::uint32_t addr, bool is_write, std::uint32_t &offset, unsigned &op) {
  const std::uint32_t phys = physical(addr);
  if (addr & 3u) fault("a misaligned address", addr, is_write);
  // Accesses come in runs on one block (a handler polling a status, start-up setting up a
  // port), so the block hit last is tried first.
  const auto holds = [phys](const Range &r) { return phys - r.base < r.size; };
  if (last_ >= ranges_.size() || !holds(ranges_[last_])) {
    last_ = 0;
    while (last_ < ranges_.size() && !holds(ranges_[last_])) ++last_;
    if (last_ == ranges_.size()) fault("an address no peripheral of the board claims", addr, is_write);
  }
  const Range &r = ranges_[last_];
  const std::uint32_t within = phys - r.base;
  offset = within & ~0xFu;
  op = (within & 0xFu) >> 2;
  if (!r.block->has_register(offset))
    fault("an unmodelled register of " + std::string(r.block->name()), addr, is_write);
  if (op != 0 && !r.block->has_set_clr_inv(offset))
    fault("a register of " + std::string(r.block->name()) + " that has no SET/CLR/INV form", addr, is_write);
  if (op != 0 && !is_write)
    fault("a write-only SET/CLR/INV address of " + std::string(r.block->name()), addr, is_write);
  return *r.block;
}

std::uint32_t Bus::read(std::uint32_t addr) {
  std::uint32_t offset;
  unsigned op;
  return decode(addr, false, offset, op).read(offset);
}

void Bus::write(std::uint32_t addr, std::uint32_t value) {
  std::uint32_t offset;
  unsigned op;
  Peripheral &block = decode(addr, true, offset, op);
  switch (op) {
    case 0: block.write(offset, value); break;
    case 1: block.write(offset, block.latched(offset) & ~value); break;  // CLR
    case 2: block.write(offset, block.latched(offset) | value); break;   // SET
    case 3: block.write(offset, block.latched(offset) ^ value); break;   // INV
  }
}

}  // namespace sim
