// libFuzzer target: the FAT layer reading a card whose every byte is hostile. The input is
// a sparse disk: records of a 4-byte little-endian sector number and up to 512 bytes of that
// sector; every other sector reads as zeros. The layer mounts it, lists the root, reads the
// files it finds and saves two files; the sanitizers and the time-out catch crashes, bad
// accesses and hangs. A disk with an MBR must never have its sector 0 written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "storage/fat.h"
#include "storage/fs.h"

namespace {

std::map<std::uint32_t, std::vector<std::uint8_t>> sectors;  // the disk of the current input
bool sector0_is_mbr = false;

DiskResult fuzz_ok() { return DISK_OK; }

DiskResult fuzz_read(uint32_t lba, uint8_t *buf) {
  const auto it = sectors.find(lba);
  if (it == sectors.end()) std::memset(buf, 0, 512);
  else std::memcpy(buf, it->second.data(), 512);
  return DISK_OK;
}

DiskResult fuzz_write(uint32_t lba, const uint8_t *buf) {
  if (lba == 0 && sector0_is_mbr) std::abort();  // the partition table was overwritten
  sectors[lba].assign(buf, buf + 512);
  return DISK_OK;
}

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
  fuzz_read(0, s0);
  sector0_is_mbr = s0[510] == 0x55 && s0[511] == 0xAA && !(s0[0] == 0xEB && s0[2] == 0x90) && s0[0] != 0xE9;
}

// Reads at most 256 KiB of a file.
void read_some(const char *name) {
  FSFILE *f = FSfopen(name, "r");
  if (!f) return;
  char buf[256];
  for (int i = 0; i < 1024 && FSfread(buf, 1, sizeof buf, f) == sizeof buf; ++i) {
  }
  FSfclose(f);
}

void save_some(const char *name, std::size_t n) {
  FSFILE *f = FSfopen(name, "w");
  if (!f) return;
  static const std::string text(4096, 'x');
  for (std::size_t i = 0; i < n; i += 256) FSfwrite(text.data(), 1, n - i < 256 ? n - i : 256, f);
  FSfclose(f);
}

}  // namespace

// The layer's default disk is the SD card; here it is the fuzz input.
extern const DiskIo sdcard_disk = {fuzz_ok, fuzz_ok, fuzz_read, fuzz_write, fuzz_ok};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  load_disk(data, size);
  if (!FSInit()) return 0;
  std::vector<std::string> names;
  SearchRec sr;
  for (int r = FindFirst("*.*", 0x3F, &sr); r == 0 && names.size() < 2000; r = FindNext(&sr)) names.push_back(sr.filename);
  for (std::size_t i = 0; i < names.size() && i < 8; ++i) read_some(names[i].c_str());
  save_some("FUZZ.TXT", 3000);
  if (!names.empty()) save_some(names[0].c_str(), 600);
  read_some("FUZZ.TXT");
  return 0;
}
