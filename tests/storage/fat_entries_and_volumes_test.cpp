// The card layer's directory entries and volume finding at their edges: a search gives each
// file's size and attributes and matches every character of its pattern; the root is read anew
// after a mount again; a new file carries the fixed dates, no time and the archive bit (and
// leaves the entry before it alone), one saved over another the same with its creation kept; a
// name stored in lower case is the same name, the volume's label no file; a stored name whose
// first byte is 0xE5 (kept as 0x05) is found and listed by that byte; a growing FAT32 root
// zeroes its new cluster and nothing after it; FSInfo damaged after the mount is left alone; a
// volume in a partition further out than its own length, a volume with one FAT, one whose boot
// sector starts with the near jump, an MBR whose first FAT entry starts at sector 0 (no
// volume) before the real one, and a FAT12 FAT half an entry short.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "storage/fs.h"
#include "storage/fs_config.h"
#include "tests/storage/storage_tools.h"

namespace storage {
namespace {

constexpr std::size_t kSector = 512;
// Directory entry fields.
constexpr std::size_t kCrtTime = 14, kCrtDate = 16, kAccDate = 18, kWrtTime = 22, kWrtDate = 24;

std::uint32_t entry_cluster(const std::vector<std::uint8_t> &b, std::size_t e) {
  return get16(b, e + 20) << 16 | get16(b, e + 26);
}

TEST(EntryFields, ASearchGivesEachFilesSizeAndAttributes) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
  mcopy(v, "A.TXT", "12345");
  mcopy(v, "B.TXT", std::string(1000, 'x'));
  mcopy(v, "EMPTY.TXT", "");
  mtool(v, "mattrib +r ::B.TXT");
  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  std::map<std::string, std::pair<std::uint32_t, unsigned>> found;
  SearchRec rec{};
  for (int r = FindFirst("*.*", 0x27, &rec); r == 0; r = FindNext(&rec))
    found[rec.filename] = {rec.filesize, rec.attributes};
  EXPECT_EQ(found, (std::map<std::string, std::pair<std::uint32_t, unsigned>>{
                       {"A.TXT", {5, 0x20}}, {"B.TXT", {1000, 0x21}}, {"EMPTY.TXT", {0, 0x20}}}));
}

// The volume's label is an entry of the root with a name like a file's: it is no file.
TEST(EntryFields, TheVolumeLabelIsNoFileOfItsName) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false, "-n 'NOTES   TXT'");
  RamDisk disk(v.image);
  entry_of(disk.bytes, "NOTES   TXT");  // the label's entry is there
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(load("NOTES.TXT"), std::nullopt);
  ASSERT_TRUE(save("NOTES.TXT", "a file"));
  EXPECT_EQ(load("NOTES.TXT"), "a file");
  disk.save(v.image);
  EXPECT_NE(sh("mlabel -s -i " + v.target() + " ::").out.find("NOTES   TXT"), std::string::npos) << "the label kept";
}

TEST(EntryFields, AFileSavedOverAnotherCarriesTheFixedDatesAndNoTimeAndKeepsItsCreation) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
  mcopy(v, "A.TXT", "old");
  RamDisk disk(v.image);
  const std::size_t e = entry_of(disk.bytes, "A       TXT");
  constexpr std::uint32_t kTime = 0x6A2F, kDate = 0x4A63;  // as another system stamped it
  for (std::size_t field : {kCrtTime, kWrtTime}) put16(disk.bytes, e + field, kTime);
  for (std::size_t field : {kCrtDate, kAccDate, kWrtDate}) put16(disk.bytes, e + field, kDate);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  ASSERT_TRUE(save("A.TXT", "new"));
  ASSERT_EQ(entry_of(disk.bytes, "A       TXT"), e) << "the entry replaced in its place";
  EXPECT_EQ(get16(disk.bytes, e + kWrtTime), FS_FIXED_TIME);
  EXPECT_EQ(get16(disk.bytes, e + kWrtDate), FS_FIXED_DATE);
  EXPECT_EQ(get16(disk.bytes, e + kAccDate), FS_FIXED_DATE);
  EXPECT_EQ(get16(disk.bytes, e + kCrtTime), kTime) << "the creation is the old file's";
  EXPECT_EQ(get16(disk.bytes, e + kCrtDate), kDate);
  EXPECT_EQ(load("A.TXT"), "new");
}

TEST(EntryFields, ANameBeginningWith0xE5StoredAs0x05IsFoundAndListedByItsOwnByte) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
  mcopy(v, "XA.TXT", "kanji");
  RamDisk disk(v.image);
  disk.bytes[entry_of(disk.bytes, "XA      TXT")] = 0x05;
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(list_files(), std::vector<std::string>{"\xE5" "A.TXT"});
  EXPECT_EQ(load("\xE5" "A.TXT"), "kanji");
}

TEST(EntryFields, ANewFileCarriesTheFixedDatesNoTimeAndTheArchiveBitAndLeavesTheEntryBeforeIt) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
  mcopy(v, "OLD.TXT", "old");
  RamDisk disk(v.image);
  const std::size_t old_entry = entry_of(disk.bytes, "OLD     TXT");
  const std::vector<std::uint8_t> old(disk.bytes.begin() + static_cast<std::ptrdiff_t>(old_entry),
                                      disk.bytes.begin() + static_cast<std::ptrdiff_t>(old_entry + 32));
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  ASSERT_TRUE(save("NEW.TXT", "new"));
  EXPECT_TRUE(std::equal(old.begin(), old.end(), disk.bytes.begin() + static_cast<std::ptrdiff_t>(old_entry)))
      << "the entry before the new one is as it was";
  const std::size_t e = entry_of(disk.bytes, "NEW     TXT");
  ASSERT_EQ(e, old_entry + 32);
  EXPECT_EQ(get16(disk.bytes, e + 20), 0u) << "no high cluster word on FAT16";
  EXPECT_EQ(disk.bytes[e + 11], 0x20) << "archive, nothing else";
  for (std::size_t field : {kCrtTime, kWrtTime}) EXPECT_EQ(get16(disk.bytes, e + field), FS_FIXED_TIME) << field;
  for (std::size_t field : {kCrtDate, kAccDate, kWrtDate})
    EXPECT_EQ(get16(disk.bytes, e + field), FS_FIXED_DATE) << field;
}

// A deleted entry whose bytes another system left (read-only, hidden, system; lower-case
// flags; creation hundredths) is taken for a new file: none of them carries over.
TEST(EntryFields, ANewFileInADeletedEntrysPlaceTakesNoneOfItsFields) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
  mcopy(v, "GONE.TXT", "gone");
  RamDisk disk(v.image);
  const std::size_t e = entry_of(disk.bytes, "GONE    TXT");
  disk.bytes[e] = 0xE5;         // deleted
  disk.bytes[e + 11] = 0x07;    // read-only, hidden, system
  disk.bytes[e + 12] = 0x18;    // lower-case name and extension
  disk.bytes[e + 13] = 0x63;    // creation hundredths
  put16(disk.bytes, e + 26, 0);  // its chain given back
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  ASSERT_TRUE(save("NEW.TXT", "new"));
  ASSERT_EQ(entry_of(disk.bytes, "NEW     TXT"), e) << "the deleted entry's place";
  EXPECT_EQ(disk.bytes[e + 11], 0x20);
  EXPECT_EQ(disk.bytes[e + 12], 0x00);
  EXPECT_EQ(disk.bytes[e + 13], 0x00);
  EXPECT_EQ(load("NEW.TXT"), "new");
}

// A file read in pieces that are no divisor of a sector: every piece is the file's.
TEST(EntryFields, AFileReadInOddPiecesIsTheFile) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
  const std::string text = some_text(5000, 7);
  mcopy(v, "ODD.TXT", text);
  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  FSFILE *f = FSfopen("ODD.TXT", "READ");
  ASSERT_NE(f, nullptr);
  std::string got;
  char piece[300];
  for (std::size_t n; (n = FSfread(piece, 1, sizeof piece, f)) > 0;) got.append(piece, n);
  EXPECT_EQ(FSfclose(f), 0);
  EXPECT_EQ(got, text);
}

// Another system may store a short name in lower case: it is the same name.
TEST(EntryFields, AStoredLowerCaseNameIsFoundAndListedInUpperCase) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
  mcopy(v, "LOW.TXT", "lower");
  RamDisk disk(v.image);
  const std::string lower = "low     txt";
  const auto entry = static_cast<std::ptrdiff_t>(entry_of(disk.bytes, "LOW     TXT"));
  std::copy(lower.begin(), lower.end(), disk.bytes.begin() + entry);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(list_files(), std::vector<std::string>{"LOW.TXT"});
  EXPECT_EQ(load("LOW.TXT"), "lower");
}

TEST(EntryFields, APatternMatchesOnEveryCharacterOfTheName) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
  for (const char *name : {"AB.TXT", "BB.TXT", "BC.TXT", "BB.DOC"}) mcopy(v, name, name);
  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(list_files(0x27, "BB.TXT"), std::vector<std::string>{"BB.TXT"});
  EXPECT_EQ(list_files(0x27, "?B.TXT"), (std::vector<std::string>{"AB.TXT", "BB.TXT"}));
  EXPECT_EQ(list_files(0x27, "BB.TX?"), std::vector<std::string>{"BB.TXT"});
}

// The card mounted again after a listing (the window held a root sector): the root is read
// anew, not taken from the window that mounting filled with the boot sector.
TEST(EntryFields, AfterAMountAgainTheRootIsReadAnew) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
  mcopy(v, "A.TXT", "again");
  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(list_files(), std::vector<std::string>{"A.TXT"});
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(load("A.TXT"), "again");
}

// A FAT32 card with 16 files (its root's one cluster full) where the cluster just before the
// second file's is free and the first the search finds: the root grows into it.
TEST(RootGrowth, AGrowingRootZeroesItsNewClusterAndNothingAfterIt) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F32, false);
  for (int i = 0; i < 16; ++i) mcopy(v, "F" + std::to_string(i) + ".TXT", "F" + std::to_string(i) + ".TXT");
  RamDisk disk(v.image);
  std::vector<std::uint8_t> &b = disk.bytes;
  const FatTable fat(b, Fat::F32);
  const std::size_t data = fat.fat + fat.copies * fat.fat_bytes;
  const auto at = [&](std::uint32_t cluster) { return data + (cluster - 2) * fat.cluster_bytes; };
  const std::size_t f0 = entry_of(b, "F0      TXT"), f1 = entry_of(b, "F1      TXT");
  const std::uint32_t c0 = entry_cluster(b, f0);
  ASSERT_EQ(entry_cluster(b, f1), c0 + 1);
  constexpr std::uint32_t kMoved = 1000;  // F0's data moved out there, its cluster freed
  std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at(c0)), kSector,
              b.begin() + static_cast<std::ptrdiff_t>(at(kMoved)));
  fat.set(b, kMoved, 0x0FFFFFFF);
  fat.set(b, c0, 0);
  point_entry_at(b, f0, kMoved);
  const std::size_t fsinfo = get16(b, 48) * kSector;
  put32(b, fsinfo + 492, 2);  // the next-free hint: from the start
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  ASSERT_TRUE(save("NEW.TXT", "new"));
  const std::vector<std::uint32_t> root = fat.chain(b, 2);
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[1], c0) << "the root grew into the free cluster";
  for (int i = 0; i < 16; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    EXPECT_EQ(load(name), name);
  }
  EXPECT_EQ(load("NEW.TXT"), "new");
  disk.save(v.image);
  expect_only_reclaimable(fsck(v), "after the root grew");
}

TEST(FsinfoEdges, FsinfoDamagedAfterTheMountIsLeftAlone) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F32, false);
  mcopy(v, "A.TXT", "a");
  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  const std::size_t fsinfo = get16(disk.bytes, 48) * kSector;
  put32(disk.bytes, fsinfo + 484, 0);  // its second signature gone
  const std::vector<std::uint8_t> before(disk.bytes.begin() + static_cast<std::ptrdiff_t>(fsinfo),
                                         disk.bytes.begin() + static_cast<std::ptrdiff_t>(fsinfo + kSector));
  ASSERT_TRUE(save("B.TXT", "a new file takes a cluster"));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), disk.bytes.begin() + static_cast<std::ptrdiff_t>(fsinfo)));
  EXPECT_EQ(load("B.TXT"), "a new file takes a cluster");
}

// Entry `index` of the MBR in sector 0 (and its signature).
void put_mbr_entry(std::vector<std::uint8_t> &b, int index, std::uint8_t type, std::uint32_t start,
                   std::uint32_t count) {
  const std::size_t p = 446 + 16 * static_cast<std::size_t>(index);
  b[p + 4] = type;
  put32(b, p + 8, start);
  put32(b, p + 12, count);
  b[510] = 0x55;
  b[511] = 0xAA;
}

TEST(VolumeEdges, AVolumeInAPartitionFurtherOutThanItsOwnLengthIsMounted) {
  TempDir dir;
  const Volume v = make_volume(dir.path("vol.img"), Fat::F12, false);  // 2880 sectors
  mcopy(v, "A.TXT", "far out");
  const RamDisk volume(v.image);
  constexpr std::uint32_t kStart = 8192;
  RamDisk disk;
  disk.bytes.assign(kStart * kSector, 0);
  disk.bytes.insert(disk.bytes.end(), volume.bytes.begin(), volume.bytes.end());
  put_mbr_entry(disk.bytes, 0, 0x01, kStart, static_cast<std::uint32_t>(volume.bytes.size() / kSector));
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(load("A.TXT"), "far out");
  EXPECT_TRUE(save("B.TXT", "written there"));
  EXPECT_EQ(load("B.TXT"), "written there");
}

// A FAT12 volume's FAT must hold its last cluster's entry whole: 681 clusters (683 entries of
// a byte and a half, 1024.5 bytes) do not fit a FAT of two sectors, 680 do; a FAT of one
// sector holds 339 clusters exactly, not 340.
TEST(VolumeEdges, AFat12VolumeWhoseFatLacksHalfAnEntryIsRefused) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F12, false);  // 1 reserved sector, 224 root entries
  struct Case {
    std::uint32_t fat_sectors, clusters;
    bool mounts;
  };
  for (const Case &c :
       {Case{2, 680, true}, Case{2, 681, false}, Case{1, 300, true}, Case{1, 339, true}, Case{1, 340, false}}) {
    RamDisk disk(v.image);
    put16(disk.bytes, 22, c.fat_sectors);
    put16(disk.bytes, 19, 1 + 2 * c.fat_sectors + 14 + c.clusters);  // reserved, two FATs, root, clusters
    disk.attach();
    EXPECT_EQ(FSInit() != 0, c.mounts) << c.clusters << " clusters, a FAT of " << c.fat_sectors;
  }
}

TEST(VolumeEdges, AVolumeWithOneFatIsMountedAndWrittenThere) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false, "-f 1");
  mcopy(v, "A.TXT", "one FAT");
  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(load("A.TXT"), "one FAT");
  ASSERT_TRUE(save("B.TXT", "written"));
  disk.save(v.image);
  EXPECT_EQ(mtype(v, "B.TXT"), "written");
  expect_only_reclaimable(fsck(v), "one FAT");
}

// A card without a volume after one with a FAT32 volume: nothing of the old one is mounted.
TEST(VolumeEdges, ABlankCardAfterAFat32OneIsNoVolume) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F32, false);
  mcopy(v, "A.TXT", "fat32");
  RamDisk card(v.image);
  card.attach();
  ASSERT_NE(FSInit(), 0);
  RamDisk blank;
  blank.bytes.assign(card.bytes.size(), 0);
  blank.attach();
  EXPECT_EQ(FSInit(), 0);
  EXPECT_EQ(load("A.TXT"), std::nullopt);
  EXPECT_TRUE(list_files().empty());
}

TEST(VolumeEdges, ABootSectorBeginningWithTheNearJumpIsAVolume) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
  mcopy(v, "A.TXT", "near jump");
  RamDisk disk(v.image);
  disk.bytes[0] = 0xE9;  // jmp near, instead of the short jump and nop
  disk.bytes[1] = 0x3C;
  disk.bytes[2] = 0x00;
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(load("A.TXT"), "near jump");
}

TEST(VolumeEdges, AnMbrEntryOfAFatTypeStartingAtSectorZeroIsPassedOver) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, true);
  mcopy(v, "A.TXT", "second entry");
  RamDisk disk(v.image);
  std::copy_n(disk.bytes.begin() + 446, 16, disk.bytes.begin() + 446 + 16);
  put_mbr_entry(disk.bytes, 0, 0x06, 0, 2048);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(load("A.TXT"), "second entry");
}

}  // namespace
}  // namespace storage
