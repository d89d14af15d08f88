// The M4K's coprocessor 0 as this part has it: the registers, their fields, and the causes
// of exceptions. Plain state; the core (m4k_core.cpp) gives the registers their behaviour.
#pragma once
#include <cstdint>

namespace sim::chip {

namespace status {
inline constexpr std::uint32_t kIe = 1u << 0, kExl = 1u << 1, kErl = 1u << 2, kUm = 1u << 4;
inline constexpr unsigned kIplShift = 10;
inline constexpr std::uint32_t kIplMask = 0x3Fu << kIplShift;  // IPL in the external controller's mode
inline constexpr std::uint32_t kNmi = 1u << 19, kSr = 1u << 20, kBev = 1u << 22, kRp = 1u << 27;
inline constexpr std::uint32_t kCu0 = 1u << 28;
inline constexpr std::uint32_t kWritable = kIe | kExl | kErl | kUm | kIplMask | (3u << 8) | kNmi | kSr | kBev |
                                           kRp | kCu0;
inline constexpr std::uint32_t kReset = kBev | kErl;
}  // namespace status

namespace cause {
inline constexpr unsigned kExcShift = 2;
inline constexpr std::uint32_t kExcMask = 0x1Fu << kExcShift;
inline constexpr unsigned kRiplShift = 10;
inline constexpr std::uint32_t kRiplMask = 0x3Fu << kRiplShift;
inline constexpr std::uint32_t kIp0 = 1u << 8, kIp1 = 1u << 9;  // software interrupts
inline constexpr std::uint32_t kIv = 1u << 23, kDc = 1u << 27, kTi = 1u << 30, kBd = 1u << 31;
inline constexpr std::uint32_t kWritable = kIp0 | kIp1 | kIv | kDc;
}  // namespace cause

// Cause.ExcCode values.
enum class Exc : std::uint8_t {
  Interrupt = 0,
  AddressLoad = 4,   // AdEL: a misaligned load or fetch
  AddressStore = 5,  // AdES: a misaligned store
  BusFetch = 6,      // IBE
  BusData = 7,       // DBE: an address no memory or peripheral answers
  Syscall = 8,
  Break = 9,
  Reserved = 10,     // RI
  Overflow = 12,
  Trap = 13,
};
const char *exception_name(Exc code);

struct Cp0 {
  std::uint32_t status = status::kReset;
  std::uint32_t cause = 0;
  std::uint32_t epc = 0, error_epc = 0, bad_vaddr = 0;
  std::uint32_t ebase = 0x80000000u;  // exception base; bits 29:12 writable
  std::uint32_t intctl = 0;           // VS in bits 9:5
  std::uint32_t srsmap = 0;
  std::uint32_t compare = 0;
  std::uint32_t hwrena = 0;
  std::uint32_t config0_k0 = 2;       // kseg0 "cacheability" (the part has no cache)
  std::uint32_t count_bias = 0;       // Count = count_bias + cycles / 2

  // Fixed values: the M4K's identity and configuration (MIPS32 release 2, fixed mapping
  // translation, no caches, the external interrupt controller and vectored interrupts).
  static constexpr std::uint32_t kPrid = 0x00018765u;
  static constexpr std::uint32_t kConfig0 = 0x80000000u | 1u << 10 | 3u << 7;  // M, AR = release 2, MT = FMT
  static constexpr std::uint32_t kConfig1 = 0x80000000u | 1u << 3;            // M, EJTAG
  static constexpr std::uint32_t kConfig2 = 0x80000000u;                       // M
  static constexpr std::uint32_t kConfig3 = 1u << 6 | 1u << 5;                 // VEIC, VInt

  template <typename Self, typename Archive>
  static void state_fields(Self &c, Archive &a) {
    a.io(c.status, c.cause, c.epc, c.error_epc, c.bad_vaddr, c.ebase, c.intctl, c.srsmap, c.compare, c.hwrena,
         c.config0_k0, c.count_bias);
  }
};

}  // namespace sim::chip
