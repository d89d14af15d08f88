// Cross-linked files, as a damaged card or another system leaves them: two root entries whose
// chains share clusters. Each reads as far as its size goes, and no save frees a cluster that
// another entry still reaches, through any sequence of loads and saves; the tools of the
// field (mtools, fsck.fat) read the card afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "storage/fs.h"
#include "tests/storage/storage_tools.h"

namespace storage {
namespace {

struct Shape {
  const char *name;
  Fat type;
  bool tail;  // A's last cluster links into B's chain; otherwise B's entry names A's first cluster
};
void PrintTo(const Shape &s, std::ostream *os) { *os << s.name; }

class CrossLinked : public ::testing::TestWithParam<Shape> {};

// Every sequence of three saves over A.TXT, B.TXT and a new C.TXT (each loaded first, as the
// editor does): after each step every file reads as last saved, and once both cross-linked
// files have been saved over, the card holds nothing worse than lost clusters.
TEST_P(CrossLinked, EverySequenceOfSavesKeepsEveryFile) {
  const Shape shape = GetParam();
  TempDir dir;
  const Volume v = make_volume(dir.path("card.img"), shape.type, false);
  std::vector<std::uint8_t> base = RamDisk(v.image).bytes;
  const FatTable fat(base, shape.type);
  const std::size_t cluster = fat.cluster_bytes;
  const std::string a = some_text(3 * cluster - 7, 1), b = some_text(3 * cluster - 11, 2);
  mcopy(v, "A.TXT", a);
  mcopy(v, "B.TXT", b);
  base = RamDisk(v.image).bytes;
  const std::size_t entry_a = entry_of(base, "A       TXT"), entry_b = entry_of(base, "B       TXT");
  const std::uint32_t first_a = get16(base, entry_a + 26) | get16(base, entry_a + 20) << 16;
  const std::uint32_t first_b = get16(base, entry_b + 26) | get16(base, entry_b + 20) << 16;
  std::map<std::string, std::string> expected = {{"A.TXT", a}, {"B.TXT", b}};
  if (shape.tail) {
    fat.set(base, fat.chain(base, first_a).back(), first_b);
  } else {
    point_entry_at(base, entry_b, first_a);
    put32(base, entry_b + 28, static_cast<std::uint32_t>(a.size()));
    expected["B.TXT"] = a;
  }
  ASSERT_EQ(fat.chain(base, first_a).size(), shape.tail ? 6u : 3u);

  const std::vector<std::string> names = {"A.TXT", "B.TXT", "C.TXT"};
  for (int sequence = 0; sequence < 27; ++sequence) {
    std::vector<std::string> steps;
    for (int s = 0, n = sequence; s < 3; ++s, n /= 3) steps.push_back(names[n % 3]);
    const std::string context = steps[0] + " " + steps[1] + " " + steps[2];
    RamDisk disk;
    disk.reload(base);
    disk.attach();
    ASSERT_NE(FSInit(), 0);
    std::map<std::string, std::string> now = expected;
    for (std::size_t s = 0; s < steps.size(); ++s) {
      const std::string &name = steps[s];
      std::optional<std::string> was;
      if (now.count(name)) was = now[name];
      EXPECT_TRUE(load(name) == was) << context << ": " << name << " before step " << s;
      now[name] = some_text(2 * cluster + 300 * s + sequence, static_cast<unsigned>(10 + s));
      ASSERT_TRUE(save(name, now[name])) << context;
      for (const auto &[file, text] : now) EXPECT_TRUE(load(file) == text) << context << ": " << file << " after step " << s;
    }
    const bool both = std::count(steps.begin(), steps.end(), "A.TXT") && std::count(steps.begin(), steps.end(), "B.TXT");
    if (!both) continue;
    disk.save(v.image);
    for (const auto &[file, text] : now) EXPECT_TRUE(mtype(v, file) == text) << context << ": " << file;
    expect_only_reclaimable(fsck(v), context);
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, CrossLinked,
                         ::testing::Values(Shape{"Fat12SameFirstCluster", Fat::F12, false},
                                           Shape{"Fat12TailIntoTheOther", Fat::F12, true},
                                           Shape{"Fat16SameFirstCluster", Fat::F16, false},
                                           Shape{"Fat16TailIntoTheOther", Fat::F16, true},
                                           Shape{"Fat32SameFirstCluster", Fat::F32, false},
                                           Shape{"Fat32TailIntoTheOther", Fat::F32, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace storage
