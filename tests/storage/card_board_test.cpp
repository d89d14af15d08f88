// The file-system calls end to end on the simulated board: the SD card driver over SPI2,
// the card model behind it, an image made by the tools, checked by the tools afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "editor/boardpins.h"
#include "storage/fs.h"
#include "platform/host/binding.h"
#include "platform/sfr.h"
#include "sim/board/machine.h"
#include "sim/devices/fat_formatter.h"
#include "tests/storage/storage_tools.h"

namespace storage {
namespace {

std::function<void()> body;  // what the test entry does after the pins are set up

// The pin setup of start-up, then the test's calls.
int card_entry() {
  initports();
  body();
  return 0;
}

sim::Board &board() { return platform_host_board(); }
double seconds() { return sim::seconds_from_cycles(board().cpu.now()); }

// Runs the body on a machine with `config` until it returns (at most a simulated minute).
void run_on_board(const sim::BoardConfig &config) {
  sim::Machine machine(config, card_entry);
  machine.run_cycles(sim::cycles_from_seconds(60));
  EXPECT_TRUE(machine.halted()) << "the test entry did not finish";
}

Volume card_volume(const TempDir &dir, const std::string &hello) {
  const Volume v = make_volume(dir.path("card.img"), Fat::F16, true);
  mcopy(v, "HELLO.TXT", hello);
  mcopy(v, "A Long Name.txt", some_text(3000, 7));
  return v;
}

struct Kind {
  const char *name;
  sim::SdCard::Capacity capacity;
  bool version1;
};

void PrintTo(const Kind &k, std::ostream *os) { *os << k.name; }

class Cards : public ::testing::TestWithParam<Kind> {};

TEST_P(Cards, MountListReadAndWriteThroughTheDriver) {
  TempDir dir;
  const std::string hello = some_text(1000, 1), text = some_text(20000, 2);
  const Volume v = card_volume(dir, hello);
  sim::BoardConfig config;
  config.card_image = v.image;
  config.card.capacity = GetParam().capacity;
  config.card.version1 = GetParam().version1;
  body = [&] {
    ASSERT_NE(FSInit(), 0);
    EXPECT_EQ(list_files(), (std::vector<std::string>{"HELLO.TXT", "ALONGN~1.TXT"}));
    EXPECT_EQ(load("HELLO.TXT"), hello);
    EXPECT_TRUE(save("NEW.TXT", text));
    EXPECT_EQ(load("NEW.TXT"), text);
    EXPECT_GE(board().card.power_up_clocks(), 74u);
    EXPECT_GT(board().card.stats().blocks_written, 40u);
  };
  run_on_board(config);
  EXPECT_EQ(mtype(v, "NEW.TXT"), text);
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Cards,
                         ::testing::Values(Kind{"StandardCapacity", sim::SdCard::Capacity::Standard, false},
                                           Kind{"HighCapacity", sim::SdCard::Capacity::High, false},
                                           Kind{"Version1", sim::SdCard::Capacity::Standard, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CardFaults, NoCardFailsQuicklyAndACardInsertedLaterMounts) {
  TempDir dir;
  const Volume v = card_volume(dir, "hello");
  body = [&] {
    const double start = seconds();
    EXPECT_EQ(FSInit(), 0);
    EXPECT_LT(seconds() - start, 0.1);
    EXPECT_EQ(FSfopen("HELLO.TXT", "r"), nullptr);
    EXPECT_NE(FindNext(nullptr), 0);
    board().card.insert(sim::CardImage::open_file(v.image), {});
    ASSERT_NE(FSInit(), 0);
    EXPECT_EQ(load("HELLO.TXT"), "hello");
  };
  run_on_board({});
}

TEST(CardFaults, ACardThatStopsAnsweringGivesErrorsNotAHang) {
  TempDir dir;
  const std::string hello = some_text(5000, 3);
  const Volume v = card_volume(dir, hello);
  sim::BoardConfig config;
  config.card_image = v.image;
  body = [&] {
    ASSERT_NE(FSInit(), 0);
    FSFILE *f = FSfopen("HELLO.TXT", "r");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    EXPECT_EQ(FSfread(buf, 1, 1000, f), 1000u);
    const double start = seconds();
    board().card.stop_answering();
    EXPECT_LT(FSfread(buf, 1, sizeof buf, f), sizeof buf);  // what the sector buffer still held
    EXPECT_EQ(FSfclose(f), -1);  // the short read was a failure, not the end of the file
    EXPECT_FALSE(save("NEW.TXT", "x"));
    EXPECT_TRUE(list_files().empty());
    EXPECT_EQ(FSInit(), 0);
    EXPECT_LT(seconds() - start, 1.0);
    // The card answers again (taken out and put back): the next open mounts it afresh.
    board().card.insert(sim::CardImage::open_file(v.image), {});
    EXPECT_EQ(load("HELLO.TXT"), hello);
  };
  run_on_board(config);
  EXPECT_EQ(mtype(v, "HELLO.TXT"), hello);
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
}

// A card swapped for another, or taken out, edited on a PC and put back, between two file
// calls: the next call reads the card in the slot, nothing cached from the one before, and
// writes only what it was asked to where the card in the slot has room for it.
TEST(CardChange, TheNextCallReadsTheCardInTheSlotAsItIsNow) {
  TempDir dir;
  const Volume a = make_volume(dir.path("a.img"), Fat::F16, true);
  mcopy(a, "FIRST.TXT", "on card a");
  const Volume b = make_volume(dir.path("b.img"), Fat::F32, false);
  mcopy(b, "OTHER.TXT", "on card b");
  mcopy(b, "MORE.TXT", "more on card b");
  sim::BoardConfig config;
  config.card_image = a.image;
  body = [&] {
    ASSERT_NE(FSInit(), 0);
    EXPECT_EQ(list_files(), std::vector<std::string>{"FIRST.TXT"});
    board().card.eject();
    board().card.insert(sim::CardImage::open_file(b.image), {});
    EXPECT_EQ(list_files(), (std::vector<std::string>{"OTHER.TXT", "MORE.TXT"}));
    board().card.eject();
    board().card.insert(sim::CardImage::open_file(a.image), {});
    EXPECT_TRUE(save("SAVED.TXT", "saved on card a"));
    board().card.eject();
    mcopy(a, "FROMPC.TXT", "written on a PC");
    board().card.insert(sim::CardImage::open_file(a.image), {});
    EXPECT_EQ(load("FROMPC.TXT"), "written on a PC");
    EXPECT_EQ(list_files(), (std::vector<std::string>{"FIRST.TXT", "SAVED.TXT", "FROMPC.TXT"}));
  };
  run_on_board(config);
  EXPECT_EQ(mtype(a, "SAVED.TXT"), "saved on card a");
  for (const Volume &v : {a, b}) {
    const ToolRun check = fsck(v);
    EXPECT_EQ(check.rc, 0) << check.out;
  }
}

TEST(CardFaults, WriteErrorsFailTheSaveAndKeepTheOldFile) {
  TempDir dir;
  const std::string hello = some_text(3000, 4);
  const Volume v = card_volume(dir, hello);
  sim::BoardConfig config;
  config.card_image = v.image;
  body = [&] {
    ASSERT_NE(FSInit(), 0);
    board().card.fail_writes(true);
    EXPECT_FALSE(save("HELLO.TXT", some_text(9000, 5)));
    board().card.fail_writes(false);
    EXPECT_EQ(load("HELLO.TXT"), hello);
    EXPECT_TRUE(save("HELLO.TXT", some_text(3000, 8)));  // the card works again: so does a save
  };
  run_on_board(config);
  EXPECT_EQ(mtype(v, "HELLO.TXT"), some_text(3000, 8));
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
}

// The card loses power after n block writes of a save, for every n.
TEST(CardFaults, APowerCutDuringASaveLeavesTheOldOrTheNewFile) {
  TempDir dir;
  const std::string old = some_text(5000, 6), fresh = some_text(7000, 7);
  const Volume base = card_volume(dir, old);
  std::vector<std::string> images;
  std::uint64_t writes = 0;
  std::vector<bool> saved;
  body = [&] {
    const auto fresh_card = [&](const std::string &name) {
      const std::string image = dir.path(name);
      std::filesystem::copy_file(base.image, image);
      board().card.insert(sim::CardImage::open_file(image), {});
      return image;
    };
    fresh_card("whole.img");
    ASSERT_NE(FSInit(), 0);
    ASSERT_TRUE(save("HELLO.TXT", fresh));
    writes = board().card.stats().blocks_written;
    for (std::uint64_t n = 0; n < writes; ++n) {
      images.push_back(fresh_card("cut" + std::to_string(n) + ".img"));
      ASSERT_NE(FSInit(), 0);
      board().card.cut_power_after_writes(n);
      saved.push_back(save("HELLO.TXT", fresh));
    }
  };
  run_on_board({});
  ASSERT_GT(writes, 10u);
  ASSERT_EQ(saved.size(), images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string &image = images[i];
    const Volume v{image, base.offset};
    const std::string now = mtype(v, "HELLO.TXT");
    EXPECT_TRUE(now == old || now == fresh) << image;
    if (saved[i]) {
      EXPECT_EQ(now, fresh) << image << ": a close that succeeded";
    }
    expect_only_reclaimable(fsck(v), image);
  }
}

TEST(DefaultCard, TheFormattedCardMountsAndTakesAFile) {
  TempDir dir;
  const std::string image = dir.path("default.img");
  sim::format_card_image(image);
  sim::BoardConfig config;
  config.card_image = image;
  const std::string text = some_text(20000, 8);
  body = [&] {
    ASSERT_NE(FSInit(), 0);
    EXPECT_TRUE(list_files().empty());
    EXPECT_TRUE(save("FIRST.TXT", text));
  };
  run_on_board(config);
  const Volume v{image, std::uint64_t{sim::kCardPartitionStart} * 512};
  EXPECT_EQ(mtype(v, "FIRST.TXT"), text);
  const ToolRun check = fsck(v);
  EXPECT_EQ(check.rc, 0) << check.out;
}

}  // namespace
}  // namespace storage
