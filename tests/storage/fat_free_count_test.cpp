// FSInfo's free count over several saves of one mount: each save marks it unknown before its
// first FAT change and puts the exact count back after, so that a cut in any later save leaves
// no count that the FAT contradicts; a save that failed on one card does not keep the next
// card's count from being exact; a file larger than the free room fails without taking its
// own clusters twice.
#include <gtest/gtest.h>

#include "storage/fs.h"
#include "tests/storage/storage_tools.h"

namespace storage {
namespace {

constexpr std::size_t kSector = 512, kFreeCount = 488;
constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;

std::size_t fsinfo_at(const std::vector<std::uint8_t> &b) { return get16(b, 48) * kSector; }

TEST(FreeCount, ACutInTheSecondSaveOfAMountLeavesNoCountTheFatContradicts) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F32, false);
  mcopy(v, "OTHER.TXT", some_text(900, 3));
  RamDisk disk(v.image);
  const std::vector<std::uint8_t> base = disk.bytes;
  disk.attach();
  const std::string first = some_text(3000, 1), second = some_text(4000, 2);
  ASSERT_NE(FSInit(), 0);
  ASSERT_TRUE(save("A.TXT", first));
  const std::size_t before = disk.written.size();
  ASSERT_TRUE(save("B.TXT", second));
  const std::size_t writes = disk.written.size() - before;
  for (std::size_t n = 0; n <= writes; ++n) {
    const std::string context =
        "cut after " + std::to_string(n) + " of the second save's " + std::to_string(writes) + " writes";
    disk.reload(base);
    ASSERT_NE(FSInit(), 0);
    ASSERT_TRUE(save("A.TXT", first)) << context;
    disk.cut_power_after(n);
    save("B.TXT", second);
    disk.save(v.image);
    expect_only_reclaimable(fsck(v), context);
  }
}

TEST(FreeCount, ASaveThatFailedOnOneCardLeavesTheNextCardsCountExact) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F32, false);
  mcopy(v, "OTHER.TXT", "other");
  RamDisk first(v.image);
  RamDisk next(v.image);
  first.attach();
  ASSERT_NE(FSInit(), 0);
  first.cut_power_after(3);
  ASSERT_FALSE(save("A.TXT", some_text(3000, 1)));
  next.attach();  // the card changed
  ASSERT_NE(FSInit(), 0);
  ASSERT_TRUE(save("B.TXT", some_text(3000, 2)));
  EXPECT_NE(get32(next.bytes, fsinfo_at(next.bytes) + kFreeCount), kUnknown) << "the count is put back";
  next.save(v.image);
  expect_only_reclaimable(fsck(v), "the next card");
  EXPECT_EQ(fsck(v).out.find("Free cluster summary wrong"), std::string::npos) << fsck(v).out;
}

// Only three clusters free, together: a file of four fills them as its run, finds the cluster
// after the run taken and none free elsewhere; it must not take its own run's clusters (free
// in the FAT until the run is written) again.
TEST(FreeCount, AFileLargerThanTheFreeRoomFailsAndTakesNoClusterTwice) {
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, false);
  mcopy(v, "OLD.TXT", "old");
  RamDisk disk(v.image);
  const FatTable fat(disk.bytes, Fat::F16);
  const std::uint32_t clusters = static_cast<std::uint32_t>(fat.fat_bytes / 2);
  for (std::uint32_t c = 2; c < clusters; ++c)
    if (fat.get(disk.bytes, c) == 0 && (c < 100 || c > 102)) fat.set(disk.bytes, c, 0xFFFF);  // lost, as taken
  disk.attach();
  ASSERT_NE(FSInit(), 0);
  EXPECT_FALSE(save("BIG.TXT", std::string(3 * fat.cluster_bytes + 1, 'b')));
  EXPECT_EQ(load("OLD.TXT"), "old");
  for (std::uint32_t c = 100; c <= 102; ++c) EXPECT_EQ(fat.get(disk.bytes, c), 0u) << "cluster " << c << " given back";
  EXPECT_TRUE(save("FITS.TXT", std::string(3 * fat.cluster_bytes, 'f'))) << "three clusters fit";
  EXPECT_EQ(load("FITS.TXT"), std::string(3 * fat.cluster_bytes, 'f'));
}

}  // namespace
}  // namespace storage
