// The chip's own memcpy, memmove, memset and __udivdi3, run from the built image: every
// offset within a word, overlaps in both directions, and lengths around the word size.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/chip/chip_config.h"
#include "tests/chip/chip_cpu.h"
#include "tests/support/chip_image.h"

namespace {

using chiptest::ChipImage;
using chiptest::ChipCpu;

constexpr std::uint32_t kBuffer = RAM_START + 0x1000;  // scratch RAM for the operands
constexpr std::uint32_t kBufferSize = 64;
constexpr std::uint32_t kReturn = PROGRAM_FLASH_END - 4;  // where the helper returns to

class ChipRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    image = ChipImage::load(&why);
    ASSERT_NE(image, nullptr) << why;
  }

  // Calls `function` with the o32 arguments a0..a3 on a RAM whose scratch buffer holds
  // `before`; returns the processor after it returned.
  std::unique_ptr<ChipCpu> call(const char *function, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2,
                                 std::uint32_t a3, const std::uint8_t *before) {
    auto cpu = std::make_unique<ChipCpu>();
    for (std::uint32_t i = 0; i < kBufferSize; i++) cpu->poke(kBuffer + i, before[i], 1);
    cpu->gpr[chiptest::kA0] = a0;
    cpu->gpr[chiptest::kA0 + 1] = a1;
    cpu->gpr[chiptest::kA0 + 2] = a2;
    cpu->gpr[chiptest::kA0 + 3] = a3;
    cpu->gpr[chiptest::kSp] = RAM_START + RAM_SIZE - 64;  // above it the argument area of o32
    cpu->gpr[chiptest::kRa] = kReturn;
    cpu->stand_in(kReturn, [](ChipCpu &t) { t.stop(); });
    const auto entry = image->symbol(function);
    EXPECT_TRUE(entry) << "no " << function << " in the image";
    if (entry) {
      EXPECT_TRUE(cpu->run(entry->value)) << function << ": " << cpu->error;
    }
    return cpu;
  }

  static void pattern(std::uint8_t *b) {
    for (std::uint32_t i = 0; i < kBufferSize; i++) b[i] = static_cast<std::uint8_t>(0x40 + i);
  }

  const ChipImage *image = nullptr;
};

TEST_F(ChipRuntime, CopiesAndFillsAtEveryOffsetAndOverlap) {
  std::uint8_t before[kBufferSize], expected[kBufferSize];
  pattern(before);
  for (std::uint32_t dst = 0; dst < 8; dst++) {
    for (std::uint32_t src = 0; src < 8; src++) {
      for (std::uint32_t n : {0u, 1u, 3u, 4u, 5u, 8u, 13u, 24u}) {
        SCOPED_TRACE(testing::Message() << "dst " << dst << ", src " << src << ", n " << n);
        std::memcpy(expected, before, kBufferSize);
        std::memmove(expected + dst, expected + src, n);  // overlapping: what memmove must give
        auto moved = call("memmove", kBuffer + dst, kBuffer + src, n, 0, before);
        for (std::uint32_t i = 0; i < kBufferSize; i++) ASSERT_EQ(moved->peek(kBuffer + i, 1), expected[i]) << i;
        EXPECT_EQ(moved->gpr[chiptest::kV0], kBuffer + dst);

        std::memcpy(expected, before, kBufferSize);  // apart: what memcpy must give
        std::memcpy(expected + dst, expected + 32 + src, n);
        auto copied = call("memcpy", kBuffer + dst, kBuffer + 32 + src, n, 0, before);
        for (std::uint32_t i = 0; i < kBufferSize; i++) ASSERT_EQ(copied->peek(kBuffer + i, 1), expected[i]) << i;
      }
    }
    for (std::uint32_t n : {0u, 1u, 3u, 4u, 7u, 9u, 24u}) {
      SCOPED_TRACE(testing::Message() << "memset at " << dst << ", n " << n);
      std::memcpy(expected, before, kBufferSize);
      std::memset(expected + dst, 0xC3, n);
      auto filled = call("memset", kBuffer + dst, 0x1C3, n, 0, before);  // only the low byte counts
      for (std::uint32_t i = 0; i < kBufferSize; i++) ASSERT_EQ(filled->peek(kBuffer + i, 1), expected[i]) << i;
      EXPECT_EQ(filled->gpr[chiptest::kV0], kBuffer + dst);
    }
  }
}

TEST_F(ChipRuntime, DividesSixtyFourBitNumbers) {
  std::uint8_t none[kBufferSize] = {};
  const struct {
    std::uint64_t n, d;
  } cases[] = {{0, 1}, {7, 7}, {6, 7}, {0xFFFFFFFFFFFFFFFFull, 1}, {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},
               {0x123456789ABCDEF0ull, 0x10000}, {0x0000000500000000ull, 3}, {1000000007ull * 998244353ull, 998244353}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " / " << c.d);
    auto cpu = call("__udivdi3", static_cast<std::uint32_t>(c.n), static_cast<std::uint32_t>(c.n >> 32),
                    static_cast<std::uint32_t>(c.d), static_cast<std::uint32_t>(c.d >> 32), none);
    const std::uint64_t q = cpu->gpr[chiptest::kV0] | static_cast<std::uint64_t>(cpu->gpr[chiptest::kV0 + 1]) << 32;
    EXPECT_EQ(q, c.n / c.d);
  }
}

}  // namespace
