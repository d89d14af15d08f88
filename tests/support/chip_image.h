// The built chip image as the tests see it: its ELF headers, sections, segments and symbols
// (through readelf), its code (through objdump, without aliases, zero words included), and
// the bytes of its Intel HEX file, which carries physical addresses.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace chiptest {

struct Section {
  std::string name;
  std::uint32_t addr = 0;
  std::uint32_t size = 0;
  bool alloc = false;   // occupies memory on the chip
  bool nobits = false;  // .bss: memory but no bytes in the image
};

struct Segment {  // a LOAD program header
  std::uint32_t vaddr = 0, paddr = 0, filesz = 0, memsz = 0;
};

struct Symbol {
  std::uint32_t value = 0;
  std::uint32_t size = 0;
};

struct Instruction {
  std::uint32_t word = 0;
  std::string mnemonic;  // as objdump -M no-aliases names it
};

class ChipImage {
 public:
  // The image of this build (TVW_BINARY_DIR/chip); nullptr with `why` set when it is missing
  // or the tools fail. Loaded once per process.
  static const ChipImage *load(std::string *why);

  std::uint32_t entry() const { return entry_; }
  const std::vector<Section> &sections() const { return sections_; }
  const std::vector<Segment> &segments() const { return segments_; }
  const std::map<std::uint32_t, std::uint8_t> &hex_bytes() const { return hex_; }  // physical address -> byte

  std::optional<Symbol> symbol(const std::string &name) const;
  std::optional<std::string> symbol_at(std::uint32_t addr) const;  // a function or object starting there
  const Instruction *instruction(std::uint32_t vaddr) const;        // nullptr outside the code
  // A word of the HEX at a virtual address (KSEG0/KSEG1 mapped to physical); nullopt where
  // the HEX has no bytes.
  std::optional<std::uint32_t> hex_word(std::uint32_t vaddr) const;

 private:
  bool read(const std::string &dir, std::string *why);

  std::uint32_t entry_ = 0;
  std::vector<Section> sections_;
  std::vector<Segment> segments_;
  std::map<std::string, Symbol> symbols_;
  std::map<std::uint32_t, std::string> symbol_names_;
  std::map<std::uint32_t, Instruction> code_;
  std::map<std::uint32_t, std::uint8_t> hex_;
};

// Physical address of a KSEG0/KSEG1 address.
constexpr std::uint32_t physical(std::uint32_t vaddr) { return vaddr & 0x1FFFFFFFu; }

}  // namespace chiptest
