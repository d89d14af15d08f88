/*
 * Turns the built ELF and HEX files into lookup tables for the tests. The ELF is read through the
 * text output of readelf and objdump, matched line by line with regular expressions, while the HEX
 * records are decoded here. The work is done once per process, and callers share one read-only
 * object. Symbols and instructions are looked up by virtual address and HEX bytes by physical
 * address, so a test can check that what was linked is also what gets programmed.
 */
#include "tests/chip/chip_image.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

namespace chiptest {

namespace {

constexpr const char *kTools = "mipsel-linux-gnu-";

// run: the standard output of a shell command; nullopt when it fails.
std::optional<std::string> run(const std::string &command) {
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  // release() hands the pipe over so that it is closed just once, here, where the exit status is
  // needed; a tool that isn't installed also shows up as a non-zero status.
  if (pclose(pipe.release()) != 0) return std::nullopt;
  return out;
}

std::uint32_t hex32(const std::string &s) { return static_cast<std::uint32_t>(std::stoul(s, nullptr, 16)); }

// parse_hex: the data records of an Intel HEX file into `bytes`; false on a bad record.
bool parse_hex(std::istream &in, std::map<std::uint32_t, std::uint8_t> &bytes, std::string *why) {
  // Upper half of the address, zero until a type 04 record sets it.
  std::uint32_t base = 0;
  std::string line;
  for (int number = 1; std::getline(in, line); number++) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The shortest record is a colon and five bytes, 11 characters; whole digit pairs after the
    // colon make the length odd.
    if (line[0] != ':' || line.size() < 11 || line.size() % 2 != 1) {
      *why = "HEX line " + std::to_string(number) + " is not a record";
      return false;
    }
    std::vector<std::uint8_t> rec;
    for (std::size_t i = 1; i < line.size(); i += 2) rec.push_back(static_cast<std::uint8_t>(hex32(line.substr(i, 2))));
    std::uint8_t sum = 0;
    for (std::uint8_t b : rec) sum = static_cast<std::uint8_t>(sum + b);
    const std::size_t count = rec[0];
    // The checksum byte brings the sum to 0 modulo 256: 00 00 00 01 FF adds up to 0x100. The five
    // bytes beyond the data are count, two of address, type and checksum.
    if (sum != 0 || rec.size() != count + 5) {
      *why = "HEX line " + std::to_string(number) + " has a bad length or checksum";
      return false;
    }
    const std::uint32_t offset = static_cast<std::uint32_t>(rec[1] << 8 | rec[2]);
    switch (rec[3]) {
      case 0x00:
        for (std::size_t i = 0; i < count; i++) bytes[base + offset + static_cast<std::uint32_t>(i)] = rec[4 + i];
        break;
      case 0x01: return true;
      // :020000041D00DD sets base to 0x1D000000, to which later data records add their 16-bit
      // offsets.
      case 0x04: base = static_cast<std::uint32_t>(rec[4] << 24 | rec[5] << 16); break;
      case 0x05: break;  // start address: the ELF entry, checked there
      default:
        *why = "HEX line " + std::to_string(number) + " has an unexpected record type";
        return false;
    }
  }
  *why = "HEX file has no end record";
  // Reaching the end of input without a type 01 record means the file is cut short, empty or could
  // not be opened.
  return false;
}

}  // namespace

const ChipImage *ChipImage::load(std::string *why) {
  static std::string error;
  // The initializer runs once, so a failure is remembered too: later calls return null with the
  // same message and don't try again.
  static const ChipImage *image = [] {
    auto *img = new ChipImage;
    if (img->read(TVW_BINARY_DIR "/chip", &error)) return static_cast<const ChipImage *>(img);
    delete img;
    return static_cast<const ChipImage *>(nullptr);
  }();
  if (!image) *why = error;
  return image;
}

bool ChipImage::read(const std::string &dir, std::string *why) {
  const std::string elf = dir + "/tvwriter.elf", hex = dir + "/tvwriter.hex";
  if (!std::filesystem::exists(elf) || !std::filesystem::exists(hex)) {
    *why = "no chip image at " + elf + " (and .hex): run `make chip` first";
    return false;
  }
  // -W keeps each entry on one line, which the patterns below rely on.
  const auto header = run(std::string(kTools) + "readelf -hW " + elf);
  const auto sections = run(std::string(kTools) + "readelf -SW " + elf);
  const auto segments = run(std::string(kTools) + "readelf -lW " + elf);
  const auto symbols = run(std::string(kTools) + "readelf -sW " + elf);
  // -z keeps runs of zero words (nops) in the listing, and no-aliases gives the real mnemonics,
  // such as addiu instead of li.
  const auto code = run(std::string(kTools) + "objdump -d -z -M no-aliases " + elf);
  if (!header || !sections || !segments || !symbols || !code) {
    *why = std::string("cannot read ") + elf + " with " + kTools + "readelf/objdump (binutils-mipsel-linux-gnu)";
    return false;
  }

  std::smatch m;
  if (std::regex_search(*header, m, std::regex(R"(Entry point address:\s+0x([0-9a-f]+))"))) entry_ = hex32(m[1]);

  // Captures name, type, address, size and flags; the flags may be empty.
  const std::regex section_line(R"(\]\s+(\S+)\s+(\S+)\s+([0-9a-f]{8})\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+([A-Z]*)\s)");
  std::istringstream in(*sections);
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_search(line, m, section_line)) continue;
    const std::string flags = m[5];
    sections_.push_back({m[1], hex32(m[3]), hex32(m[4]), flags.find('A') != std::string::npos, m[2] == "NOBITS"});
  }

  const std::regex load_line(R"(LOAD\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+))");
  in = std::istringstream(*segments);
  // Captured in order: virtual address, physical address, size in the file, size in memory.
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, load_line)) segments_.push_back({hex32(m[1]), hex32(m[2]), hex32(m[3]), hex32(m[4])});

  const std::regex symbol_line(R"(:\s+([0-9a-f]{8})\s+(0x[0-9a-f]+|\d+)\s+(FUNC|OBJECT|NOTYPE)\s+\S+\s+\S+\s+\S+\s+(\S+)$)");
  in = std::istringstream(*symbols);
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_search(line, m, symbol_line)) continue;
    // The size may be printed in decimal or with 0x; base 0 accepts both.
    const Symbol s{hex32(m[1]), static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 0))};
    symbols_[m[4]] = s;
    // Plain labels can be found by name but not by address, so they can't hide a function or
    // object at the same place.
    if (m[3] != "NOTYPE") symbol_names_[s.value] = m[4];
  }

  const std::regex code_line(R"(^\s*([0-9a-f]+):\s+([0-9a-f]{8})\s+(\S+))");
  in = std::istringstream(*code);
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, code_line)) code_[hex32(m[1])] = {hex32(m[2]), m[3]};

  std::ifstream hex_in(hex);
  return parse_hex(hex_in, hex_, why);
}

std::optional<Symbol> ChipImage::symbol(const std::string &name) const {
  const auto it = symbols_.find(name);
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ChipImage::symbol_at(std::uint32_t addr) const {
  const auto it = symbol_names_.find(addr);
  if (it == symbol_names_.end()) return std::nullopt;
  return it->second;
}

const Instruction *ChipImage::instruction(std::uint32_t vaddr) const {
  const auto it = code_.find(vaddr);
  return it == code_.end() ? nullptr : &it->second;
}

// Assembles the word little-endian: bytes 78 56 34 12 give 0x12345678. If one of the four bytes is
// absent from the HEX, there is no word.
std::optional<std::uint32_t> ChipImage::hex_word(std::uint32_t vaddr) const {
  std::uint32_t w = 0;
  for (std::uint32_t i = 0; i < 4; i++) {
    const auto it = hex_.find(physical(vaddr) + i);
    if (it == hex_.end()) return std::nullopt;
    w |= static_cast<std::uint32_t>(it->second) << (8 * i);
  }
  return w;
}

}  // namespace chiptest
