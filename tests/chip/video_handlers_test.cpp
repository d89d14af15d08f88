// The chip's video handlers and interrupt stubs, run from their vectors in the built image
// under the M4K's cycle costs: latency equalisation, the line timing, the text line and the
// burst sample by sample against platform/composite_lines.h, the line schedule of every line,
// and what every handler saves, restores and lets nest.
#include <gtest/gtest.h>

#include <memory>

#include "keyboard/keyboard_config.h"
#include "platform/chip/chip_config.h"
#include "platform/composite_lines.h"
#include "platform/vectors.h"
#include "tests/chip/chip_cpu.h"
#include "tests/support/chip_image.h"
#include "video/composite.h"
#include "video/fontdata.h"
#include "video/palette.h"
#include "video/tvram.h"

namespace {

using chiptest::ChipImage;
using chiptest::ChipCpu;
using chiptest::sfr_address;


// A video handler, the count in the line at which its interrupt is requested, its flag.
struct VideoHandler {
  const char *name;
  std::uint32_t request;
  std::uint32_t flag;  // in IFS0
};
const VideoHandler kT2{"T2Handler", 0, IRQ_T2_BIT}, kOc1{"OC1Handler", CHIP_OC1_COMPARE, IRQ_OC1_BIT},
    kOc2{"OC2Handler", CHIP_OC2_COMPARE, IRQ_OC2_BIT}, kOc3{"OC3Handler", CHIP_OC3_COMPARE, IRQ_OC3_BIT};
const VideoHandler kVideoHandlers[] = {kT2, kOc1, kOc2, kOc3};

constexpr std::uint32_t kLatb = sfr_address(LATB);
constexpr int kGp = 28;
constexpr std::uint32_t kStack = RAM_START + RAM_SIZE - 64;  // sp of the interrupted code
constexpr std::uint32_t kEntryStatus = 0x3;                  // IE, and EXL set by the interrupt; IPL 0
constexpr std::uint32_t kEntryEpc = 0x9D01FF00;

std::uint32_t sentinel(int reg) { return 0x01010101u * static_cast<std::uint32_t>(reg) ^ 0x80000000u; }
std::uint32_t palette_entry(unsigned n) {  // a word with four different bytes
  return n | (n ^ 0x55u) << 8 | ((n + 0x20u) & 0xFFu) << 16 | (255u - n) << 24;
}
constexpr std::uint32_t kBackground = 0x3C2B1A09u;

class ChipVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    image = ChipImage::load(&why);
    ASSERT_NE(image, nullptr) << why;
    // The handlers access these with fixed widths.
    const struct {
      const char *name;
      std::uint32_t size;
      std::uint32_t *addr;
    } globals[] = {{"LineCount", 2, &line_count}, {"VRAMp", 4, &vramp},      {"drawing", 1, &drawing_},
                   {"drawcount", 2, &draw_count}, {"TVRAM", TVRAM_SIZE, &tvram}, {"ClTable", 4 * PALETTE_SIZE, &cltable},
                   {"bgcolor", 4, &background},   {"FontData", sizeof FontData, &font}};
    for (const auto &g : globals) {
      const auto s = image->symbol(g.name);
      ASSERT_TRUE(s) << "no " << g.name << " in the image";
      ASSERT_EQ(s->size, g.size) << g.name;
      *g.addr = s->value;
    }
  }

  std::uint32_t symbol(const char *name) const { return image->symbol(name).value().value; }
  static const VectorEntry &vector_of(const char *name) {
    for (const VectorEntry &v : kVectorTable)
      if (std::string(v.name) == name) return v;
    throw std::runtime_error(std::string("no vector for ") + name);
  }

  // A processor about to take a vector `delay` cycles after the bare entry latency past the
  // request at count `request`, with the screen, the palette, and the line globals of text
  // row `row`, glyph row g (host copies of TVRAM, ClTable and bgcolor alike).
  std::unique_ptr<ChipCpu> interrupted(std::uint32_t request, std::uint64_t delay, int row = 0, int g = 0) {
    auto cpu = std::make_unique<ChipCpu>();
    for (int r = 1; r < 32; r++) cpu->gpr[r] = sentinel(r);
    cpu->gpr[chiptest::kSp] = kStack;
    cpu->gpr[kGp] = symbol("_gp");  // as start-up leaves it: the Timer 5 stub keeps EPC through gp
    cpu->ebase = EXCEPTION_BASE;
    cpu->hi = sentinel(32);
    cpu->lo = sentinel(33);
    cpu->status = kEntryStatus;
    cpu->epc = kEntryEpc;
    cpu->cycle = request + VIDEO_IRQ_ENTRY_CYCLES + delay;
    for (unsigned i = 0; i < TVRAM_SIZE; i++) {
      host_tvram[i] = static_cast<unsigned char>(i < SCREEN_CELLS ? i * 37 + 11 : i * 13 + 5);
      cpu->poke(tvram + i, host_tvram[i], 1);
    }
    for (unsigned n = 0; n < PALETTE_SIZE; n++) {
      ClTable[n] = palette_entry(n);
      cpu->poke(cltable + 4 * n, palette_entry(n), 4);
    }
    bgcolor = kBackground;
    cpu->poke(background, kBackground, 4);
    cpu->poke(line_count, static_cast<std::uint32_t>(VIDEO_FIRST_TEXT_LINE + GLYPH_ROWS * row + g + 1), 2);
    cpu->poke(vramp, tvram + SCREEN_COLUMNS * row, 4);
    return cpu;
  }

  // Runs a video handler from its vector. It must not use a loaded value in the cycle
  // after its load anywhere, and its last SFR store clears its own flag.
  void run(ChipCpu &cpu, const VideoHandler &h) {
    const VectorEntry &v = vector_of(h.name);
    ASSERT_TRUE(cpu.run(EXCEPTION_BASE + VECTOR_TABLE_OFFSET + v.vector * VECTOR_SPACING)) << cpu.error;
    EXPECT_EQ(cpu.load_use_stalls, 0u) << h.name << " uses a loaded register at once";
    ASSERT_FALSE(cpu.sfr_stores.empty());
    EXPECT_EQ(cpu.sfr_stores.back().addr, sfr_address(IFS0CLR)) << h.name;
    EXPECT_EQ(cpu.sfr_stores.back().value, h.flag) << h.name;
  }

  static std::vector<ChipCpu::Access> latb_stores(const ChipCpu &cpu) {
    std::vector<ChipCpu::Access> out;
    for (const auto &a : cpu.sfr_stores)
      if (a.addr == kLatb) out.push_back(a);
    return out;
  }

  // Cycle of the handler's first level, entered `delay` cycles late.
  std::uint64_t first_level(const VideoHandler &h, std::uint64_t delay) {
    auto cpu = interrupted(h.request, delay);
    run(*cpu, h);
    const auto levels = latb_stores(*cpu);
    EXPECT_FALSE(levels.empty()) << h.name;
    return levels.empty() ? 0 : levels.front().cycle;
  }

  const ChipImage *image = nullptr;
  std::uint32_t line_count = 0, vramp = 0, drawing_ = 0, draw_count = 0, tvram = 0, cltable = 0, background = 0,
                font = 0;
  unsigned char host_tvram[TVRAM_SIZE] = {};
};

TEST_F(ChipVideo, EqualisationReachesTheSameCycleForEveryEntryDelayInItsWindow) {
  for (const VideoHandler &h : kVideoHandlers) {
    SCOPED_TRACE(h.name);
    const std::uint64_t aligned = first_level(h, 0);
    for (std::uint64_t delay = 1; delay <= VIDEO_EQUALISE_WINDOW; delay++) EXPECT_EQ(first_level(h, delay), aligned) << delay;
    // Beyond the window the handler does not idle: its output moves with the delay.
    for (std::uint64_t extra = 1; extra <= 3; extra++)
      EXPECT_EQ(first_level(h, VIDEO_EQUALISE_WINDOW + extra), aligned + extra);
  }
}

TEST_F(ChipVideo, TheLineHasTheTimingOfItsTable) {
  auto t2 = interrupted(kT2.request, 0);
  run(*t2, kT2);
  const auto sync = latb_stores(*t2);
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].value, static_cast<std::uint32_t>(VIDEO_LEVEL_SYNC));
  const std::uint64_t edge = sync[0].cycle;  // line time 0

  auto oc3 = interrupted(kOc3.request, 0);
  run(*oc3, kOc3);
  const auto broad = latb_stores(*oc3);
  ASSERT_EQ(broad.size(), 1u);
  EXPECT_EQ(broad[0].cycle - edge, static_cast<std::uint64_t>(VIDEO_VSYNC_END));
  EXPECT_EQ(broad[0].value, static_cast<std::uint32_t>(VIDEO_LEVEL_BLANK));

  auto oc1 = interrupted(kOc1.request, 0);
  run(*oc1, kOc1);
  const auto burst = latb_stores(*oc1);
  ASSERT_EQ(burst.size(), VIDEO_BURST_SAMPLES + 2u);
  EXPECT_EQ(burst.front().cycle - edge, static_cast<std::uint64_t>(VIDEO_SYNC_END));
  EXPECT_EQ(burst.front().value, static_cast<std::uint32_t>(VIDEO_LEVEL_BLANK));
  for (unsigned j = 0; j < VIDEO_BURST_SAMPLES; j++) {
    EXPECT_EQ(burst[1 + j].cycle - edge, static_cast<std::uint64_t>(VIDEO_BURST_START + VIDEO_SAMPLE_CYCLES * j)) << j;
    EXPECT_EQ(burst[1 + j].value, composite_burst_sample(j)) << j;
  }
  EXPECT_EQ(burst.back().cycle - edge, static_cast<std::uint64_t>(VIDEO_BURST_END));
  EXPECT_EQ(burst.back().value, static_cast<std::uint32_t>(VIDEO_LEVEL_BLANK));

  auto oc2 = interrupted(kOc2.request, 0);
  run(*oc2, kOc2);
  const auto text = latb_stores(*oc2);
  ASSERT_EQ(text.size(), VIDEO_LINE_SAMPLES + 1u);
  EXPECT_EQ(text.front().cycle - edge, static_cast<std::uint64_t>(VIDEO_PICTURE_START));
  EXPECT_EQ(text.back().cycle - edge, static_cast<std::uint64_t>(VIDEO_PICTURE_END));
  // Each handler is done before the next one of the line is requested.
  EXPECT_LT(t2->cycle, static_cast<std::uint64_t>(CHIP_OC1_COMPARE));
  EXPECT_LT(oc1->cycle, static_cast<std::uint64_t>(CHIP_OC2_COMPARE));
  EXPECT_LT(oc2->cycle, static_cast<std::uint64_t>(VIDEO_LINE_CYCLES));
  EXPECT_LT(oc3->cycle, static_cast<std::uint64_t>(VIDEO_LINE_CYCLES));
}

TEST_F(ChipVideo, TextLineIsTheRenderersSamplesFourCyclesApart) {
  for (unsigned i = 0; i < sizeof FontData; i++)
    ASSERT_EQ(image->hex_bytes().at(chiptest::physical(font + i)), FontData[i]) << "FontData differs at " << i;
  const struct {
    int row, g;
  } lines[] = {{0, 0}, {13, 5}, {SCREEN_ROWS - 1, GLYPH_ROWS - 1}};
  for (const auto &line : lines) {
    SCOPED_TRACE(testing::Message() << "row " << line.row << ", glyph row " << line.g);
    auto cpu = interrupted(kOc2.request, 3, line.row, line.g);
    run(*cpu, kOc2);
    const auto samples = latb_stores(*cpu);
    ASSERT_EQ(samples.size(), VIDEO_LINE_SAMPLES + 1u);
    const unsigned char *row = host_tvram + SCREEN_COLUMNS * line.row;
    for (unsigned k = 0; k < VIDEO_LINE_SAMPLES; k++) {
      ASSERT_EQ(samples[k].value, composite_text_sample(row, static_cast<unsigned char>(line.g), k)) << "sample " << k;
      ASSERT_EQ(samples[k + 1].cycle - samples[k].cycle, static_cast<std::uint64_t>(VIDEO_SAMPLE_CYCLES)) << "after sample " << k;
    }
    EXPECT_EQ(samples.back().value, static_cast<std::uint32_t>(VIDEO_LEVEL_BLANK));
    // Reads stay inside TVRAM (the look-ahead of the last cell at most reaching the spare
    // byte), the palette, the handler's globals and its own frame.
    std::uint32_t furthest = 0;
    for (const auto &a : cpu->ram_loads) {
      if (a.addr >= tvram && a.addr < tvram + TVRAM_SIZE) furthest = std::max(furthest, a.addr - tvram);
      else
        ASSERT_TRUE((a.addr >= cltable && a.addr < cltable + 4 * PALETTE_SIZE) || a.addr == background ||
                    a.addr == line_count || a.addr == vramp || (a.addr >= kStack - 64 && a.addr < kStack))
            << "read of " << std::hex << a.addr;
    }
    EXPECT_EQ(furthest, SCREEN_COLUMNS * line.row + SCREEN_COLUMNS + TVRAM_COLOR_OFFSET);
  }
}

TEST_F(ChipVideo, T2HandlerFollowsTheLineScheduleOnEveryLine) {
  const struct {
    std::uint32_t reg, con, compare;
    bool composite_line_plan::*armed;
  } units[] = {{sfr_address(OC3R), sfr_address(OC3CON), CHIP_OC3_COMPARE, &composite_line_plan::arm_oc3},
               {sfr_address(OC1R), sfr_address(OC1CON), CHIP_OC1_COMPARE, &composite_line_plan::arm_oc1},
               {sfr_address(OC2R), sfr_address(OC2CON), CHIP_OC2_COMPARE, &composite_line_plan::arm_oc2}};
  for (std::uint32_t line = 0; line < VIDEO_FRAME_LINES; line++) {
    SCOPED_TRACE(testing::Message() << "line " << line);
    auto cpu = interrupted(kT2.request, 0);
    const std::uint32_t row = tvram + 5 * SCREEN_COLUMNS;
    cpu->poke(line_count, line, 2);
    cpu->poke(vramp, row, 4);
    cpu->poke(drawing_, 0x55, 1);
    cpu->poke(draw_count, 0xFFFF, 2);
    run(*cpu, kT2);
    const composite_line_plan plan = composite_schedule(static_cast<uint16_t>(line));

    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{kLatb, VIDEO_LEVEL_SYNC}};
    for (const auto &u : units) {
      if (!(plan.*u.armed)) continue;
      expected.push_back({u.reg, u.compare});
      expected.push_back({u.con, VIDEO_OC_ARM});
    }
    expected.push_back({sfr_address(IFS0CLR), IRQ_T2_BIT});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stores;
    for (const auto &a : cpu->sfr_stores) stores.push_back({a.addr, a.value});
    EXPECT_EQ(stores, expected);

    EXPECT_EQ(cpu->peek(line_count, 2), plan.next_line);
    const std::uint32_t vram_after = plan.row_step == ROW_FIRST  ? tvram
                                     : plan.row_step == ROW_NEXT ? row + SCREEN_COLUMNS
                                                                 : row;
    EXPECT_EQ(cpu->peek(vramp, 4), vram_after);
    const std::uint32_t drawing_after = plan.row_step == ROW_FIRST ? 0xFF : plan.frame_end ? 0 : 0x55;
    EXPECT_EQ(cpu->peek(drawing_, 1), drawing_after);
    EXPECT_EQ(cpu->peek(draw_count, 2), plan.frame_end ? 0u : 0xFFFFu);
  }
}

// Every handler, from its vector: the priority level it runs at with EXL clear (so only
// higher priorities nest), and on ERET every register, HI/LO, EPC and Status as they were.
// The PS/2 edge handler, above the video, runs masked from its vector to its ERET instead,
// and stores only into the edge ring and its own slots.
TEST_F(ChipVideo, EveryHandlerRestoresTheInterruptedStateAndLetsHigherPrioritiesNest) {
  for (const VectorEntry &v : kVectorTable) {
    SCOPED_TRACE(v.name);
    auto cpu = interrupted(0, 0, 2, 3);
    const std::uint32_t slot = EXCEPTION_BASE + VECTOR_TABLE_OFFSET + v.vector * VECTOR_SPACING;
    const std::uint32_t handler = symbol(v.name);
    ASSERT_TRUE(image->instruction(slot));
    const bool direct = ((slot & 0xF0000000u) | (image->instruction(slot)->word & 0x03FFFFFFu) << 2) == handler;
    bool called = false;
    if (!direct) {  // a C function, called from its stub: stand in for it
      cpu->stand_in(handler, [&](ChipCpu &t) {
        called = true;
        EXPECT_EQ(t.gpr[chiptest::kSp] % 8, 0u) << "the o32 ABI wants an 8-byte aligned stack";
        EXPECT_EQ(t.status >> 10 & 0x3F, static_cast<std::uint32_t>(v.priority)) << "priority level";
        EXPECT_EQ(t.status & 0x3, 0x1u) << "IE set, EXL clear";
        for (int r : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25}) t.gpr[r] = 0xBAD00000u + r;
        t.hi = t.lo = 0xBAD0BAD0u;  // what a C function may change
      });
    }
    ASSERT_TRUE(cpu->run(slot)) << cpu->error;
    EXPECT_EQ(called, !direct);
    const bool masked = direct && v.priority > VIDEO_IRQ_PRIORITY;

    bool nesting = false;
    for (const auto &w : cpu->status_writes)
      if ((w.value >> 10 & 0x3F) == static_cast<std::uint32_t>(v.priority) && (w.value & 0x3) == 0x1) {
        nesting = true;
        EXPECT_EQ(w.sp % 8, 0u) << "a nested handler would start on an unaligned stack";
      }
    if (masked) EXPECT_TRUE(cpu->status_writes.empty()) << "runs masked: Status stays as entered";
    else EXPECT_TRUE(nesting) << "never ran at priority " << v.priority << " with EXL clear";
    for (int r = 1; r < 32; r++) {
      if (r == chiptest::kK0 || r == chiptest::kK1) continue;
      EXPECT_EQ(cpu->gpr[r], r == chiptest::kSp ? kStack : r == kGp ? symbol("_gp") : sentinel(r)) << "register " << r;
    }
    EXPECT_EQ(cpu->hi, sentinel(32));
    EXPECT_EQ(cpu->lo, sentinel(33));
    EXPECT_EQ(cpu->eret_pc, kEntryEpc);
    if (!masked) {
      ASSERT_FALSE(cpu->status_writes.empty());
      EXPECT_EQ(cpu->status_writes.back().value, kEntryStatus);
    }
    const auto epc_slot = image->symbol(std::string("tvw_epc_") + v.name);  // a stub's own EPC slot
    const auto edge_store = [&](std::uint32_t addr) {
      const auto ring = image->symbol("ps2edges"), at = image->symbol("ps2cnedgeat"), w = image->symbol("ps2edgewrite");
      return masked && ring && at && w &&
             ((addr >= ring->value && addr < ring->value + 8 * PS2_EDGE_RING_SIZE) || addr == at->value || addr == w->value);
    };
    for (const auto &a : cpu->ram_stores) {
      if (a.addr >= kStack - 128 && a.addr < kStack) continue;  // its own frame
      if (epc_slot && a.addr == epc_slot->value) continue;
      if (edge_store(a.addr)) continue;
      EXPECT_TRUE(a.addr == line_count || a.addr == vramp || a.addr == drawing_ || a.addr == draw_count)
          << "store to " << std::hex << a.addr;
    }
  }
}

}  // namespace
