/*
 * Turns the bytes of an ELF or Intel HEX file into a filled-in FlashImage, or throws an ImageError
 * whose text starts with the file's name or includes its path. load_image_file reads the file and
 * picks load_elf or load_hex by the first bytes. Both loaders pass their data through place, which
 * writes into the two flash arrays and shares a per-byte record with its caller so that no byte is
 * set twice. Both finish with the check of the reset vector, so it sees the image only once all
 * data is in. The symbol maps that symbol and function_at search are filled by load_elf alone.
 */
#include "sim/m4k/flash_image.h"

#include <cstdio>
#include <cstring>

#include "sim/kernel/input_file.h"

namespace sim::chip {

namespace {

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// The bounds check here is what turns a bad offset in a header into an ImageError, so callers may
// pass offsets straight from the file. The bytes 00 00 C0 BF give 0xBFC00000; the top byte is
// widened to unsigned first, because shifting a value of 0x80 or more left by 24 does not fit an
// int.
std::uint32_t le32(const std::vector<std::uint8_t> &b, std::size_t at) {
  if (at + 4 > b.size()) throw ImageError("truncated");
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(const std::vector<std::uint8_t> &b, std::size_t at) {
  if (at + 2 > b.size()) throw ImageError("truncated");
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Places `n` bytes at physical address `phys`, refusing bytes outside flash and bytes given twice.
void place(FlashImage &image, std::vector<bool> &seen, std::uint32_t phys, const std::uint8_t *bytes, std::size_t n,
           const std::string &where) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t a = phys + static_cast<std::uint32_t>(i);
    std::uint8_t *cell = image.at(a);
    if (!cell)
      throw ImageError(where + ": byte at " + hex(a) +
                       " lies outside the chip's flash (program flash 0x1D000000..0x1D01FFFF, boot flash "
                       "0x1FC00000..0x1FC00BFF)");
    // One flat index covers both flashes, program flash first: 0x1D000010 gives 0x10 and
    // 0x1FC00004 gives 0x20004. Comparing with the boot base is enough, since at() has already
    // refused addresses between or beyond the two.
    const std::size_t index = a >= FlashImage::kBootBase ? FlashImage::kProgramSize + (a - FlashImage::kBootBase)
                                                         : a - FlashImage::kProgramBase;
    if (seen[index]) throw ImageError(where + ": the byte at " + hex(a) + " is given twice");
    seen[index] = true;
    *cell = bytes[i];
  }
}

// Drops the top three address bits, which maps kseg0 and kseg1 addresses to physical ones:
// 0x9D000000 and 0xBD000000 both become 0x1D000000.
constexpr std::uint32_t kKsegMask = 0x1FFFFFFF;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reset vector (0xBFC00000, the first boot flash word) must hold code: erased flash there
// sends the chip from one exception vector to the next for ever.
void require_reset_code(const FlashImage &image) {
  const std::uint8_t *w = image.at(FlashImage::kBootBase);
  if (w[0] == 0xFF && w[1] == 0xFF && w[2] == 0xFF && w[3] == 0xFF)
    throw ImageError("no code at the reset vector 0xBFC00000 (the boot flash word there is erased, 0xFFFFFFFF)");
}

}  // namespace

std::uint8_t *FlashImage::at(std::uint32_t phys) {
  // The subtraction is unsigned, so an address below the base wraps to a huge value and one
  // comparison checks both ends of the range.
  if (phys - kProgramBase < kProgramSize) return &program[phys - kProgramBase];
  if (phys - kBootBase < kBootSize) return &boot[phys - kBootBase];
  return nullptr;
}

std::optional<std::uint32_t> FlashImage::symbol(const std::string &name) const {
  const auto it = symbols.find(name);
  if (it == symbols.end()) return std::nullopt;
  return it->second;
}

std::string FlashImage::function_at(std::uint32_t addr) const {
  // upper_bound finds the first function that starts after addr, so the one before it is the only
  // candidate; if there is none before it, addr lies below every known function.
  auto it = functions.upper_bound(addr);
  if (it == functions.begin()) return {};
  --it;
  const auto size = function_sizes.find(it->first);
  const std::uint32_t bytes = size == function_sizes.end() ? 0 : size->second;
  // The start address matches even when the size is 0. With a start of 0x9D000100 and a size of
  // 0x40, 0x9D00011C gives "+0x1c", while 0x9D000140 is already outside.
  if (addr != it->first && addr - it->first >= bytes) return {};
  char buf[24];
  std::snprintf(buf, sizeof buf, "+0x%x", addr - it->first);
  return it->second + (addr == it->first ? "" : buf);
}

FlashImage load_elf(const std::vector<std::uint8_t> &b, const std::string &name) {
  try {
    // 52 bytes is the size of a 32-bit ELF header, so the fixed-offset header reads below stay
    // inside the file.
    if (b.size() < 52 || std::memcmp(b.data(), "\x7F" "ELF", 4) != 0) throw ImageError("not an ELF file");
    if (b[4] != 1 || b[5] != 1)
      throw ImageError("not a 32-bit little-endian ELF (the PIC32MX is a little-endian MIPS32 core)");
    constexpr std::uint16_t kMips = 8, kExec = 2;
    if (le16(b, 18) != kMips) throw ImageError("not a MIPS executable (machine " + std::to_string(le16(b, 18)) + ")");
    if (le16(b, 16) != kExec) throw ImageError("not an executable (ELF type " + std::to_string(le16(b, 16)) + ")");
    const std::uint32_t flags = le32(b, 36);
    const std::uint32_t arch = flags & 0xF0000000u;
    constexpr std::uint32_t kArch32 = 0x50000000u, kArch32r2 = 0x70000000u;
    if (arch != kArch32 && arch != kArch32r2) throw ImageError("not MIPS32 code (ELF flags " + hex(flags) + ")");
    constexpr std::uint32_t kMips16 = 0x04000000u, kMicroMips = 0x02000000u;
    if (flags & (kMips16 | kMicroMips))
      throw ImageError("MIPS16e or microMIPS code, which the simulated core does not run");

    FlashImage image;
    image.entry = le32(b, 24);
    std::vector<bool> seen(FlashImage::kProgramSize + FlashImage::kBootSize);
    const std::uint32_t phoff = le32(b, 28);
    const std::uint16_t phentsize = le16(b, 42), phnum = le16(b, 44);
    for (unsigned i = 0; i < phnum; ++i) {
      const std::size_t ph = phoff + static_cast<std::size_t>(i) * phentsize;
      constexpr std::uint32_t kLoad = 1;
      if (le32(b, ph) != kLoad) continue;
      // The physical address is used, not the virtual one: initialised data runs at a RAM address,
      // but its bytes are stored in flash.
      const std::uint32_t offset = le32(b, ph + 4), paddr = le32(b, ph + 12), filesz = le32(b, ph + 16);
      if (filesz == 0) continue;
      // The sum is made in size_t so that, where that is 64 bits wide, a large offset and size
      // cannot wrap round and pass the check.
      if (static_cast<std::size_t>(offset) + filesz > b.size()) throw ImageError("a segment lies past the file's end");
      place(image, seen, paddr & kKsegMask, b.data() + offset, filesz, "segment " + std::to_string(i));
    }

    // Symbols: from the symbol table and its string table.
    const std::uint32_t shoff = le32(b, 32);
    const std::uint16_t shentsize = le16(b, 46), shnum = le16(b, 48);
    for (unsigned i = 0; i < shnum; ++i) {
      const std::size_t sh = shoff + static_cast<std::size_t>(i) * shentsize;
      constexpr std::uint32_t kSymtab = 2;
      if (le32(b, sh + 4) != kSymtab) continue;
      const std::uint32_t off = le32(b, sh + 16), size = le32(b, sh + 20), link = le32(b, sh + 24);
      const std::uint32_t entsize = le32(b, sh + 36);
      // The symbol table's link field is the index of the section that holds its names.
      const std::size_t strsh = shoff + static_cast<std::size_t>(link) * shentsize;
      const std::uint32_t stroff = le32(b, strsh + 16), strsize = le32(b, strsh + 20);
      if (entsize < 16 || static_cast<std::size_t>(off) + size > b.size() ||
          static_cast<std::size_t>(stroff) + strsize > b.size())
        throw ImageError("a bad symbol table");
      for (std::uint32_t s = off; s + 16 <= off + size; s += entsize) {
        const std::uint32_t nameoff = le32(b, s), value = le32(b, s + 4);
        const unsigned type = b[s + 12] & 0xF;
        // Offset 0 in a string table is the empty name, and an offset past the table would read
        // foreign bytes.
        if (nameoff == 0 || nameoff >= strsize) continue;
        const char *start = reinterpret_cast<const char *>(b.data() + stroff + nameoff);
        // The length is capped at the end of the string table, so a last name without its
        // terminating zero does not run on.
        const std::string sym(start, strnlen(start, strsize - nameoff));
        constexpr unsigned kSection = 3, kFile = 4, kFunc = 2;
        if (type == kSection || type == kFile || sym.empty() || sym[0] == '.') continue;
        // emplace keeps the first entry for a key: a repeated name keeps its first address. Below,
        // two functions at one address keep the first one's name and size together.
        image.symbols.emplace(sym, value);
        if (type == kFunc) {
          image.functions.emplace(value, sym);
          image.function_sizes.emplace(value, le32(b, s + 8));
        }
      }
    }
    require_reset_code(image);
    return image;
  } catch (const ImageError &e) {
    // The checks above throw without the file's name; it is added here once for all of them.
    throw ImageError(name + ": " + e.what());
  }
}

FlashImage load_hex(const std::string &text, const std::string &name) {
  FlashImage image;
  std::vector<bool> seen(FlashImage::kProgramSize + FlashImage::kBootSize);
  std::uint32_t upper = 0;  // from type 02 or 04 records
  bool ended = false, any_data = false;
  unsigned line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without a newline is still read; pos then moves past the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::string where = name + ":" + std::to_string(line_no);
    if (ended) throw ImageError(where + ": a record after the end-of-file record");
    if (line[0] != ':') throw ImageError(where + ": not an Intel HEX record (no ':')");
    // A record is a colon and pairs of digits, so its length is odd. The shortest has five bytes
    // (count, two of address, type, checksum), which makes 11 characters.
    if (line.size() % 2 != 1 || line.size() < 11) throw ImageError(where + ": a record of bad length");
    // Each byte from its two digits alone, and the length checked by the first byte before
    // the rest is read: a record holds at most 255 data bytes, however long the line.
    const auto byte_at = [&](std::size_t i) {
      const int hi = hex_digit(line[i]), lo = hex_digit(line[i + 1]);
      if (hi < 0 || lo < 0) throw ImageError(where + ": not a hexadecimal digit");
      return static_cast<std::uint8_t>(hi << 4 | lo);
    };
    const unsigned count = byte_at(1);
    // The 5 is the bytes around the data: a count of 16 needs 2 * 21 + 1 = 43 characters.
    if (line.size() != 2 * (count + 5u) + 1) throw ImageError(where + ": the byte count does not match the record");
    std::vector<std::uint8_t> rec;
    for (std::size_t i = 1; i < line.size(); i += 2) rec.push_back(byte_at(i));
    std::uint8_t sum = 0;
    // The checksum byte is part of the sum, so a good record adds up to 0 modulo 256: for
    // :00000001FF, 0x01 + 0xFF = 0x100, which leaves 0.
    for (std::uint8_t v : rec) sum = static_cast<std::uint8_t>(sum + v);
    if (sum != 0) throw ImageError(where + ": bad checksum");
    const std::uint32_t offset = static_cast<std::uint32_t>(rec[1] << 8 | rec[2]);
    const std::uint8_t *data = rec.data() + 4;
    switch (rec[3]) {
      case 0x00:
        // The address is not masked as in load_elf, so a data record at a kseg address such as
        // 0x9D000000 is refused.
        place(image, seen, upper + offset, data, count, where);
        any_data = true;
        break;
      case 0x01: ended = true; break;
      case 0x02:
        if (count != 2) throw ImageError(where + ": a segment address record needs 2 bytes");
        // A segment base counts in units of 16 bytes, a linear one (type 04) in units of 64 KB:
        // 0x1D00 there gives 0x1D000000. Either replaces the base before it and holds until the
        // next such record.
        upper = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 4;
        break;
      case 0x04:
        if (count != 2) throw ImageError(where + ": a linear address record needs 2 bytes");
        upper = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 16;
        break;
      case 0x05: {
        if (count != 4) throw ImageError(where + ": a start address record needs 4 bytes");
        // HEX fields are big-endian, unlike the ELF's: BF C0 00 00 gives 0xBFC00000. The masked
        // address is used only for the range check; the entry is kept as given.
        const std::uint32_t start = static_cast<std::uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
        if (!image.at(start & kKsegMask))
          throw ImageError(where + ": the start address " + hex(start) + " lies outside the chip's flash");
        image.entry = start;
        break;
      }
      default: throw ImageError(where + ": record type " + std::to_string(rec[3]) + " has no place in a PIC32 image");
    }
  }
  // Without this check a file cut off at a line boundary would load as a partly erased image.
  if (!ended) throw ImageError(name + ": no end-of-file record (a truncated file?)");
  if (!any_data) throw ImageError(name + ": no data records");
  try {
    require_reset_code(image);
  } catch (const ImageError &e) {
    throw ImageError(name + ": " + e.what());
  }
  return image;
}

FlashImage load_image_file(const std::string &path) {
  std::string why;
  // The kind of file is known only from its content, so the read is held to the larger ELF limit
  // and a HEX file's smaller one is checked below.
  const std::optional<std::string> bytes = read_input_file(path, kMaxElfBytes, why);
  if (!bytes) throw ImageError("the chip image " + path + " " + why);
  if (bytes->size() >= 4 && bytes->compare(0, 4, "\x7F" "ELF") == 0)
    return load_elf(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), path);
  if (!bytes->empty() && (*bytes)[0] == ':') {
    if (bytes->size() > kMaxHexBytes)
      throw ImageError("the chip image " + path + " is " + std::to_string(bytes->size()) + " bytes, more than the " +
                       std::to_string(kMaxHexBytes) + " an Intel HEX file of the chip's flash may have");
    return load_hex(*bytes, path);
  }
  throw ImageError(path + ": neither an ELF file nor an Intel HEX file");
}

}  // namespace sim::chip
