// libFuzzer target: the file system on a card whose every byte is hostile. The input's first
// byte chooses the disk: even, a RAM disk under the FAT layer; odd, the SD card driver over
// SPI2 and a card model (fuzz/spi_card.h) whose commands fail as the next byte and that many
// fault bytes tell. The rest is a sparse disk: records of a 4-byte little-endian sector
// number and up to 512 bytes of that sector; every other sector reads as zeros.
//
// The target mounts it, lists the root, reads the files it finds, saves two files and reads
// them back: the sanitizers and the time-out catch crashes, bad accesses and hangs, and it
// aborts when a disk with an MBR has its sector 0 written, when a file that was saved and
// read back without an error holds other bytes than were written, or when a save changes
// another file: every file (of the first 64 listed) that read without an error before a save
// reads the same after it (on the card model it may fail to read). Unless the card model
// corrupted a block on the wire, which no check of this system could see.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/spi_card.h"
#include "storage/fat.h"
#include "storage/fs.h"
#include "storage/sdcard_spi.h"

namespace {

std::map<std::uint32_t, std::vector<std::uint8_t>> sectors;  // the disk of the current input
bool sector0_is_mbr = false;

void disk_read(std::uint32_t lba, std::uint8_t *buf) {
  const auto it = sectors.find(lba);
  if (it == sectors.end()) std::memset(buf, 0, 512);
  else std::memcpy(buf, it->second.data(), 512);
}

void disk_write(std::uint32_t lba, const std::uint8_t *buf) {
  if (lba == 0 && sector0_is_mbr) std::abort();  // the partition table was overwritten
  sectors[lba].assign(buf, buf + 512);
}

DiskResult ram_ok() { return DISK_OK; }
DiskResult ram_read(uint32_t lba, uint8_t *buf) {
  disk_read(lba, buf);
  return DISK_OK;
}
DiskResult ram_write(uint32_t lba, const uint8_t *buf) {
  disk_write(lba, buf);
  return DISK_OK;
}
const DiskIo ram_disk = {ram_ok, ram_ok, ram_read, ram_write, ram_ok};

void load_disk(const std::uint8_t *data, std::size_t size) {
  sectors.clear();
  for (std::size_t at = 0; at + 4 < size;) {
    std::uint32_t lba;
    std::memcpy(&lba, data + at, 4);
    at += 4;
    const std::size_t n = size - at < 512 ? size - at : 512;
    auto &s = sectors[lba];
    s.assign(512, 0);
    std::memcpy(s.data(), data + at, n);
    at += n;
  }
  std::uint8_t s0[512];
  disk_read(0, s0);
  sector0_is_mbr = s0[510] == 0x55 && s0[511] == 0xAA && !(s0[0] == 0xEB && s0[2] == 0x90) && s0[0] != 0xE9;
}

// At most 256 KiB of a file; nullopt when it cannot be opened or a read failed.
std::optional<std::string> read_some(const char *name) {
  FSFILE *f = FSfopen(name, "r");
  if (!f) return std::nullopt;
  std::string got;
  char buf[256];
  for (int i = 0; i < 1024; ++i) {
    const std::size_t n = FSfread(buf, 1, sizeof buf, f);
    got.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (FSfclose(f) != 0) return std::nullopt;
  return got;
}

// A text whose every sector differs, so that a sector put in the wrong place shows.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (i * 7 + i / 512 * 13 + seed) % 90);
  return s;
}

// Saves `text` under `name` in pieces of 256 bytes; whether every call succeeded.
bool save_some(const char *name, const std::string &text) {
  FSFILE *f = FSfopen(name, "w");
  if (!f) return false;
  bool ok = true;
  for (std::size_t i = 0; i < text.size(); i += 256) {
    const std::size_t n = text.size() - i < 256 ? text.size() - i : 256;
    ok = FSfwrite(text.data() + i, 1, n, f) == n && ok;
  }
  return FSfclose(f) == 0 && ok;
}

// Every file of the first 64 listed that reads without an error, by name (a root of
// thousands would make each input take seconds).
std::map<std::string, std::string> readable(const std::vector<std::string> &names) {
  std::map<std::string, std::string> files;
  for (std::size_t i = 0; i < names.size() && i < 64; ++i)
    if (auto got = read_some(names[i].c_str())) files.emplace(names[i], std::move(*got));
  return files;
}

// A save changes no other file, and one that succeeded reads back as what was written, or
// fails: never other bytes. `faulty`: reads may fail on the card model.
void save_and_check(const std::vector<std::string> &names, const char *name, const std::string &text, bool faulty) {
  const std::map<std::string, std::string> before = readable(names);
  const bool saved = save_some(name, text);
  for (const auto &[file, bytes] : before) {
    if (strcasecmp(file.c_str(), name) == 0) continue;
    const std::optional<std::string> after = read_some(file.c_str());
    if (fuzzcard::data_corrupted()) return;
    if (after ? *after != bytes : !faulty) std::abort();
  }
  if (!saved) return;
  const std::optional<std::string> back = read_some(name);
  if (back && *back != text.substr(0, 256 * 1024) && !fuzzcard::data_corrupted()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const bool spi = data[0] & 1;
  ++data, --size;
  if (spi) {
    const std::size_t faults = size ? data[0] : 0;
    if (size < 1 + faults) return 0;
    load_disk(data + 1 + faults, size - 1 - faults);
    fuzzcard::insert({disk_read, disk_write}, data + 1, faults);
    fat_attach_disk(&sdcard_disk);
  } else {
    load_disk(data, size);
    fuzzcard::insert({disk_read, disk_write}, nullptr, 0);
    fat_attach_disk(&ram_disk);
  }
  if (!FSInit()) return 0;
  std::vector<std::string> names;
  SearchRec sr;
  for (int r = FindFirst("*.*", 0x3F, &sr); r == 0 && names.size() < 2000; r = FindNext(&sr)) names.push_back(sr.filename);
  save_and_check(names, "FUZZ.TXT", pattern(3000, 1), spi);
  if (!names.empty()) save_and_check(names, names[0].c_str(), pattern(600, 2), spi);
  save_and_check(names, "FUZZ.TXT", pattern(1100, 3), spi);
  return 0;
}
