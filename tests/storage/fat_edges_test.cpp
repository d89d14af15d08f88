// The card layer at the edges of its directory: a FAT32 root whose chain runs into a free
// cluster ends there (nothing in that cluster is taken as entries, nor given to a new one),
// a root that cannot grow refuses the new name and writes nothing, a FAT partition found in a
// later MBR entry, and a search begun before a remount does not go on after it.
#include <gtest/gtest.h>

#include <algorithm>

#include "storage/fs.h"
#include "tests/storage/storage_tools.h"

namespace storage {
namespace {

std::uint32_t get32(const std::vector<std::uint8_t> &b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A FAT32 card (512-byte clusters, 16 entries each) with `files` one-line files in its root;
// the byte offset of its first FAT.
struct Fat32Card {
  TempDir dir;
  Volume v;
  std::vector<std::string> names;
  RamDisk disk;
  std::size_t fat = 0;
  explicit Fat32Card(int files) : v(make_volume(dir.path("card.img"), Fat::F32, false)) {
    for (int i = 0; i < files; ++i) {
      names.push_back("F" + std::to_string(i) + ".TXT");
      mcopy(v, names.back(), names.back());
    }
    disk = RamDisk(v.image);
    const std::size_t reserved = disk.bytes[14] | disk.bytes[15] << 8;
    fat = reserved * 512;
  }
  std::uint32_t link(std::uint32_t cluster) const { return get32(disk.bytes, fat + 4 * cluster) & 0x0FFFFFFFu; }
  void set_link(std::uint32_t cluster, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) disk.bytes[fat + 4 * cluster + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
};

// The root's second cluster marked free while its first still links to it: the root ends
// with the first cluster, whose 16 entries are the whole directory.
TEST(RootEdges, AFat32RootRunningIntoAFreeClusterEndsThere) {
  Fat32Card card(20);  // 16 in the root's first cluster, 4 in its second
  const std::uint32_t root = 2, second = card.link(root);
  ASSERT_GE(second, 3u);
  card.set_link(second, 0);
  card.disk.attach();
  ASSERT_NE(FSInit(), 0);
  const std::vector<std::string> first(card.names.begin(), card.names.begin() + 16);
  EXPECT_EQ(list_files(), first);
  EXPECT_EQ(load("F3.TXT"), "F3.TXT");
  EXPECT_EQ(load("F17.TXT"), std::nullopt) << "an entry in a free cluster is no file";
  card.disk.written.clear();
  // The first cluster is full and its link leads into the free one: no place for a new name.
  EXPECT_FALSE(save("NEW.TXT", "new"));
  EXPECT_TRUE(card.disk.written.empty()) << "a refused save writes nothing";
  EXPECT_EQ(card.link(second), 0u) << "the free cluster stays free";
  EXPECT_EQ(list_files(), first);
  // A file of the root's own is still replaced in place.
  EXPECT_TRUE(save("F3.TXT", "replaced"));
  EXPECT_EQ(load("F3.TXT"), "replaced");
  EXPECT_EQ(card.link(second), 0u);
}

// A FAT32 root whose chain loops has no end to grow from: a new name is refused before
// anything is written, and every entry it had is still found.
TEST(RootEdges, AFat32RootWhoseChainLoopsRefusesToGrowAndWritesNothing) {
  Fat32Card card(32);  // both root clusters full
  const std::uint32_t second = card.link(2);
  card.set_link(second, 2);
  card.disk.attach();
  ASSERT_NE(FSInit(), 0);
  card.disk.written.clear();
  EXPECT_FALSE(save("NEW.TXT", "new"));
  EXPECT_TRUE(card.disk.written.empty());
  EXPECT_EQ(load("F31.TXT"), "F31.TXT");
  EXPECT_EQ(card.link(second), 2u);
}

// A FAT32 boot sector whose FSInfo number lies past the reserved sectors names no FSInfo,
// even when the sector there looks like one: the layer never writes it.
TEST(FsinfoEdges, AnFsinfoNumberPastTheReservedSectorsIsNotTaken) {
  Fat32Card card(1);
  constexpr std::size_t kFar = 60000;  // a sector of the data area no file uses
  std::copy_n(card.disk.bytes.begin() + 512, 512, card.disk.bytes.begin() + kFar * 512);  // FSInfo's copy
  card.disk.bytes[48] = kFar & 0xFF;  // BPB_FSInfo
  card.disk.bytes[49] = kFar >> 8;
  card.disk.attach();
  ASSERT_NE(FSInit(), 0);
  ASSERT_TRUE(save("NEW.TXT", "allocates a cluster"));
  EXPECT_EQ(std::count(card.disk.written.begin(), card.disk.written.end(), kFar), 0) << "the sector was written as FSInfo";
}

// A card whose FAT partition is not the MBR's first entry: the first entries (an empty one and
// a Linux one) are passed over, the volume in the third is mounted.
TEST(PartitionEdges, TheFatVolumeIsFoundInALaterEntryOfTheMbr) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, true);
  mcopy(v, "A.TXT", "in the third entry");
  RamDisk disk(v.image);
  constexpr std::size_t kTable = 446, kEntry = 16;
  std::copy_n(disk.bytes.begin() + kTable, kEntry, disk.bytes.begin() + kTable + 2 * kEntry);
  std::fill_n(disk.bytes.begin() + kTable, 2 * kEntry, 0);
  disk.bytes[kTable + kEntry + 4] = 0x83;  // a Linux partition over the first 2048 sectors
  disk.bytes[kTable + kEntry + 8] = 1;
  disk.bytes[kTable + kEntry + 13] = 0x07;  // 0x700 sectors
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(load("A.TXT"), "in the third entry");
}

TEST(SearchEdges, ASearchBegunBeforeARemountDoesNotGoOnAfterIt) {
  Fat32Card card(3);
  card.disk.attach();
  ASSERT_NE(FSInit(), 0);
  SearchRec rec{};
  ASSERT_EQ(FindFirst("*.*", 0x27, &rec), 0);
  EXPECT_STREQ(rec.filename, "F0.TXT");
  ASSERT_EQ(FindNext(&rec), 0);
  EXPECT_STREQ(rec.filename, "F1.TXT");
  ASSERT_NE(FSInit(), 0);  // the card mounted again (as after a change)
  EXPECT_NE(FindNext(&rec), 0) << "the search of the old mount went on";
  SearchRec fresh{};
  ASSERT_EQ(FindFirst("*.*", 0x27, &fresh), 0) << "a new search works";
  EXPECT_STREQ(fresh.filename, "F0.TXT");
}

}  // namespace
}  // namespace storage
