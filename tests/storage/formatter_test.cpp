// The simulator's card formatter: an MBR partition at 1 MiB holding a FAT volume that the
// tools accept as it comes and after a file was put on it.
#include <gtest/gtest.h>

#include "sim/devices/fat_formatter.h"
#include "tests/storage/storage_tools.h"

namespace storage {
namespace {

TEST(Formatter, NewCardsAreCleanForFsckAndMtools) {
  TempDir dir;
  struct Case {
    std::uint64_t bytes;
    const char *type, *fat;
  };
  for (const Case &c : {Case{sim::kDefaultCardBytes, "type=6", "FAT16"}, Case{4ull << 30, "type=c", "FAT32"}}) {
    SCOPED_TRACE(c.fat);
    const std::string image = dir.path(std::string(c.fat) + ".img");
    sim::format_card_image(image, c.bytes);
    const ToolRun table = sh("sfdisk -d '" + image + "'");
    EXPECT_NE(table.out.find("start=        2048"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(c.type), std::string::npos) << table.out;
    const Volume v{image, std::uint64_t{sim::kCardPartitionStart} * 512};
    const ToolRun fresh = fsck(v);
    EXPECT_EQ(fresh.rc, 0) << fresh.out;
    EXPECT_NE(sh("minfo -i " + v.target() + " ::").out.find(c.fat), std::string::npos);
    const std::string text = some_text(70000, 1);
    mcopy(v, "ONE.TXT", text);
    EXPECT_EQ(mtype(v, "ONE.TXT"), text);
    const ToolRun used = fsck(v);
    EXPECT_EQ(used.rc, 0) << used.out;
  }
}

}  // namespace
}  // namespace storage
