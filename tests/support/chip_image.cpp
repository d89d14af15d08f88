/*
 * Reads the built chip image into tables that tests can query. The ELF side comes from the text
 * printed by readelf and objdump, the HEX side from a parser here, so the two can be compared.
 * load() runs read() once per process; read() collects the tool output first, then picks rows out
 * of each listing by their word count and shape. The lookups at the end only search the maps
 * filled there, and report an absent address or name as an empty result.
 */
#include "tests/support/chip_image.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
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
  // release() takes the pipe from its deleter, so it is closed once, here, where the exit status
  // can be seen.
  if (pclose(pipe.release()) != 0) return std::nullopt;
  return out;
}

// Accepts leading blanks and an optional 0x, both of which the entry point line has; text without
// hex digits throws.
std::uint32_t hex32(const std::string &s) { return static_cast<std::uint32_t>(std::stoul(s, nullptr, 16)); }

// words: the blank-separated words of a line.
std::vector<std::string> words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// parse_hex: the data records of an Intel HEX file into `bytes`; false on a bad record.
bool parse_hex(std::istream &in, std::map<std::uint32_t, std::uint8_t> &bytes, std::string *why) {
  std::uint32_t base = 0;
  std::string line;
  for (int number = 1; std::getline(in, line); number++) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The shortest record is a colon and five bytes, 11 characters; the colon makes each valid
    // length odd.
    if (line[0] != ':' || line.size() < 11 || line.size() % 2 != 1) {
      *why = "HEX line " + std::to_string(number) + " is not a record";
      return false;
    }
    std::vector<std::uint8_t> rec;
    for (std::size_t i = 1; i < line.size(); i += 2) rec.push_back(static_cast<std::uint8_t>(hex32(line.substr(i, 2))));
    // The checksum byte brings the sum of a record to 0 modulo 256: :020000041D00DD adds up to
    // 0x100. Its 7 bytes are the count of 2 plus 5 for count, address, type and checksum.
    std::uint8_t sum = 0;
    for (std::uint8_t b : rec) sum = static_cast<std::uint8_t>(sum + b);
    const std::size_t count = rec[0];
    if (sum != 0 || rec.size() != count + 5) {
      *why = "HEX line " + std::to_string(number) + " has a bad length or checksum";
      return false;
    }
    const std::uint32_t offset = static_cast<std::uint32_t>(rec[1] << 8 | rec[2]);
    switch (rec[3]) {
      case 0x00:
        for (std::size_t i = 0; i < count; i++) bytes[base + offset + static_cast<std::uint32_t>(i)] = rec[4 + i];
        break;
      // The only successful way out; lines after the end record are not read.
      case 0x01: return true;
      // Upper half of the address for the data records that follow, until the next such record: 1D
      // 00 gives 0x1D000000.
      case 0x04: base = static_cast<std::uint32_t>(rec[4] << 24 | rec[5] << 16); break;
      case 0x05: break;  // start address: the ELF entry, checked there
      default:
        *why = "HEX line " + std::to_string(number) + " has an unexpected record type";
        return false;
    }
  }
  *why = "HEX file has no end record";
  return false;
}

}  // namespace

// Failure is remembered like success: later calls return null with the same reason and do not try
// again. A loaded image is never deleted, so the pointer stays valid for the whole process.
const ChipImage *ChipImage::load(std::string *why) {
  static std::string error;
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
  const auto header = run(std::string(kTools) + "readelf -hW " + elf);
  const auto sections = run(std::string(kTools) + "readelf -SW " + elf);
  const auto segments = run(std::string(kTools) + "readelf -lW " + elf);
  const auto symbols = run(std::string(kTools) + "readelf -sW " + elf);
  // -z keeps runs of zero words, which are nops that objdump would otherwise leave out; no-aliases
  // prints real instructions in place of pseudo-instructions.
  const auto code = run(std::string(kTools) + "objdump -d -z -M no-aliases " + elf);
  if (!header || !sections || !segments || !symbols || !code) {
    *why = std::string("cannot read ") + elf + " with " + kTools + "readelf/objdump (binutils-mipsel-linux-gnu)";
    return false;
  }

  std::istringstream in(*header);
  for (std::string line; std::getline(in, line);) {
    const std::string key = "Entry point address:";
    if (line.find(key) != std::string::npos) entry_ = hex32(line.substr(line.find(key) + key.size()));
  }

  // [Nr] Name Type Addr Off Size ES [Flg] Lk Inf Al
  in = std::istringstream(*sections);
  for (std::string line; std::getline(in, line);) {
    const auto close = line.find(']');
    // Cutting after the bracket avoids the blank inside numbers such as "[ 1]", which would shift
    // the words.
    if (line.find("  [") != 0 || close == std::string::npos) continue;
    const auto t = words(line.substr(close + 1));
    // An empty flags column vanishes when split, leaving 9 words instead of 10. The nameless null
    // section has 8 and is dropped; the heading has 10 and is caught by its "Type".
    if ((t.size() != 9 && t.size() != 10) || t[1] == "Type") continue;
    const std::string flags = t.size() == 10 ? t[6] : "";
    sections_.push_back({t[0], hex32(t[2]), hex32(t[4]), flags.find('A') != std::string::npos, t[1] == "NOBITS"});
  }

  // LOAD Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align
  in = std::istringstream(*segments);
  for (std::string line; std::getline(in, line);) {
    const auto t = words(line);
    // Flags such as "R E" split into two words, so only a minimum is checked; the fields used all
    // stand before them.
    if (t.size() >= 6 && t[0] == "LOAD") segments_.push_back({hex32(t[2]), hex32(t[3]), hex32(t[4]), hex32(t[5])});
  }

  // Num: Value Size Type Bind Vis Ndx Name
  in = std::istringstream(*symbols);
  for (std::string line; std::getline(in, line);) {
    const auto t = words(line);
    // Symbols without a name have 7 words and drop out here.
    if (t.size() != 8 || t[0].back() != ':' || (t[3] != "FUNC" && t[3] != "OBJECT" && t[3] != "NOTYPE")) continue;
    // Base 0 because readelf prints small sizes in decimal and large ones with 0x.
    const Symbol sym{hex32(t[1]), static_cast<std::uint32_t>(std::stoul(t[2], nullptr, 0))};
    symbols_[t[7]] = sym;
    // Untyped labels can be found by name but not by address, so they cannot displace the function
    // or object at the same place. Where two typed symbols share an address, the later one listed
    // wins.
    if (t[3] != "NOTYPE") symbol_names_[sym.value] = t[7];
  }

  // address: word mnemonic operands
  in = std::istringstream(*code);
  for (std::string line; std::getline(in, line);) {
    const auto t = words(line);
    if (t.size() < 3 || t[0].size() < 2 || t[0].back() != ':' || t[1].size() != 8) continue;
    // The first character that is not a hex digit must be the final colon. "9d000000: 3c1d8000 lui
    // sp,0x8000" passes this and the next test, and is stored as the word and "lui" without its
    // operands.
    if (t[0].find_first_not_of("0123456789abcdef") != t[0].size() - 1) continue;
    if (t[1].find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    code_[hex32(t[0])] = {hex32(t[1]), t[2]};
  }

  std::ifstream hex_in(hex);
  return parse_hex(hex_in, hex_, why);
}

std::optional<Symbol> ChipImage::symbol(const std::string &name) const {
  const auto it = symbols_.find(name);
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

// Matches only a symbol's exact address; one inside a function's body gives nullopt.
std::optional<std::string> ChipImage::symbol_at(std::uint32_t addr) const {
  const auto it = symbol_names_.find(addr);
  if (it == symbol_names_.end()) return std::nullopt;
  return it->second;
}

// The pointer leads into this image's own map, so it must not outlive the image.
const Instruction *ChipImage::instruction(std::uint32_t vaddr) const {
  const auto it = code_.find(vaddr);
  return it == code_.end() ? nullptr : &it->second;
}

std::optional<std::uint32_t> ChipImage::hex_word(std::uint32_t vaddr) const {
  std::uint32_t w = 0;
  for (std::uint32_t i = 0; i < 4; i++) {
    const auto it = hex_.find(physical(vaddr) + i);
    if (it == hex_.end()) return std::nullopt;
    // Little-endian: bytes 00 80 1D 3C give 0x3C1D8000. If one of the four is absent from the HEX
    // file, there is no word at all.
    w |= static_cast<std::uint32_t>(it->second) << (8 * i);
  }
  return w;
}

}  // namespace chiptest
