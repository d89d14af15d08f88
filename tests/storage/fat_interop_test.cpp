// The FAT layer on volumes made by mkfs.fat and filled by mcopy (through a RAM disk): it
// lists and reads what the tools put there, and what it writes, mtype reads back byte for
// byte and fsck.fat finds clean.
#include <gtest/gtest.h>

#include "storage/fat.h"
#include "storage/fs.h"
#include "tests/storage/storage_tools.h"

namespace storage {
namespace {

struct Layout {
  Fat type;
  bool partitioned;
};

void PrintTo(const Layout &l, std::ostream *os) { *os << fat_name(l.type) << (l.partitioned ? " in a partition" : ""); }

class Interop : public ::testing::TestWithParam<Layout> {};

TEST_P(Interop, ListsReadsAndWritesWhatTheToolsAgreeOn) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), GetParam().type, GetParam().partitioned, "-n CARD");
  // Directory order is the order of copying; deleted entries leave holes.
  std::vector<std::pair<std::string, std::string>> files = {
      {"README.TXT", some_text(700, 1)},
      {"A Long File Name.txt", some_text(3000, 2)},
      {"lower.txt", "lower case name, stored with the NT case bits\r\n"},
      {"EMPTY.TXT", ""},
      {"BIG.DAT", some_text(9000, 3)},
      {"NOEXT", "x"},
  };
  for (int i = 0; i < 55; ++i) files.push_back({"F" + std::to_string(i) + ".TXT", some_text(static_cast<std::size_t>(i * 37), 10 + i)});
  for (const auto &[name, content] : files) mcopy(v, name, content);
  for (const char *gone : {"F3.TXT", "F20.TXT", "F54.TXT"}) mtool(v, std::string("mdel ::") + gone);
  std::vector<std::string> expected;
  for (const auto &[name, content] : files) {
    if (name == "F3.TXT" || name == "F20.TXT" || name == "F54.TXT") continue;
    expected.push_back(name == "A Long File Name.txt" ? short_name(v, name) : name == "lower.txt" ? "LOWER.TXT" : name);
  }

  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_EQ(list_files(), expected);
  for (const auto &[name, content] : files) {
    const bool gone = name == "F3.TXT" || name == "F20.TXT" || name == "F54.TXT";
    const std::string stored = name == "A Long File Name.txt" ? short_name(v, name) : name;
    EXPECT_EQ(load(stored), gone ? std::nullopt : std::optional(content)) << stored;
  }

  // Replace a file that has a long name, create two, one of them in a slot a deletion freed.
  const std::string replaced = some_text(5000, 4), created = some_text(1234, 5);
  const std::string long_alias = short_name(v, "A Long File Name.txt");
  ASSERT_TRUE(save(long_alias, replaced));
  ASSERT_TRUE(save("NEW.TXT", created));
  ASSERT_TRUE(save("EMPTY2.TXT", ""));
  disk.save(v.image);
  EXPECT_EQ(mtype(v, "A Long File Name.txt"), replaced);
  EXPECT_EQ(mtype(v, "NEW.TXT"), created);
  EXPECT_EQ(mtype(v, "EMPTY2.TXT"), "");
  EXPECT_EQ(mtype(v, "README.TXT"), files[0].second);
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
  EXPECT_EQ(check.out.find("uninitialized"), std::string::npos) << "FSInfo left unknown:\n" << check.out;
}

INSTANTIATE_TEST_SUITE_P(Images, Interop,
                         ::testing::Values(Layout{Fat::F12, false}, Layout{Fat::F16, false}, Layout{Fat::F32, false},
                                           Layout{Fat::F12, true}, Layout{Fat::F16, true}, Layout{Fat::F32, true}),
                         [](const auto &info) {
                           return std::string(fat_name(info.param.type)) + (info.param.partitioned ? "InAPartition" : "Superfloppy");
                         });

// Transfers of every size around the sector and cluster edges, in pieces of several sizes;
// on FAT12 with 512-byte clusters the long file crosses FAT entries that straddle sectors.
TEST(Transfers, AroundTheEdgesOfSectorsClustersAndFatSectors) {
  TempDir dir;
  const std::size_t sizes[] = {0, 1, 511, 512, 513, 2047, 2048, 2049, 6145, 300000};
  const std::size_t chunks[] = {1, 100, 256, 512, 1000};
  for (const Fat type : {Fat::F12, Fat::F16}) {
    SCOPED_TRACE(fat_name(type));
    const Volume v = make_volume(dir.path(std::string(fat_name(type)) + ".img"), type, false);
    RamDisk disk(v.image);
    disk.attach();
    ASSERT_NE(FSInit(), 0);
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      contents.push_back(some_text(sizes[i], static_cast<unsigned>(i)));
      const std::size_t chunk = sizes[i] > 10000 ? 256 : chunks[i % std::size(chunks)];
      ASSERT_TRUE(save("T" + std::to_string(i) + ".BIN", contents[i], chunk)) << sizes[i];
    }
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      const std::string name = "T" + std::to_string(i) + ".BIN";
      EXPECT_EQ(load(name), contents[i]) << name;
      // One read of everything at once.
      FSFILE *f = FSfopen(name.c_str(), "r");
      ASSERT_NE(f, nullptr);
      std::string all(sizes[i] + 10, '\0');
      EXPECT_EQ(FSfread(all.data(), 1, all.size(), f), sizes[i]);
      EXPECT_EQ(all.substr(0, sizes[i]), contents[i]);
      FSfclose(f);
    }
    disk.save(v.image);
    for (std::size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(mtype(v, "T" + std::to_string(i) + ".BIN"), contents[i]);
    const ToolRun check = fsck(v);
    EXPECT_EQ(check.rc, 0) << check.out;
  }
}

}  // namespace
}  // namespace storage
