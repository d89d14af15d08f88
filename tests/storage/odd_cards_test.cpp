// Cards that other systems left in odd but readable shapes, and damage that must not spread:
// an MBR whose boot code starts with a jump, file chains that run into a directory or loop,
// short names with the marks FAT allows but this system does not create. The tools of the
// field (sfdisk, mtools, fsck.fat) are the oracle of what the card holds.
#include <gtest/gtest.h>

#include <algorithm>

#include "storage/fs.h"
#include "tests/storage/storage_tools.h"

namespace storage {
namespace {

// --- the boot code of a PC in the MBR

struct BootCode {
  const char *name;
  Fat type;
  std::uint8_t jump[3];
};
void PrintTo(const BootCode &c, std::ostream *os) { *os << c.name; }

class MbrBootCode : public ::testing::TestWithParam<BootCode> {};

// GRUB's boot sector starts EB 63 90, as a FAT boot sector does; its parameter block is zeros.
TEST_P(MbrBootCode, ThePartitionIsMountedAsTheToolsReadIt) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), GetParam().type, true);
  mcopy(v, "HELLO.TXT", "hello");
  RamDisk disk(v.image);
  std::copy(GetParam().jump, GetParam().jump + 3, disk.bytes.begin());
  const std::vector<std::uint8_t> mbr(disk.bytes.begin(), disk.bytes.begin() + 512);
  disk.save(v.image);
  ASSERT_NE(sh("sfdisk -d '" + v.image + "'").out.find("start=        2048"), std::string::npos);
  ASSERT_EQ(mtype(v, "HELLO.TXT"), "hello");

  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(list_files(), std::vector<std::string>{"HELLO.TXT"});
  EXPECT_EQ(load("HELLO.TXT"), "hello");
  EXPECT_TRUE(save("NEW.TXT", "new"));
  disk.save(v.image);
  EXPECT_TRUE(std::equal(mbr.begin(), mbr.end(), disk.bytes.begin())) << "the MBR was written";
  EXPECT_EQ(mtype(v, "NEW.TXT"), "new");
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, MbrBootCode,
                         ::testing::Values(BootCode{"GrubShortJumpFat16", Fat::F16, {0xEB, 0x63, 0x90}},
                                           BootCode{"GrubShortJumpFat32", Fat::F32, {0xEB, 0x63, 0x90}},
                                           BootCode{"NearJumpFat12", Fat::F12, {0xE9, 0x00, 0x7C}}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- chains that are not the file's own

struct CrossLink {
  const char *name;
  Fat type;
  // Points the entry of B.TXT at a directory's cluster or makes its chain loop.
  std::function<void(std::vector<std::uint8_t> &, std::size_t boot)> damage;
};
void PrintTo(const CrossLink &c, std::ostream *os) { *os << c.name; }

class DamagedChain : public ::testing::TestWithParam<CrossLink> {};

// The damaged file is refused for reading; saving over it gives it a new chain and leaves the
// old one allocated, so the directories stay whole through further saves.
TEST_P(DamagedChain, TheFileIsRefusedAndSavingOverItLosesNothingElse) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), GetParam().type, false);
  mcopy(v, "A.TXT", "aaa");
  mcopy(v, "B.TXT", some_text(3000, 4));
  mtool(v, "mmd ::SUB");
  mcopy(v, "SUB/INSIDE.TXT", "inside");
  // On FAT32 the root (512-byte clusters) goes on into a second and a third cluster.
  for (int i = 0; GetParam().type == Fat::F32 && i < 40; ++i) mcopy(v, "C" + std::to_string(i), "c");
  RamDisk disk(v.image);
  GetParam().damage(disk.bytes, 0);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  const std::vector<std::string> names = list_files(0x37);

  EXPECT_EQ(load("B.TXT"), std::nullopt);
  EXPECT_TRUE(save("B.TXT", "saved over the damage"));
  EXPECT_TRUE(save("NEW.TXT", some_text(20000, 5)));
  EXPECT_TRUE(save("A.TXT", some_text(9000, 6)));
  std::vector<std::string> expected = names;
  expected.push_back("NEW.TXT");
  EXPECT_EQ(list_files(0x37), expected);
  EXPECT_EQ(load("B.TXT"), "saved over the damage");

  disk.save(v.image);
  EXPECT_EQ(mtype(v, "SUB/INSIDE.TXT"), "inside");
  EXPECT_EQ(mtype(v, "B.TXT"), "saved over the damage");
  EXPECT_EQ(mtype(v, "NEW.TXT"), some_text(20000, 5));
  if (GetParam().type == Fat::F32) {
    EXPECT_EQ(mtype(v, "C39"), "c");
  }
  expect_only_reclaimable(fsck(v), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedChain,
    ::testing::Values(
        CrossLink{"Fat32EntryAtTheRootsFirstCluster", Fat::F32,
                  [](auto &b, std::size_t boot) { point_entry_at(b, entry_of(b, "B       TXT"), get32(b, boot + 44)); }},
        CrossLink{"Fat32EntryInsideTheRootsChain", Fat::F32,
                  [](auto &b, std::size_t boot) {
                    const std::uint32_t fat = get16(b, boot + 14) * 512, root = get32(b, boot + 44);
                    point_entry_at(b, entry_of(b, "B       TXT"), get32(b, fat + root * 4) & 0x0FFFFFFF);
                  }},
        CrossLink{"Fat16EntryAtASubdirectory", Fat::F16,
                  [](auto &b, std::size_t) {
                    const std::size_t sub = entry_of(b, "SUB        ");
                    point_entry_at(b, entry_of(b, "B       TXT"), get16(b, sub + 26));
                  }},
        CrossLink{"Fat12ChainThatLoops", Fat::F12,
                  [](auto &b, std::size_t boot) {
                    // B.TXT's six clusters are consecutive: the last one links back to the first.
                    const std::uint32_t first = get16(b, entry_of(b, "B       TXT") + 26), last = first + 5;
                    const std::size_t at = get16(b, boot + 14) * 512 + last + last / 2;
                    const std::uint32_t pair = get16(b, at);
                    put16(b, at, last & 1 ? (pair & 0x000F) | first << 4 : (pair & 0xF000) | first);
                  }}),
    [](const auto &info) { return std::string(info.param.name); });

// --- entries past the end marker

// A root entry whose first byte is 0 ends the directory: what follows is free, whatever a card
// that was never cleared holds there. A new file takes the marker's slot and the next slot
// becomes the marker, in the same sector or the next, so the stale entries stay unread.
TEST(EndMarker, StaleEntriesPastItStayUnreadWhenANewFileTakesItsSlot) {
  for (const int marker : {1, 15}) {
    SCOPED_TRACE("marker at entry " + std::to_string(marker));
    TempDir dir;
    const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
    for (int i = 0; i <= marker + 1; ++i) mcopy(v, "F" + std::to_string(i) + ".TXT", "file " + std::to_string(i));
    RamDisk disk(v.image);
    const std::size_t root = entry_of(disk.bytes, "F0      TXT");
    disk.bytes[root + 32 * static_cast<std::size_t>(marker)] = 0;
    disk.attach();
    ASSERT_NE(FSInit(), 0);
    std::vector<std::string> names;
    for (int i = 0; i < marker; ++i) names.push_back("F" + std::to_string(i) + ".TXT");
    ASSERT_EQ(list_files(), names);
    EXPECT_TRUE(save("NEW.TXT", "new"));
    names.push_back("NEW.TXT");
    EXPECT_EQ(list_files(), names);
    EXPECT_EQ(load("F" + std::to_string(marker + 1) + ".TXT"), std::nullopt);
    disk.save(v.image);
    EXPECT_EQ(mtype(v, "NEW.TXT"), "new");
    expect_only_reclaimable(fsck(v), "marker at " + std::to_string(marker));
  }
}

// --- short names with the marks FAT allows

TEST(StoredNames, WhatTheListShowsOpensAndIsSavedOverButNoNewNameGetsTheMarks) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
  const std::vector<std::pair<std::string, std::string>> names = {
      {"A+B.TXT", "A+B     TXT"}, {"C,D.TXT", "C,D     TXT"}, {"E;F.TXT", "E;F     TXT"},
      {"G=H.TXT", "G=H     TXT"}, {"[I].TXT", "[I]     TXT"}, {"J.[+]", "J       [+]"}};
  for (std::size_t i = 0; i < names.size(); ++i) mcopy(v, "F" + std::to_string(i) + ".TXT", names[i].first);
  RamDisk disk(v.image);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string stored = "F" + std::to_string(i) + "      TXT";
    const std::size_t at = entry_of(disk.bytes, stored);
    std::copy(names[i].second.begin(), names[i].second.end(), disk.bytes.begin() + static_cast<long>(at));
  }
  disk.save(v.image);
  ASSERT_EQ(fsck(v).rc, 0) << fsck(v).out;
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  std::vector<std::string> shown;
  for (const auto &n : names) shown.push_back(n.first);
  EXPECT_EQ(list_files(), shown);
  for (const auto &n : names) {
    EXPECT_EQ(load(n.first), n.first) << n.first;
    EXPECT_TRUE(save(n.first, "again " + n.first)) << n.first;
    EXPECT_EQ(load(n.first), "again " + n.first);
  }
  EXPECT_EQ(list_files(), shown);
  EXPECT_EQ(list_files(0x27, "?+?.*"), std::vector<std::string>{"A+B.TXT"});
  for (const char *name : {"K+L.TXT", "M,N.TXT", "O;P.TXT", "Q=R.TXT", "[S].TXT", "T.[]"}) {
    EXPECT_EQ(load(name), std::nullopt) << name;
    EXPECT_FALSE(save(name, "x")) << name;
  }
  EXPECT_EQ(list_files(), shown);
  disk.save(v.image);
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
}

}  // namespace
}  // namespace storage
