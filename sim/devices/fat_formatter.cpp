/*
 * Turns a card size into an empty, partitioned FAT volume on disk. plan() settles the geometry
 * first, and the sector builders read its Layout, so the partition entry, boot sector, FSInfo and
 * FATs agree with each other. The builders return zeroed sectors with little-endian fields filled
 * in, and format_card_image() puts them at their addresses in a file already stretched to full
 * size. What stays unwritten reads as zero, which in FAT means free clusters and an empty root
 * directory.
 */
#include "sim/devices/fat_formatter.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "sim/kernel/types.h"

namespace sim {

namespace {

constexpr std::uint32_t kSector = 512;
using Sector = std::array<std::uint8_t, kSector>;

struct Layout {
  int type;                 // 16 or 32
  std::uint32_t start, total, per_cluster, reserved, fat_size, root_entries, clusters;
};

void put16(Sector &s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<std::uint8_t>(v);
  s[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Sector &s, std::size_t at, std::uint32_t v) {
  put16(s, at, v);
  put16(s, at + 2, v >> 16);
}
void put_text(Sector &s, std::size_t at, const char *text) {
  for (std::size_t i = 0; text[i]; ++i) s[at + i] = static_cast<std::uint8_t>(text[i]);
}

// Cluster size as the SD card formatting guidelines give it for the card's size, and the
// FAT size that then fits the clusters.
Layout plan(std::uint64_t bytes) {
  if (bytes % (1u << 20) || bytes < (16u << 20)) throw SimError("card formatter: a card is whole MiB, at least 16");
  Layout l{};
  l.start = kCardPartitionStart;
  l.total = static_cast<std::uint32_t>(bytes / kSector) - l.start;
  const std::uint64_t mib = bytes >> 20;
  if (mib <= 2048) {
    l.type = 16;
    l.per_cluster = mib <= 64 ? 4 : mib <= 256 ? 16 : mib <= 1024 ? 32 : 64;
    l.reserved = 4;
    l.root_entries = 512;
  } else {
    l.type = 32;
    l.per_cluster = mib <= 32768 ? 64 : 128;
    l.reserved = 32;
    l.root_entries = 0;
  }
  const std::uint32_t root_sectors = l.root_entries * 32 / kSector, entry_bytes = l.type / 8;
  l.fat_size = 1;
  // The FATs take sectors from the very clusters they describe, so their size is found by trying.
  // For 64 MiB, 129024 sectors: with a FAT of 1 sector 32246 clusters fit and need 126 sectors;
  // with 126 there are 32184, still needing 126, and the loop ends.
  for (;;) {
    l.clusters = (l.total - l.reserved - 2 * l.fat_size - root_sectors) / l.per_cluster;
    const std::uint32_t need = static_cast<std::uint32_t>(((l.clusters + 2ull) * entry_bytes + kSector - 1) / kSector);
    if (need <= l.fat_size) break;
    l.fat_size = need;
  }
  // Readers tell FAT16 from FAT32 by the cluster count alone, so a count outside the range would
  // be misread. A card of 2049 MiB is refused here: as FAT32 it gets 65519 clusters.
  const bool fits = l.type == 16 ? l.clusters >= 4085 && l.clusters < 65525 : l.clusters >= 65525;
  if (!fits) throw SimError("card formatter: no FAT" + std::to_string(l.type) + " layout for this card size");
  return l;
}

Sector boot_sector(const Layout &l) {
  Sector s{};
  s[0] = 0xEB;
  // The jump lands just past the header fields: 2 + 0x3C = 62 on FAT16, 2 + 0x58 = 90 on FAT32,
  // both equal to ext + 26 below.
  s[1] = l.type == 16 ? 0x3C : 0x58;
  s[2] = 0x90;
  put_text(s, 3, "TVWRITER");
  put16(s, 11, kSector);
  s[13] = static_cast<std::uint8_t>(l.per_cluster);
  put16(s, 14, l.reserved);
  s[16] = 2;
  put16(s, 17, l.root_entries);
  s[21] = 0xF8;  // fixed disk
  put16(s, 24, 63);
  put16(s, 26, 255);
  put32(s, 28, l.start);
  put32(s, 32, l.total);
  std::size_t ext = 36;
  if (l.type == 16) {
    put16(s, 22, l.fat_size);
  } else {
    put32(s, 36, l.fat_size);
    put32(s, 44, 2);  // root directory cluster
    put16(s, 48, 1);  // FSInfo
    put16(s, 50, 6);  // backup boot sector
    ext = 64;
  }
  s[ext] = 0x80;
  s[ext + 2] = 0x29;
  put32(s, ext + 3, 0x54565752u);
  put_text(s, ext + 7, "NO NAME    ");
  put_text(s, ext + 18, l.type == 16 ? "FAT16   " : "FAT32   ");
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

Sector fsinfo(const Layout &l) {
  Sector s{};
  put32(s, 0, 0x41615252u);
  put32(s, 484, 0x61417272u);
  put32(s, 488, l.clusters - 1);  // the root directory has cluster 2
  put32(s, 492, 3);
  put32(s, 508, 0xAA550000u);
  return s;
}

Sector master_boot_record(const Layout &l) {
  Sector s{};
  put32(s, 440, 0x54565752u);  // disk signature
  std::uint8_t *p = s.data() + 446;
  const std::uint8_t chs[3] = {0xFE, 0xFF, 0xFF};  // beyond CHS: LBA only
  std::copy(chs, chs + 3, p + 1);
  // A 32 MiB card leaves 63488 sectors and gets 0x04; 33 MiB leaves exactly 65536 and gets 0x06.
  p[4] = l.type == 32 ? 0x0C : l.total >= 65536 ? 0x06 : 0x04;
  std::copy(chs, chs + 3, p + 5);
  put32(s, 446 + 8, l.start);
  put32(s, 446 + 12, l.total);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

Sector first_fat_sector(const Layout &l) {
  Sector s{};
  if (l.type == 16) {
    // Entry 0 repeats the boot sector's media byte 0xF8 and entry 1 is an end-of-chain mark; data
    // clusters count from 2.
    put16(s, 0, 0xFFF8);
    put16(s, 2, 0xFFFF);
  } else {
    put32(s, 0, 0x0FFFFFF8u);
    put32(s, 4, 0x0FFFFFFFu);
    put32(s, 8, 0x0FFFFFFFu);  // the root directory's one cluster
  }
  return s;
}

}  // namespace

void format_card_image(const std::string &path, std::uint64_t bytes) {
  // A refused size throws here, before the old file is removed, so an existing image survives it.
  const Layout l = plan(bytes);
  std::filesystem::remove(path);
  std::ofstream out(path, std::ios::binary);
  if (!out) throw SimError("card formatter: cannot create " + path);
  out.close();
  std::filesystem::resize_file(path, bytes);
  // Opening for reading as well keeps the contents; out alone would truncate the stretched file.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  auto put = [&](std::uint64_t lba, const Sector &s) {
    f.seekp(static_cast<std::streamoff>(lba * kSector));
    f.write(reinterpret_cast<const char *>(s.data()), kSector);
  };
  put(0, master_boot_record(l));
  const Sector boot = boot_sector(l);
  put(l.start, boot);
  if (l.type == 32) {
    put(l.start + 1, fsinfo(l));
    put(l.start + 6, boot);
    put(l.start + 7, fsinfo(l));
  }
  const Sector fat = first_fat_sector(l);
  put(l.start + l.reserved, fat);
  put(l.start + l.reserved + l.fat_size, fat);
  f.flush();
  if (!f) throw SimError("card formatter: writing " + path + " failed");
}

}  // namespace sim
