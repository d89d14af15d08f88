#include "tests/chip/chip_cpu.h"

#include "platform/chip/chip_config.h"
#include "platform/video_config.h"

namespace chiptest {

namespace {

// The ELF is loaded on first use and shared by each ChipCpu of the process.
const sim::chip::FlashImage &image() {
  static const sim::chip::FlashImage loaded = sim::chip::load_image_file(TVW_BINARY_DIR "/chip/tvwriter.elf");
  return loaded;
}

sim::BoardConfig quiet_board() {
  sim::BoardConfig config;
  config.keyboard_attached = false;
  return config;
}

}  // namespace

ChipCpu::ChipCpu()
    : board_(std::make_unique<sim::Board>(quiet_board())),
      core_(std::make_unique<sim::chip::M4kCore>(*board_, image())) {
  board_->bus.write(sfr_address(PR2), VIDEO_LINE_CYCLES - 1);
  board_->bus.write(sfr_address(T2CON), 0x8000);  // on, 1:1: the count is the cycle
  board_->bus.write(sfr_address(BMXCONCLR), BMXCON_BMXWSDRM);  // RAM without wait states, as the firmware sets it
  core_->add_observer(this);
  core_->watch_ram(true);
  // The fields start from the core's own state, so a test sets just those it cares about.
  pull();
}

void ChipCpu::poke(std::uint32_t vaddr, std::uint32_t value, unsigned size) { core_->write_memory(vaddr, &value, size); }

std::uint32_t ChipCpu::peek(std::uint32_t vaddr, unsigned size) const {
  std::uint32_t v = 0;
  core_->read_memory(vaddr, &v, size);
  return v;
}

void ChipCpu::stand_in(std::uint32_t addr, std::function<void(ChipCpu &)> fn) {
  stand_ins_[addr] = std::move(fn);
  core_->set_breakpoint(addr);
}

void ChipCpu::push() {
  core_->remove_observer(this);  // the test's own writes are not the code's
  // Register 0 is skipped because it is hardwired to zero.
  for (unsigned r = 1; r < 32; ++r) core_->set_gpr(r, gpr[r]);
  core_->set_hi(hi);
  core_->set_lo(lo);
  core_->set_cp0(12, 0, status);
  core_->set_cp0(14, 0, epc);
  core_->set_cp0(13, 0, cause);
  core_->set_cp0(12, 1, intctl);
  core_->set_cp0(15, 1, ebase);
  // Time can't go back: a `cycle` below the core's count is ignored.
  if (cycle > core_->now()) core_->skip_to(cycle);
  core_->add_observer(this);
}

void ChipCpu::pull() {
  for (unsigned r = 0; r < 32; ++r) gpr[r] = core_->gpr(r);
  hi = core_->hi();
  lo = core_->lo();
  status = core_->cp0(12, 0);
  epc = core_->cp0(14, 0);
  cause = core_->cp0(13, 0);
  intctl = core_->cp0(12, 1);
  ebase = core_->cp0(15, 1);
  cycle = core_->now();
}

bool ChipCpu::run(std::uint32_t pc, std::uint64_t max_cycles) {
  done_ = false;
  push();
  sfr_stores.clear();
  ram_stores.clear();
  ram_loads.clear();
  status_writes.clear();
  cp0_writes.clear();
  core_->set_pc(pc);
  const std::uint64_t stalls = core_->stats().load_use_stalls;
  const sim::Cycle end = core_->now() + max_cycles;
  try {
    while (!done_) {
      const auto stop = core_->run_until(end);
      if (stop == sim::chip::M4kCore::Stop::Requested) break;  // the ERET
      if (stop == sim::chip::M4kCore::Stop::Target) {
        error = "no ERET within " + std::to_string(max_cycles) + " cycles";
        return false;
      }
      const auto stand_in = stand_ins_.find(core_->pc());
      pull();
      stand_in->second(*this);
      if (done_) break;
      push();
      core_->set_pc(gpr[kRa]);
    }
  } catch (const sim::chip::ChipFault &e) {
    error = e.what();
    return false;
  }
  // The core's counter runs on across runs; the difference is this run's share.
  load_use_stalls = core_->stats().load_use_stalls - stalls;
  pull();
  return true;
}

void ChipCpu::on_sfr(std::uint32_t vaddr, std::uint32_t value, unsigned size, bool write) {
  if (write) sfr_stores.push_back({vaddr, value, size, core_->now()});
}

// Cached and uncached aliases are recorded under one address: 0xA0000010 becomes 0x80000010.
void ChipCpu::on_ram(std::uint32_t vaddr, std::uint32_t value, unsigned size, bool write) {
  (write ? ram_stores : ram_loads).push_back({(vaddr & 0x1FFFFFFFu) | 0x80000000u, value, size, core_->now()});
}

void ChipCpu::on_cp0_write(unsigned reg, unsigned sel, std::uint32_t value) {
  cp0_writes.push_back({reg, sel, value, core_->cp0(12, 0)});
  if (reg == 12 && sel == 0) status_writes.push_back({core_->now(), value, core_->gpr(kSp)});
}

void ChipCpu::on_eret(std::uint32_t, std::uint32_t return_pc) {
  eret_pc = return_pc;
  core_->request_stop();
}

}  // namespace chiptest
