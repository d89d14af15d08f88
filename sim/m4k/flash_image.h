// The chip image as a programmer would write it into the PIC32MX250F128B: the bytes of the
// 128 KB program flash and the 3 KB boot flash (erased bytes are 0xFF), the entry address,
// and, from an ELF, the symbols a fault report and the stack check use.
//
// Loaded from the ELF that `make chip` builds (its LOAD program headers, placed at their
// physical addresses) or from the Intel HEX a programmer takes (types 00, 01, 04, 05 with
// checksums; addresses physical). Anything else is refused before a run with an ImageError
// that says what is wrong: not a MIPS32 little-endian executable, a bad checksum or record,
// bytes outside the chip's flash, two records for one byte, no code at the reset vector
// (its boot flash word erased: the chip would run into the erased words' exception).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::chip {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FlashImage {
  static constexpr std::uint32_t kProgramBase = 0x1D000000, kProgramSize = 0x20000;
  static constexpr std::uint32_t kBootBase = 0x1FC00000, kBootSize = 0xC00;

  std::vector<std::uint8_t> program = std::vector<std::uint8_t>(kProgramSize, 0xFF);
  std::vector<std::uint8_t> boot = std::vector<std::uint8_t>(kBootSize, 0xFF);
  std::optional<std::uint32_t> entry;           // from the ELF header or HEX type 05 (physical there)
  std::map<std::string, std::uint32_t> symbols;  // name -> address (ELF only)
  std::map<std::uint32_t, std::string> functions;  // start address -> function name (ELF only)
  std::map<std::uint32_t, std::uint32_t> function_sizes;  // start address -> bytes (0: unknown)

  // The byte at a physical address of flash; nullptr outside both flashes.
  std::uint8_t *at(std::uint32_t phys);
  const std::uint8_t *at(std::uint32_t phys) const { return const_cast<FlashImage *>(this)->at(phys); }
  std::optional<std::uint32_t> symbol(const std::string &name) const;
  // "name+0x1c" for a code address inside a known function (a function of unknown size
  // holds its first address only), empty when none.
  std::string function_at(std::uint32_t addr) const;
};

// The largest image files taken: an ELF with its symbols and debugging information, and a
// HEX file, whose records hold the 131 KB of flash in about 380 KB of text.
inline constexpr std::size_t kMaxElfBytes = 8u << 20, kMaxHexBytes = 4u << 20;

// Reads an ELF or HEX file (told apart by their first bytes); a regular file of at most
// kMaxElfBytes (a HEX file kMaxHexBytes), refused before it is read otherwise.
FlashImage load_image_file(const std::string &path);
FlashImage load_elf(const std::vector<std::uint8_t> &bytes, const std::string &name);
FlashImage load_hex(const std::string &text, const std::string &name);

}  // namespace sim::chip
