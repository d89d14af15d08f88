// What the file-system calls refuse and how they fail (through a RAM disk): bad names,
// attributes, one open file, a full card, a full root, a save cut by a power loss after
// every block write, and volumes damaged in the ways that break FAT layers.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <functional>
#include <map>

#include "storage/fat.h"
#include "storage/fs.h"
#include "tests/storage/storage_tools.h"

namespace storage {
namespace {

TEST(Names, AnythingButAValid83NameFailsTheOpenAndWritesNothing) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
  // A.TXT exists so that a parser which trims a space, drops a drive letter or skips a backslash
  // is caught: " A.TXT", "C:A.TXT" or "\A.TXT" would then open this file. On an empty card the
  // READ half of the loop would fail for a missing file and prove little.
  mcopy(v, "A.TXT", "old");
  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  const char *bad[] = {"", ".", "..", ".TXT", "A.", "NINECHARS.TXT", "A.TEXT", "A.B.C", "A/B.TXT", "A\\B.TXT",
                       "\\A.TXT", "*.TXT", "A*.TXT", "A?.TXT", "A B.TXT", " A.TXT", "A.TXT ", "A\x01.TXT",
                       "A\x7F.TXT", "A\t.TXT", "A+B", "A,B", "A;B", "A=B", "A[B]", "A\"B", "A:B", "A<B", "A>B", "A|B",
                       "C:A.TXT"};
  for (const char *name : bad) {
    EXPECT_EQ(FSfopen(name, "WRITE"), nullptr) << "'" << name << "'";
    EXPECT_EQ(FSfopen(name, "READ"), nullptr) << "'" << name << "'";
  }
  // The list holds the number of each block that was stored, so an empty one shows that the WRITE
  // opens were refused before a directory entry or FAT sector was touched.
  EXPECT_TRUE(disk.written.empty());
  EXPECT_EQ(load("a.txt"), "old");  // lower case is upper case

  const char *good[] = {"new.txt", "{A}^#&.(1)", "NOEXT", "X.Y", "$%'-_@~`.!()", "12345678.123"};
  // Each file holds its own name as its content, so two names that ended up in one entry show as a
  // wrong content below.
  for (const char *name : good) EXPECT_TRUE(save(name, name)) << name;
  // The FAT layer works on the bytes in memory. The tools see the image file, so it has to be
  // written out before mtype or fsck can judge the result.
  disk.save(v.image);
  for (const char *name : good) {
    std::string upper = name;
    // The cast to unsigned char comes first because toupper is undefined for a negative char.
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(mtype(v, upper), name);
  }
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
}

TEST(Search, AnEntryMatchesWhenAllItsAttributeBitsAreInTheMask) {
  TempDir dir;
  // The -n option puts a volume label entry in the root, ahead of the files. It has attribute 0x08
  // and must stay out of lists that do not ask for it.
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false, "-n LABEL");
  for (const char *name : {"PLAIN.TXT", "HIDDEN.TXT", "SYSTEM.TXT", "RO.TXT", "NOTES.DAT"}) mcopy(v, name, name);
  mtool(v, "mmd ::SUB");
  mtool(v, "mattrib +h ::HIDDEN.TXT");
  mtool(v, "mattrib +s ::SYSTEM.TXT");
  mtool(v, "mattrib +r ::RO.TXT");
  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  using Names = std::vector<std::string>;
  // 0x27 is archive 0x20, system 0x04, hidden 0x02 and read-only 0x01. The label (0x08) and SUB
  // (0x10) have a bit outside it and are left out.
  EXPECT_EQ(list_files(0x27), (Names{"PLAIN.TXT", "HIDDEN.TXT", "SYSTEM.TXT", "RO.TXT", "NOTES.DAT"}));
  // HIDDEN.TXT has 0x22: its bit 0x02 is not in 0x21, so it is left out although the archive bit
  // matches. One shared bit is not enough.
  EXPECT_EQ(list_files(0x21), (Names{"PLAIN.TXT", "RO.TXT", "NOTES.DAT"}));
  // Adding 0x08 and 0x10 to the mask brings in the label and the directory. The order is that of
  // the entries on the card, not of the alphabet.
  EXPECT_EQ(list_files(0x3F), (Names{"LABEL", "PLAIN.TXT", "HIDDEN.TXT", "SYSTEM.TXT", "RO.TXT", "NOTES.DAT", "SUB"}));
  EXPECT_EQ(list_files(0x27, "*.TXT"), (Names{"PLAIN.TXT", "HIDDEN.TXT", "SYSTEM.TXT", "RO.TXT"}));
  // The question mark stands for one character and the star for the rest, so the second letter
  // must be O. PLAIN.TXT and the others fail there.
  EXPECT_EQ(list_files(0x27, "?O*.*"), (Names{"RO.TXT", "NOTES.DAT"}));
  EXPECT_EQ(list_files(0x27, "*.A/"), Names{});

  // A read-only file and a directory are not replaced; hidden and system files are.
  EXPECT_FALSE(save("RO.TXT", "new"));
  EXPECT_EQ(FSfopen("SUB", "WRITE"), nullptr);
  EXPECT_EQ(FSfopen("SUB", "READ"), nullptr);
  EXPECT_TRUE(save("HIDDEN.TXT", "new hidden"));
  disk.save(v.image);
  EXPECT_EQ(mtype(v, "RO.TXT"), "RO.TXT");
  EXPECT_EQ(mtype(v, "HIDDEN.TXT"), "new hidden");
  EXPECT_NE(sh("mattrib -i " + v.target() + " ::HIDDEN.TXT").out.find("H"), std::string::npos);
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
}

TEST(Handles, OneOpenFileAndHandlesThatNoLongerWork) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F12, false);
  mcopy(v, "OLD.TXT", "old contents");
  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  char buf[64];
  // Append is not offered, and an empty mode has no default. The file exists, so the mode alone is
  // the reason for the refusal.
  EXPECT_EQ(FSfopen("OLD.TXT", "a"), nullptr);
  EXPECT_EQ(FSfopen("OLD.TXT", ""), nullptr);
  EXPECT_EQ(FSfopen("MISSING.TXT", "r"), nullptr);

  FSFILE *w = FSfopen("OLD.TXT", "w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(FSfopen("OLD.TXT", "r"), nullptr) << "a second open file";
  // A handle opened for writing gives no data. The count of items is the only sign of it, as these
  // calls return 0 and not a negative value.
  EXPECT_EQ(FSfread(buf, 1, sizeof buf, w), 0u);
  EXPECT_EQ(FSfwrite("new", 1, 3, w), 3u);
  // Until the close the card still holds the old file.
  disk.save(v.image);
  EXPECT_EQ(mtype(v, "OLD.TXT"), "old contents");
  EXPECT_EQ(FSfclose(w), 0);
  // The pointer still has its old value after the close, so the calls must look at the state
  // behind it: a second close is -1 and a late write stores 0 items.
  EXPECT_EQ(FSfclose(w), -1);
  EXPECT_EQ(FSfwrite("x", 1, 1, w), 0u);

  FSFILE *r = FSfopen("OLD.TXT", "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(FSfwrite("x", 1, 1, r), 0u);
  EXPECT_EQ(FSfread(buf, 2, 1, r), 1u);  // whole items
  EXPECT_EQ(FSfread(buf, 2, 5, r), 0u) << "one byte left: no whole item";
  SearchRec sr;
  ASSERT_EQ(FindFirst("*.*", 0x27, &sr), 0);
  ASSERT_NE(FSInit(), 0);  // a remount drops the file and the search
  EXPECT_EQ(FSfread(buf, 1, 1, r), 0u);
  EXPECT_NE(FindNext(&sr), 0);

  // A file being written when the card is mounted again is forgotten: the old one stays.
  w = FSfopen("OLD.TXT", "w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(FSfwrite(buf, 1, 40, w), 40u);
  ASSERT_NE(FSInit(), 0);
  // The three bytes saved earlier are still there, so the 40 bytes written to the dropped handle
  // never reached the directory entry.
  EXPECT_EQ(load("OLD.TXT"), "new");
  disk.save(v.image);
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
}

TEST(Full, AFullCardOrRootFailsTheSaveAndKeepsTheOldFile) {
  TempDir dir;
  // With -r 16 the root of this FAT12 volume has 16 entries of 32 bytes, one sector, and cannot
  // grow. That puts the full root within reach of a few small files.
  const Volume v = make_volume(dir.path("card.img"), Fat::F12, false, "-r 16");
  const std::string old = some_text(3000, 1);
  mcopy(v, "OLD.TXT", old);
  // 1300 of the 1440 KiB are taken here, so less than 140 KiB is free and the 200 KiB saves below
  // must run out of clusters midway.
  mcopy(v, "FILLER.BIN", some_text(1300 * 1024, 2));
  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  // A save over an existing file needs new clusters while the old ones are still in use, so a full
  // card must fail it without harm to the old content.
  EXPECT_FALSE(save("OLD.TXT", some_text(200 * 1024, 3)));
  EXPECT_FALSE(save("NEW.TXT", some_text(200 * 1024, 4)));
  EXPECT_EQ(load("OLD.TXT"), old);
  // OLD.TXT and FILLER.BIN use two entries, and 14 more make 16. All 14 fit only if the failed
  // NEW.TXT left no entry and the two failed saves gave back clusters.
  for (int i = 0; i < 14; ++i) EXPECT_TRUE(save("S" + std::to_string(i), "small")) << i;
  EXPECT_EQ(FSfopen("ONEMORE", "w"), nullptr) << "16 root entries in use";
  EXPECT_TRUE(save("S3", "replacing needs no new entry"));
  disk.save(v.image);
  EXPECT_EQ(mtype(v, "OLD.TXT"), old);
  EXPECT_EQ(mtype(v, "S3"), "replacing needs no new entry");
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
}

TEST(Full, TheFat32RootGrowsByAClusterWhenItsChainIsFull) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F32, false);  // 16 entries per cluster
  RamDisk disk(v.image);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  std::vector<std::string> names;
  // 40 files need three root clusters (16 + 16 + 8 entries), so the chain grows twice, and the
  // second time from a cluster that was itself added.
  for (int i = 0; i < 40; ++i) {
    names.push_back("FILE" + std::to_string(i) + ".TXT");
    ASSERT_TRUE(save(names.back(), names.back())) << i;
  }
  EXPECT_EQ(list_files(), names);
  disk.save(v.image);
  for (const std::string &n : names) EXPECT_EQ(mtype(v, n), n);
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
}

class PowerCut : public ::testing::TestWithParam<Fat> {};

TEST_P(PowerCut, ASaveCutAfterAnyBlockWriteLeavesTheOldOrTheNewFile) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), GetParam(), false);
  // The three texts differ in length and seed, so a file made of parts of old and new equals
  // neither, and OTHER.TXT shows damage to a file the save has no business with.
  const std::string old = some_text(5000, 1), fresh = some_text(7000, 2), other = some_text(900, 3);
  mcopy(v, "OLD.TXT", old);
  mcopy(v, "OTHER.TXT", other);
  RamDisk disk(v.image);
  // Taken before the first save, so each round below starts from the same card and its save goes
  // through the same writes.
  const std::vector<std::uint8_t> base = disk.bytes;
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  ASSERT_TRUE(save("OLD.TXT", fresh));
  // The uncut save gives the number of block writes. The loop then cuts after 0, 1, 2 and so on up
  // to that number, which covers each point between two writes.
  const std::size_t writes = disk.written.size();
  for (std::size_t n = 0; n <= writes; ++n) {
    const std::string context = "cut after " + std::to_string(n) + " of " + std::to_string(writes) + " writes";
    disk.reload(base);
    // The mount comes before the cut, since a disk with no writes left reports itself as not ready
    // and the round with n = 0 could not even start.
    ASSERT_NE(FSInit(), 0);
    disk.cut_power_after(n);
    const bool saved = save("OLD.TXT", fresh);
    disk.save(v.image);
    const std::string now = mtype(v, "OLD.TXT");
    EXPECT_TRUE(now == old || now == fresh) << context << ": " << now.size() << " bytes";
    // The reverse is not asked. The write at which the power goes is stored but answered with an
    // error, so a save that reported failure may still have left the new file.
    if (saved) {
      EXPECT_EQ(now, fresh) << context << ": a close that succeeded";
    }
    // The new content has to be laid down before the entry is switched to it, so a cut in the
    // first half of the writes must still show the old file.
    if (n < writes / 2) {
      EXPECT_EQ(now, old) << context;
    }
    EXPECT_EQ(mtype(v, "OTHER.TXT"), other) << context;
    // Clusters allocated before the entry points at them belong to no file after a cut. Such lost
    // clusters are accepted, and any other complaint of the checker is not.
    expect_only_reclaimable(fsck(v), context);
  }
}

// The generator names each case after its FAT type, since gtest allows letters and digits in such
// names and would use a bare index without it.
INSTANTIATE_TEST_SUITE_P(Volumes, PowerCut, ::testing::Values(Fat::F12, Fat::F16, Fat::F32),
                         [](const auto &info) { return std::string(fat_name(info.param)); });

// --- damaged volumes

// Where things are on the fixture volumes (read from their own BPB).
struct Places {
  std::size_t boot, fat, root;  // byte offsets
  int type;
  // Entries are 32 bytes, so entry(1) is root + 32. On FAT32 this holds within the first root
  // cluster, as the next one may lie elsewhere.
  std::size_t entry(int i) const { return root + 32 * static_cast<std::size_t>(i); }
  // Gives the place in the first FAT copy, at 2 or 4 bytes a cluster: cluster 5 is at fat + 10 or
  // fat + 20. The packed entries of FAT12 do not fit this rule.
  std::size_t fat_entry(std::uint32_t c) const { return fat + c * (type == 32 ? 4 : 2); }
};

// Works out the layout from the boot sector at `boot`, which must still be undamaged. Reserved
// sectors come first, then the FAT copies, then the root or, on FAT32, the clusters.
Places places(const std::vector<std::uint8_t> &b, std::size_t boot) {
  Places p{boot, 0, 0, 16};
  const std::uint32_t rsvd = get16(b, boot + 14), fats = b[boot + 16], fat16 = get16(b, boot + 22);
  p.fat = boot + rsvd * 512;
  // The 16-bit FAT size is 0 on FAT32, which keeps its size in a 32-bit field, so this field tells
  // the two layouts apart.
  if (fat16) {
    p.root = p.fat + fats * fat16 * 512;
  } else {
    p.type = 32;
    const std::uint32_t size = get16(b, boot + 36) | get16(b, boot + 38) << 16;
    // Clusters are numbered from 2, hence the subtraction: a root in cluster 2 starts right behind
    // the FATs, one in cluster 3 a whole cluster later.
    p.root = p.fat + fats * size * 512 + (get16(b, boot + 44) - 2) * b[boot + 13] * 512;
  }
  return p;
}

struct Damage {
  const char *name;
  Fat type;
  bool partitioned;
  std::function<void(std::vector<std::uint8_t> &, const Places &)> apply;
  std::function<void()> check;  // runs on the mounted volume; null: the mount must fail
};

// The fixture files: A.TXT one cluster, B.TXT three, in the root's first entries.
const std::string kA(100, 'a'), kB = some_text(5000, 9);

std::vector<Damage> damages() {
  // A null pointer becomes an empty std::function in the table, and the test takes that as the
  // sign that the mount must fail.
  auto no_mount = nullptr;
  auto open_fails = [] { EXPECT_EQ(FSfopen("A.TXT", "r"), nullptr); };
  // Makes a check that B.TXT opens and gives exactly this many bytes. Its 5000 bytes take three
  // clusters of 2048, so a chain that breaks after the first one gives 2048.
  auto b_reads = [](std::size_t bytes) {
    // `bytes` is captured by value because the inner lambda is kept in the table and runs long
    // after this call has returned.
    return [bytes] {
      const auto got = load("B.TXT");
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->size(), bytes);
    };
  };
  return {
      {"no boot signature", Fat::F16, false, [](auto &b, auto &p) { b[p.boot + 510] = 0; }, no_mount},
      {"1024-byte sectors", Fat::F16, false, [](auto &b, auto &p) { put16(b, p.boot + 11, 1024); }, no_mount},
      {"3 sectors per cluster", Fat::F16, false, [](auto &b, auto &p) { b[p.boot + 13] = 3; }, no_mount},
      {"0 sectors per cluster", Fat::F16, false, [](auto &b, auto &p) { b[p.boot + 13] = 0; }, no_mount},
      {"no reserved sector", Fat::F16, false, [](auto &b, auto &p) { put16(b, p.boot + 14, 0); }, no_mount},
      {"no FAT", Fat::F16, false, [](auto &b, auto &p) { b[p.boot + 16] = 0; }, no_mount},
      {"three FATs", Fat::F16, false, [](auto &b, auto &p) { b[p.boot + 16] = 3; }, no_mount},
      {"root of part of a sector", Fat::F16, false, [](auto &b, auto &p) { put16(b, p.boot + 17, 17); }, no_mount},
      {"no sectors", Fat::F16, false, [](auto &b, auto &p) { put16(b, p.boot + 19, 0); put32(b, p.boot + 32, 0); }, no_mount},
      {"FAT too small for the clusters", Fat::F16, false, [](auto &b, auto &p) { put16(b, p.boot + 22, 1); }, no_mount},
      {"FATs larger than the volume", Fat::F16, false, [](auto &b, auto &p) { put16(b, p.boot + 22, 0x7FFF); }, no_mount},
      {"FAT32 layout with a FAT16 cluster count", Fat::F16, false, [](auto &b, auto &p) { put16(b, p.boot + 17, 0); }, no_mount},
      {"FAT32 root cluster past the end", Fat::F32, false, [](auto &b, auto &p) { put32(b, p.boot + 44, 0x0FFFFFF0); }, no_mount},
      {"no FAT partition in the MBR", Fat::F16, true, [](auto &b, auto &) { b[446 + 4] = 0x83; }, no_mount},
      {"volume longer than its partition", Fat::F16, true, [](auto &b, auto &) { put32(b, 446 + 12, 2048); }, no_mount},
      {"start cluster past the end", Fat::F16, false, [](auto &b, auto &p) { put16(b, p.entry(0) + 26, 0xFFF0); }, open_fails},
      {"start cluster 0 with a size", Fat::F16, false, [](auto &b, auto &p) { put16(b, p.entry(0) + 26, 0); }, open_fails},
      {"a directory by the file's name", Fat::F16, false, [](auto &b, auto &p) { b[p.entry(0) + 11] = 0x10; }, open_fails},
      {"size beyond the chain", Fat::F16, false, [](auto &b, auto &p) { put32(b, p.entry(1) + 28, 90000); }, b_reads(3 * 2048)},
      // The free cluster is not read: a later save may give it to another file.
      {"chain into a free cluster", Fat::F16, false, [](auto &b, auto &p) { put16(b, p.fat_entry(get16(b, p.entry(1) + 26) + 1), 0); }, b_reads(2048)},
      {"first cluster free", Fat::F16, false, [](auto &b, auto &p) { put16(b, p.fat_entry(get16(b, p.entry(1) + 26)), 0); },
       [] { EXPECT_EQ(FSfopen("B.TXT", "r"), nullptr); }},
      {"link past the last cluster", Fat::F16, false, [](auto &b, auto &p) { put16(b, p.fat_entry(get16(b, p.entry(1) + 26)), 0xFFF0); }, b_reads(2048)},
      {"chain that loops", Fat::F16, false,
       [](auto &b, auto &p) {
         // On a fresh volume the three clusters of B.TXT follow one another, so first + 2 is the
         // last and now leads back to the first. The size of 100000 needs 49 clusters, so the
         // three cannot hold it without going round.
         const std::uint32_t first = get16(b, p.entry(1) + 26);
         put16(b, p.fat_entry(first + 2), first);
         put32(b, p.entry(1) + 28, 100000);
       },
       [] { EXPECT_EQ(FSfopen("B.TXT", "r"), nullptr) << "its clusters again and again are not the file"; }},
      {"FAT32 root cluster free", Fat::F32, false, [](auto &b, auto &p) { put32(b, p.fat_entry(get32(b, p.boot + 44)), 0); }, no_mount},
      {"FAT32 root chain into a free cluster", Fat::F32, false,
       [](auto &b, auto &p) { put32(b, p.fat_entry(get32(b, p.fat_entry(get32(b, p.boot + 44))) & 0x0FFFFFFF), 0); },
       [] {
         // Its first cluster is read; the entries past it are not, and no new one is made there.
         EXPECT_EQ(list_files().size(), 16u);
         // A new entry would have to go into the second cluster, which the FAT calls free and
         // could hand to a file, so the save is refused.
         EXPECT_FALSE(save("NEW.TXT", "new"));
       }},
      {"FAT32 root chain that loops", Fat::F32, false,
       [](auto &b, auto &p) {
         // The root starts at cluster 2 here, so FAT entry 2 names its second cluster. Pointing
         // that one back to 2 closes the loop.
         const std::size_t second = get16(b, p.fat_entry(2)) | get16(b, p.fat_entry(2) + 2) << 16;
         put32(b, p.fat_entry(second), 2);
       },
       [] {
         const auto names = list_files();
         // A.TXT, B.TXT and C0 to C29 fill both clusters with 32 entries. The walk may show them
         // more than once, but it has to come to an end.
         EXPECT_GE(names.size(), 32u);
         EXPECT_LE(names.size(), 65536u);
         // The full root has no end to grow from: a new name is refused and no entry is cut off.
         EXPECT_FALSE(save("NEW.TXT", "new"));
         EXPECT_EQ(list_files(), names);
       }},
  };
}

TEST(Damaged, VolumesFailCleanlyAndNothingIsWrittenOutsideThem) {
  TempDir dir;
  // Formatting and copying start several processes, so each layout is built once and kept in
  // memory. Damage goes to the copy in `disk`, and the kept image stays as it was.
  std::map<std::pair<Fat, bool>, std::vector<std::uint8_t>> fixtures;  // one clean image per layout
  for (const Damage &d : damages()) {
    SCOPED_TRACE(d.name);
    const Volume v{dir.path(std::string(fat_name(d.type)) + (d.partitioned ? "p" : "") + ".img"), d.partitioned ? 1u << 20 : 0u};
    if (!fixtures.count({d.type, d.partitioned})) {
      make_volume(v.image, d.type, d.partitioned);
      mcopy(v, "A.TXT", kA);
      mcopy(v, "B.TXT", kB);
      // On FAT32 the root fills its first cluster (16 entries) and goes on in a second.
      for (int i = 0; d.type == Fat::F32 && i < 30; ++i) mcopy(v, "C" + std::to_string(i), "c");
      fixtures[{d.type, d.partitioned}] = RamDisk(v.image).bytes;
    }
    RamDisk disk;
    disk.reload(fixtures[{d.type, d.partitioned}]);
    const std::size_t boot = v.offset;
    const std::uint32_t first = static_cast<std::uint32_t>(v.offset / 512);
    const std::uint32_t end = static_cast<std::uint32_t>(disk.bytes.size() / 512);
    // The places are worked out before the damage is applied, while the boot sector can still be
    // read for them.
    d.apply(disk.bytes, places(disk.bytes, boot));
    disk.attach();
    // After a failed mount the other calls must refuse too, and not go on with the state of the
    // volume mounted in the round before.
    if (!d.check) {
      EXPECT_EQ(FSInit(), 0);
      EXPECT_EQ(FSfopen("A.TXT", "r"), nullptr);
      EXPECT_EQ(FSfopen("NEW.TXT", "w"), nullptr);
      EXPECT_TRUE(list_files().empty());
      EXPECT_TRUE(disk.written.empty());
      continue;
    }
    ASSERT_NE(FSInit(), 0);
    d.check();
    // Whatever else is done on it stays inside the volume.
    std::vector<std::string> names = list_files();
    // A looping root may list tens of thousands of names, so four are enough here. The minimum
    // keeps resize from adding empty names to a shorter list.
    names.resize(std::min<std::size_t>(names.size(), 4));
    for (const std::string &name : names) {
      // The results are not looked at, since whether a call succeeds depends on the damage.
      load(name);
      save(name, "rewritten");
    }
    save("NEW.TXT", some_text(10000, 5));
    for (const std::uint32_t lba : disk.written) {
      EXPECT_GE(lba, first);
      EXPECT_LT(lba, end);
    }
  }
}

// The last cluster is allocated like any other, and the next-free hint written after it
// wraps to the first cluster instead of naming one past the end.
TEST(Fsinfo, AllocatingTheLastClusterLeavesAHintOnTheVolume) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F32, false);
  RamDisk disk(v.image);
  // A reference and not a copy, so that the hint read at the end is the one the FAT layer wrote.
  std::vector<std::uint8_t> &b = disk.bytes;
  const std::uint32_t fat_sectors = get16(b, 36) | get16(b, 38) << 16;
  const std::uint32_t total = get16(b, 32) | get16(b, 34) << 16;
  // Total sectors less the reserved ones and the FATs, divided by the sectors per cluster, is the
  // cluster count. Numbering starts at 2, so 1000 clusters are 2 to 1001 and the last is the count
  // plus 1.
  const std::uint32_t last = (total - get16(b, 14) - b[16] * fat_sectors) / b[13] + 1;
  const std::size_t fsinfo = get16(b, 48) * 512u;
  // With the hint on the last cluster the next allocation starts its search there. It must be set
  // before FSInit, or the mount could have read the old one.
  put32(b, fsinfo + 492, last);
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  ASSERT_TRUE(save("LAST.TXT", "in the last cluster"));
  disk.save(v.image);
  // mshowfat prints the clusters of a file in angle brackets. The short text needs a single
  // cluster, so the number must be exactly `last`.
  EXPECT_NE(sh("mshowfat -i " + v.target() + " ::LAST.TXT").out.find("<" + std::to_string(last) + ">"), std::string::npos);
  const std::uint32_t hint = get16(b, fsinfo + 492) | get16(b, fsinfo + 494) << 16;
  EXPECT_GE(hint, 2u);
  EXPECT_LE(hint, last);
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
}

}  // namespace
}  // namespace storage
