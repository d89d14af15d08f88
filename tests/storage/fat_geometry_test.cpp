// The FAT layer on volumes at the edges of the format, with mkfs.fat, mtools and fsck.fat as
// the oracles: the type decided by the cluster count alone at the FAT12/16 and FAT16/32
// boundaries (the last cluster of each volume used), FAT32 files whose first cluster is above
// 65535, and the reserved top four bits of FAT32 entries masked on read and kept on write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/devices/fat_formatter.h"
#include "storage/fat.h"
#include "storage/fs.h"
#include "tests/storage/storage_tools.h"

namespace storage {
namespace {

constexpr std::uint32_t kSector = 512;

std::uint32_t le(const std::string &b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
void put_le(std::string &b, std::size_t at, int bytes, std::uint32_t v) {
  for (int i = 0; i < bytes; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// The geometry of an unpartitioned volume, from its boot sector.
struct Geometry {
  std::uint32_t reserved, fats, fat_sectors, root_sectors, total, per_cluster;
  std::uint32_t clusters() const { return (total - reserved - fats * fat_sectors - root_sectors) / per_cluster; }
  std::uint32_t fat_start() const { return reserved * kSector; }
};
Geometry geometry(const std::string &b) {
  Geometry g;
  g.per_cluster = le(b, 13, 1);
  g.reserved = le(b, 14, 2);
  g.fats = le(b, 16, 1);
  g.root_sectors = (le(b, 17, 2) * 32 + kSector - 1) / kSector;
  g.total = le(b, 19, 2) ? le(b, 19, 2) : le(b, 32, 4);
  g.fat_sectors = le(b, 22, 2) ? le(b, 22, 2) : le(b, 36, 4);
  return g;
}

// The bytes mtools reports free on the volume.
std::uint64_t bytes_free(const Volume &v) {
  const ToolRun r = sh("mdir -i '" + v.target() + "' ::");
  const std::size_t at = r.out.find(" bytes free");
  if (r.rc != 0 || at == std::string::npos) {
    ADD_FAILURE() << "mdir: " << r.out;
    return 0;
  }
  std::size_t from = r.out.rfind('\n', at) + 1;
  std::string digits;
  for (std::size_t i = from; i < at; ++i)
    if (r.out[i] >= '0' && r.out[i] <= '9') digits += r.out[i];
  return std::stoull(digits);
}

// The clusters of a file's chain as mshowfat lists them.
std::vector<std::uint32_t> chain(const Volume &v, const std::string &name) {
  const ToolRun r = sh("mshowfat -i '" + v.target() + "' ::" + name);
  std::vector<std::uint32_t> c;
  std::size_t i = r.out.find('<');
  while (i != std::string::npos && i < r.out.size()) {
    std::size_t end;
    std::uint32_t a = static_cast<std::uint32_t>(std::stoul(r.out.substr(i + 1), &end));
    std::uint32_t b = a;
    i += 1 + end;
    if (r.out[i] == '-') {
      b = static_cast<std::uint32_t>(std::stoul(r.out.substr(i + 1), &end));
      i += 1 + end;
    }
    for (std::uint32_t k = a; k <= b; ++k) c.push_back(k);
    i = r.out.find('<', i);
  }
  EXPECT_FALSE(c.empty()) << "mshowfat " << name << ": " << r.out;
  return c;
}

// mkfs.fat as asked, then the volume's sector count moved (and the image file with it) so
// that it has exactly `clusters` clusters; its FATs must already have room for them.
Volume volume_with_clusters(const std::string &image, const std::string &mkfs, std::uint32_t kib,
                            std::uint32_t clusters) {
  const ToolRun r = sh("rm -f '" + image + "' && mkfs.fat --invariant -S 512 -s 1 " + mkfs + " -C '" + image + "' " +
                       std::to_string(kib));
  EXPECT_EQ(r.rc, 0) << r.out;
  std::string b = read_file(image);
  Geometry g = geometry(b);
  const bool fat32 = le(b, 22, 2) == 0;
  const std::uint32_t bits = fat32 ? 32 : g.clusters() < 4085 ? 12 : 16;
  EXPECT_GE(g.fat_sectors * kSector * 8 / bits, clusters + 2) << "the FATs have no room for " << clusters;
  const std::uint32_t total = g.total - g.clusters() + clusters;
  if (le(b, 19, 2) != 0 && total < 0x10000) {
    put_le(b, 19, 2, total);
  } else {
    put_le(b, 19, 2, 0);
    put_le(b, 32, 4, total);
  }
  if (fat32) put_le(b, le(b, 48, 2) * kSector + 488, 4, 0xFFFFFFFFu);  // FSInfo: free count unknown
  b.resize(static_cast<std::size_t>(total) * kSector, '\0');
  write_file(image, b);
  EXPECT_EQ(geometry(b).clusters(), clusters);
  return Volume{image, 0};
}

struct Boundary {
  const char *name;
  std::string mkfs;
  std::uint32_t kib, clusters;
};
void PrintTo(const Boundary &b, std::ostream *os) { *os << b.name; }

class ClusterCountBoundary : public ::testing::TestWithParam<Boundary> {};

// The volume is filled by the tools up to its last two clusters; the layer reads the files
// (one ending next to them), writes a file into those two, and finds the volume full; the
// tools read everything back and fsck.fat finds the volume clean.
TEST_P(ClusterCountBoundary, TheLastClustersAreReadAndWrittenAsTheToolsDo) {
  TempDir dir;
  const Boundary &p = GetParam();
  const Volume v = volume_with_clusters(dir.path("card.img"), p.mkfs, p.kib, p.clusters);
  const ToolRun clean = fsck(v);
  ASSERT_EQ(clean.rc, 0) << clean.out;
  const std::string first = some_text(3000, 1);
  mcopy(v, "FIRST.TXT", first);
  const std::uint64_t free = bytes_free(v);
  ASSERT_GT(free, 8 * kSector);
  mcopy(v, "FILL.DAT", std::string(free - 6 * kSector, 'f'));
  const std::string end = some_text(4 * kSector, 2);
  mcopy(v, "END.TXT", end);
  ASSERT_EQ(bytes_free(v), 2 * kSector);
  EXPECT_EQ(chain(v, "END.TXT").back(), p.clusters - 1) << "two clusters are left at the volume's end";

  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(list_files(), (std::vector<std::string>{"FIRST.TXT", "FILL.DAT", "END.TXT"}));
  EXPECT_EQ(load("FIRST.TXT"), first);
  EXPECT_EQ(load("END.TXT"), end);
  const std::string added = some_text(2 * kSector, 4);
  ASSERT_TRUE(save("ADDED.TXT", added));
  EXPECT_EQ(load("ADDED.TXT"), added);
  EXPECT_FALSE(save("MORE.TXT", std::string(kSector, 'm'))) << "the volume is full";
  disk.save(v.image);

  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
  EXPECT_EQ(chain(v, "ADDED.TXT"), (std::vector<std::uint32_t>{p.clusters, p.clusters + 1}));
  EXPECT_EQ(mtype(v, "ADDED.TXT"), added);
  EXPECT_EQ(mtype(v, "END.TXT"), end);
  EXPECT_EQ(mtype(v, "FIRST.TXT"), first);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, ClusterCountBoundary,
    ::testing::Values(Boundary{"FAT12 with 4084 clusters", "-F 12 -R 20", 2080, 4084},
                      Boundary{"FAT16 with 4085 clusters", "-F 16", 2080, 4085},
                      Boundary{"FAT16 with 65524 clusters", "-F 16", 33036, 65524},
                      Boundary{"FAT32 with 65525 clusters", "-F 32", 33300, 65525}),
    [](const ::testing::TestParamInfo<Boundary> &i) {
      std::string n;
      for (const char *c = i.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) n += *c;
      return n;
    });

// A FAT32 volume of about 80000 clusters, its low clusters taken by a large file: the file the
// tools put behind it and the ones the layer writes start above cluster 65535 (the entry's
// high word of the first cluster).
TEST(Fat32, FilesWhoseFirstClusterIsAbove65535) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F32, false);
  mcopy(v, "LOW.DAT", std::string(66000 * kSector, 'l'));
  const std::string high = some_text(3 * kSector + 100, 5);
  mcopy(v, "HIGH.TXT", high);
  ASSERT_GT(chain(v, "HIGH.TXT").front(), 65535u);

  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(load("HIGH.TXT"), high);
  const std::string again = some_text(5 * kSector, 6), made = some_text(2 * kSector + 7, 7);
  ASSERT_TRUE(save("HIGH.TXT", again));
  ASSERT_TRUE(save("MADE.TXT", made));
  EXPECT_EQ(load("MADE.TXT"), made);
  disk.save(v.image);

  EXPECT_GT(chain(v, "HIGH.TXT").front(), 65535u);
  EXPECT_GT(chain(v, "MADE.TXT").front(), 65535u);
  EXPECT_EQ(mtype(v, "HIGH.TXT"), again);
  EXPECT_EQ(mtype(v, "MADE.TXT"), made);
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
}

// Every FAT32 entry with its top four bits set, as the format lets a volume have them: the
// layer reads the chains through them and, writing, keeps them on every entry it changes;
// with the bits masked the FATs are what fsck.fat and mtools accept.
TEST(Fat32, TheReservedTopBitsAreMaskedOnReadAndKeptOnWrite) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F32, false);
  const std::string a = some_text(7 * kSector + 3, 8), b = some_text(2 * kSector, 9);
  mcopy(v, "A.TXT", a);
  mcopy(v, "B.TXT", b);
  mcopy(v, "GONE.TXT", some_text(3 * kSector, 10));
  mtool(v, "mdel ::GONE.TXT");  // a free hole between used clusters
  std::string img = read_file(v.image);
  const Geometry g = geometry(img);
  const std::uint32_t entries = g.clusters() + 2;
  auto entry = [&](const std::string &im, std::uint32_t fat, std::uint32_t i) {
    return le(im, g.fat_start() + fat * g.fat_sectors * kSector + 4 * i, 4);
  };
  for (std::uint32_t f = 0; f < g.fats; ++f)
    for (std::uint32_t i = 0; i < entries; ++i)
      put_le(img, g.fat_start() + f * g.fat_sectors * kSector + 4 * i, 4, entry(img, f, i) | 0xA0000000u);
  write_file(v.image, img);

  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(load("A.TXT"), a);
  EXPECT_EQ(load("B.TXT"), b);
  const std::string a2 = some_text(4 * kSector, 11), c = some_text(6 * kSector, 12);
  ASSERT_TRUE(save("A.TXT", a2));  // frees a chain and allocates one
  ASSERT_TRUE(save("C.TXT", c));   // into the hole and beyond
  EXPECT_EQ(load("A.TXT"), a2);
  EXPECT_EQ(load("C.TXT"), c);
  disk.save(v.image);

  img = read_file(v.image);
  unsigned changed = 0;
  const std::string before = read_file(v.image);
  for (std::uint32_t f = 0; f < g.fats; ++f)
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::uint32_t e = entry(img, f, i);
      ASSERT_EQ(e >> 28, 0xAu) << "FAT " << f << " entry " << i << std::hex << " is " << e;
      put_le(img, g.fat_start() + f * g.fat_sectors * kSector + 4 * i, 4, e & 0x0FFFFFFFu);
      changed++;
    }
  ASSERT_EQ(changed, g.fats * entries);
  write_file(v.image, img);
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
  EXPECT_EQ(mtype(v, "A.TXT"), a2);
  EXPECT_EQ(mtype(v, "B.TXT"), b);
  EXPECT_EQ(mtype(v, "C.TXT"), c);
}

// The simulator's new cards: the volume's boot sector names the sectors before it (its
// partition's start in the MBR), as minfo reads it, and the volume fills the partition.
TEST(Formatter, TheBootSectorNamesThePartitionItLiesIn) {
  TempDir dir;
  for (std::uint64_t bytes : {sim::kDefaultCardBytes, std::uint64_t{4} << 30}) {
    SCOPED_TRACE(bytes);
    const std::string image = dir.path("card.img");
    sim::format_card_image(image, bytes);
    auto sector = [&](std::uint64_t lba) {
      std::string b(kSector, '\0');
      std::ifstream in(image, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(lba * kSector));
      in.read(b.data(), kSector);
      return b;
    };
    const std::string mbr = sector(0);
    const std::uint32_t start = le(mbr, 446 + 8, 4), sectors = le(mbr, 446 + 12, 4);
    EXPECT_EQ(start, sim::kCardPartitionStart);
    const Volume v{image, std::uint64_t{start} * kSector};
    const ToolRun info = sh("minfo -i '" + v.target() + "' ::");
    EXPECT_NE(info.out.find("hidden sectors: " + std::to_string(start) + "\n"), std::string::npos) << info.out;
    const std::string boot = sector(start);
    EXPECT_EQ(le(boot, 28, 4), start);
    EXPECT_EQ(le(boot, 19, 2) ? le(boot, 19, 2) : le(boot, 32, 4), sectors) << "the volume fills its partition";
  }
}

}  // namespace
}  // namespace storage
