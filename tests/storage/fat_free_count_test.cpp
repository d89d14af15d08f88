// FSInfo's free count over several saves of one mount: each save marks it unknown before its
// first FAT change and puts the exact count back after, so that a cut in any later save leaves
// no count that the FAT contradicts; and a save that failed on one card does not keep the
// next card's count from being exact.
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
    const std::string context = "cut after " + std::to_string(n) + " of the second save's " + std::to_string(writes) + " writes";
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

}  // namespace
}  // namespace storage
