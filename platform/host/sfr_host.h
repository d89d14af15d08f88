// Host binding of the SFR names: each register is a value of a type that carries its
// address, and reading or assigning it goes to the board simulator's peripheral bus.
// Only platform/sfr.h includes this file.
#pragma once
#include <stdint.h>

namespace hostsfr {

uint32_t read(uint32_t addr);
void write(uint32_t addr, uint32_t value);

// One register. Compound assignments are read-modify-write, as on the chip.
template <uint32_t Addr>
struct Reg {
  operator uint32_t() const { return read(Addr); }
  const Reg &operator=(uint32_t v) const { write(Addr, v); return *this; }
  const Reg &operator|=(uint32_t v) const { write(Addr, read(Addr) | v); return *this; }
  const Reg &operator&=(uint32_t v) const { write(Addr, read(Addr) & v); return *this; }
  const Reg &operator^=(uint32_t v) const { write(Addr, read(Addr) ^ v); return *this; }
  const Reg &operator+=(uint32_t v) const { write(Addr, read(Addr) + v); return *this; }
  Reg &operator=(const Reg &) = delete;
};

}  // namespace hostsfr

#define TVW_SFR(addr) (::hostsfr::Reg<(addr)>{})
