// The M4K core: construction, the run loop and WAIT, instruction fetch, data access (RAM
// and flash in the core's own arrays, SFRs through the board's bus), debugger access and the
// interpreter over the decoded form. CP0 and exceptions are in exceptions.cpp.
#include "sim/m4k/m4k_core.h"
#include "sim/m4k/semantics.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include "sim/kernel/state_archive.h"

namespace sim::chip {

// Runs decoded instructions against a cycle count. run_until alternates between service, which
// runs due events and takes a pending interrupt, and execute_block, which runs instructions until
// now_ reaches stop_at_. Code that needs control back early, such as request_stop, a WAIT or an
// SFR access that changed interrupts or events, sets stop_at_ to 0. Before events and SFR accesses
// the held-back LATB stores are flushed and the board's clock is set, so devices see the state of
// that cycle. The constructor decodes all flash, and a word is decoded again when a breakpoint,
// probe or debugger write changes it.
static_assert(std::endian::native == std::endian::little, "RAM is kept in the chip's byte order");

namespace {

constexpr std::uint32_t kResetVector = 0xBFC00000u;
constexpr std::uint32_t kRamSize = 0x8000;
constexpr std::uint32_t kSfrBase = 0x1F800000u, kSfrSize = 0x100000u;
constexpr std::uint32_t kLatb = 0x1F886130u;
constexpr std::uint32_t kNoPc = 1;

using semantics::s32;

bool fits16_signed(std::uint32_t v) { return s32(v) >= -32768 && s32(v) <= 32767; }

// The divide's early-in: cycles by the width of the dividend.
Cycle divide_cycles(const CostModel &c, std::uint32_t magnitude) {
  if (magnitude < 0x100u) return c.div8;
  if (magnitude < 0x10000u) return c.div16;
  if (magnitude < 0x1000000u) return c.div24;
  return c.div32;
}

}  // namespace

// ---- Construction and reset --------------------------------------------------------------

M4kCore::M4kCore(Board &board, const FlashImage &image, const CostModel &costs)
    : board_(board), scheduler_(board.scheduler), intc_(board.intc), costs_(costs), image_(image),
      core_timer_(*this) {
  // One entry for each flash word. The arrays need their full size before decode_word writes into
  // them by index, and must not be resized later, because code_ and code_blocks_ point into them.
  program_code_.resize(FlashImage::kProgramSize / 4);
  boot_code_.resize(FlashImage::kBootSize / 4);
  program_blocks_.resize(program_code_.size());
  boot_blocks_.resize(boot_code_.size());
  for (std::uint32_t a = 0; a < FlashImage::kProgramSize; a += 4) decode_word(FlashImage::kProgramBase + a);
  for (std::uint32_t a = 0; a < FlashImage::kBootSize; a += 4) decode_word(FlashImage::kBootBase + a);
  if (auto end = image_.symbol("_bss_end")) stack_floor_ = *end;
  // The digest ties a snapshot to its flash image; state_fields hands it to expect. Program flash
  // is hashed before boot flash, and another order would give the same image another digest.
  image_digest_ = 0xCBF29CE484222325u;  // FNV-1a
  for (const auto *flash : {&image_.program, &image_.boot})
    for (std::uint8_t b : *flash) image_digest_ = (image_digest_ ^ b) * 0x100000001B3u;
  scheduler_.add(core_timer_);
  now_ = board_.cpu.now();
  reset();
}

// phys must be the aligned address of a word in flash. Setting and clearing breakpoints and probes
// also comes through here: the slot is decided anew as either the instruction or DebugBreak.
void M4kCore::decode_word(std::uint32_t phys) {
  const std::uint8_t *b = image_.at(phys);
  std::uint32_t w;
  std::memcpy(&w, b, 4);
  Decoded d = decode(w);
  // One slot serves both segments, so a mark on either address counts: physical 0x1D000100 is
  // matched as 0x9D000100 and as 0xBD000100.
  const std::uint32_t vaddrs[2] = {phys | 0x80000000u, phys | 0xA0000000u};
  bool marked = false;
  for (auto *list : {&breakpoints_, &probes_})
    for (auto &bp : *list)
      if (bp.first == vaddrs[0] || bp.first == vaddrs[1]) {
        bp.second = d;
        marked = true;
      }
  if (marked) {
    d = Decoded{};
    d.op = Op::DebugBreak;
  }
  if (phys >= FlashImage::kBootBase) boot_code_[(phys - FlashImage::kBootBase) / 4] = d;
  else program_code_[(phys - FlashImage::kProgramBase) / 4] = d;
  decoded_changed(phys);
}

void M4kCore::reset() {
  std::fill(std::begin(r_), std::end(r_), 0u);
  hi_ = lo_ = 0;
  cp0_ = Cp0{};
  pc_ = kResetVector;
  // npc_ is the next address to run. A branch changes only the one after it, which gives the delay
  // slot.
  npc_ = pc_ + 4;
  code_size_ = 0;
  in_wait_ = false;
  last_load_ = 32;
  status_hazard_until_ = 0;
  cp0_hazard_ = Cp0Hazard{};
  nested_seen_ = false;
  seen_version_ = ~std::uint64_t{0};
  ram_wait_ = board_.bus_matrix.ram_wait_state() ? costs_.ram_wait_state : 0;
  schedule_core_timer();
}

// ---- Running -------------------------------------------------------------------------------

M4kCore::Stop M4kCore::run_until(Cycle target) {
  ram_wait_ = board_.bus_matrix.ram_wait_state() ? costs_.ram_wait_state : 0;  // the harness may have written BMXCON
  stop_requested_ = false;
  at_breakpoint_ = false;
  // Each round settles events and interrupts at now_ and then runs code up to the nearest event or
  // the target. Instructions are not split, so now_ can end a few cycles past the target.
  while (now_ < target) {
    service();
    // request_stop clears stop_at_, but it is assigned again below, so a stop asked for by an
    // event must be noticed here.
    if (stop_requested_) break;
    if (in_wait_) {
      idle_in_wait(target);
      continue;
    }
    stop_at_ = std::min(target, scheduler_.next_due());
    // service still judged by the old Status here. If the new one lets an interrupt in, the code
    // runs an instruction at a time, so that it is taken as soon as the hazard ends.
    if (stats_.instructions < status_hazard_until_ && interrupt_wanted(cp0_.status))
      stop_at_ = std::min(stop_at_, now_ + 1);  // one instruction
    execute_block();
    if (at_breakpoint_ || stop_requested_) break;
  }
  if (latch_count_) flush_latch_run();
  board_.cpu.set_now(now_);
  // A run resumed from where it stopped passes a breakpoint there once; one that merely
  // reached its target did not stop there, and a breakpoint at its next PC still holds.
  if (at_breakpoint_ || stop_requested_) resume_pc_ = pc_;
  if (at_breakpoint_) return Stop::Breakpoint;
  return stop_requested_ ? Stop::Requested : Stop::Target;
}

// Runs one instruction, with the due events before and after it. If service takes an interrupt,
// that instruction is the first of the handler. Setting resume_pc_ beforehand lets a step leave a
// breakpoint it stands on. A core in WAIT moves on to the next event instead and runs an
// instruction only when a waking source is already flagged.
M4kCore::Stop M4kCore::step() {
  ram_wait_ = board_.bus_matrix.ram_wait_state() ? costs_.ram_wait_state : 0;
  stop_requested_ = false;
  at_breakpoint_ = false;
  resume_pc_ = pc_;
  service();
  if (in_wait_) idle_in_wait(kNever);
  if (!in_wait_ && !stop_requested_) {
    stop_at_ = now_ + 1;  // exactly one instruction: each takes at least a cycle
    execute_block();
  }
  run_events();
  if (latch_count_) flush_latch_run();
  resume_pc_ = pc_;
  if (at_breakpoint_) return Stop::Breakpoint;
  return stop_requested_ ? Stop::Requested : Stop::Target;
}

// With stop_at_ at 0 the loop test in execute_block fails the next time it is reached.
void M4kCore::request_stop() {
  stop_requested_ = true;
  stop_at_ = 0;
}

// Moves the clock without running code, from event to event so that each gets its own cycle. The
// outer max keeps now_ from going back when an event is overdue.
void M4kCore::skip_to(Cycle at) {
  while (now_ < at) {
    now_ = std::max(now_, std::min(at, scheduler_.next_due()));
    run_events();
  }
}

void M4kCore::run_events() {
  while (scheduler_.next_due() <= now_) {
    if (latch_count_) flush_latch_run();  // the event may look at the port
    const Cycle due = scheduler_.next_due();
    board_.cpu.set_now(due);  // each event at its own cycle
    scheduler_.run_due(due);
  }
  board_.cpu.set_now(now_);
}

// In a CP0 hazard the boundary after the next instruction judges interrupts by the new
// Status: the run stops there only when that takes one. A request changes only at an event or
// an SFR access, and either stops the run where it happens.
bool M4kCore::interrupt_wanted(std::uint32_t st) {
  return (st & (status::kIe | status::kExl | status::kErl)) == status::kIe &&
         intc_.highest_above(static_cast<int>((st & status::kIplMask) >> status::kIplShift));
}

void M4kCore::service() {
  run_events();
  // Until the hazard has run its instructions, a change of Status does not count for interrupts
  // yet.
  const std::uint32_t st = stats_.instructions < status_hazard_until_ ? status_before_ : cp0_.status;
  if ((st & (status::kIe | status::kExl | status::kErl)) != status::kIe) return;
  // pending_ is kept from the last look and stays valid while neither the controller's version nor
  // the Status in force has changed.
  if (intc_.version() != seen_version_ || st != seen_status_) {
    seen_version_ = intc_.version();
    seen_status_ = st;
    pending_ = intc_.highest_above(static_cast<int>((st & status::kIplMask) >> status::kIplShift));
  }
  if (pending_) take_interrupt(pending_);
}

// WAIT: the clock runs to the next event until a source that could wake the core (enabled,
// above the level) is flagged; the core then goes on, through the interrupt when interrupts
// are on, past the WAIT when they are off.
void M4kCore::idle_in_wait(Cycle target) {
  const int ipl = static_cast<int>((cp0_.status & status::kIplMask) >> status::kIplShift);
  if (intc_.highest_above(ipl)) {
    in_wait_ = false;
    return;
  }
  if (board_.system.sleep_on_wait()) fault("WAIT with OSCCON.SLPEN set: Sleep mode is not modelled");
  const Cycle due = scheduler_.next_due();
  // step passes kNever as the target, and with no event either the clock would jump to kNever.
  if (due == kNever) fault("WAIT with no event pending that could ever wake the core");
  const Cycle to = std::min(due, target);
  if (to > now_) {
    stats_.wait_cycles += to - now_;
    now_ = to;
  }
  run_events();
}

void M4kCore::fault(const std::string &what) const { throw ChipFault(report(what)); }

void M4kCore::stack_fault() const {
  fault("the stack pointer " + hex32(r_[29]) + " dropped below the end of .bss (" + hex32(stack_floor_) + ")");
}

// ---- Fetch ---------------------------------------------------------------------------------

const Decoded *M4kCore::fetch_slow() {
  if (pc_ & 3) {
    raise(Exc::AddressLoad, pc_);
    return nullptr;
  }
  const std::uint32_t seg = pc_ >> 29;
  if (seg == 4 || seg == 5) {  // KSEG0, KSEG1
    const std::uint32_t phys = pc_ & 0x1FFFFFFFu;
    const std::uint32_t segbase = pc_ & 0xE0000000u;
    // The unsigned subtraction tests both bounds at once: an address below the base wraps to a
    // large value.
    if (phys - FlashImage::kProgramBase < FlashImage::kProgramSize) {
      // Remembering the region lets the following fetches index code_ directly. The base includes
      // the segment, so a jump from KSEG0 to KSEG1 comes through here again.
      code_base_ = segbase | FlashImage::kProgramBase;
      code_size_ = FlashImage::kProgramSize;
      code_ = program_code_.data();
      code_blocks_ = program_blocks_.data();
      fetch_cost_ = costs_.instruction + costs_.flash_fetch_wait;
      return &code_[(pc_ - code_base_) >> 2];
    }
    if (phys - FlashImage::kBootBase < FlashImage::kBootSize) {
      code_base_ = segbase | FlashImage::kBootBase;
      code_size_ = FlashImage::kBootSize;
      code_ = boot_code_.data();
      code_blocks_ = boot_blocks_.data();
      fetch_cost_ = costs_.instruction + costs_.flash_fetch_wait;
      return &code_[(pc_ - code_base_) >> 2];
    }
    if (phys < kRamSize) {  // code in RAM: decoded at every fetch
      // Size 0 makes the quick test in execute_block fail each time, so code the program has just
      // written is decoded afresh.
      code_size_ = 0;
      std::uint32_t w;
      std::memcpy(&w, &ram_[phys], 4);
      ram_decoded_ = decode(w);
      for (auto &bp : breakpoints_)
        if (bp.first == pc_) {
          bp.second = ram_decoded_;  // what a run resumed from the breakpoint runs
          ram_decoded_ = Decoded{};
          ram_decoded_.op = Op::DebugBreak;
        }
      fetch_cost_ = costs_.instruction + ram_wait_;
      return &ram_decoded_;
    }
  }
  cp0_.bad_vaddr = pc_;
  raise(Exc::BusFetch, pc_);
  return nullptr;
}

// ---- Data access ---------------------------------------------------------------------------

inline bool M4kCore::load(std::uint32_t addr, unsigned size, std::uint32_t &value) {
  // RAM through KSEG0 or KSEG1, aligned, nobody watching: the common case.
  if ((addr & 0xC0000000u) == 0x80000000u && (addr & (0x1FFF8000u | (size - 1))) == 0 && !watch_ram_) {
    // The test above joins range and alignment: for a word the mask is 0x1FFF8003, so 0x80008000
    // and 0x80000102 both go to load_slow. value is cleared because a byte or halfword fills only
    // its low part.
    value = 0;
    std::memcpy(&value, &ram_[addr & 0x7FFF], size);
    now_ += ram_wait_;
    return true;
  }
  return load_slow(addr, size, value);
}

inline bool M4kCore::store(std::uint32_t addr, unsigned size, std::uint32_t value) {
  if ((addr & 0xC0000000u) == 0x80000000u && (addr & (0x1FFF8000u | (size - 1))) == 0 && !watch_ram_) {
    std::memcpy(&ram_[addr & 0x7FFF], &value, size);
    now_ += ram_wait_;
    return true;
  }
  // The video's byte stores to LATB, 720 a text line: held back as a run for the port.
  if (addr == (kLatb | 0xA0000000u) && size == 1 && !observer_) {
    latch_store(static_cast<std::uint8_t>(value));
    return true;
  }
  return store_slow(addr, size, value);
}

bool M4kCore::load_slow(std::uint32_t addr, unsigned size, std::uint32_t &value) {
  // size is a power of two, so size - 1 masks the bits that must be zero. Alignment comes first,
  // so a misaligned address raises AddressLoad even where nothing is mapped.
  if (addr & (size - 1)) {
    raise(Exc::AddressLoad, addr);
    return false;
  }
  const std::uint32_t seg = addr >> 29;
  const std::uint32_t phys = addr & 0x1FFFFFFFu;
  value = 0;
  if (seg == 4 || seg == 5) {
    if (phys < kRamSize) {
      std::memcpy(&value, &ram_[phys], size);
      now_ += ram_wait_;
      if (observer_) observer_->on_ram(addr, value, size, false);
      return true;
    }
    if (const std::uint8_t *f = image_.at(phys)) {
      std::memcpy(&value, f, size);
      now_ += costs_.flash_load;
      return true;
    }
    // SFRs answer in KSEG1 alone; through KSEG0 the access ends in the bus error below.
    if (phys - kSfrBase < kSfrSize && seg == 5) {
      value = sfr_read(phys, size);
      if (observer_) observer_->on_sfr(addr, value, size, false);
      return true;
    }
  }
  cp0_.bad_vaddr = addr;
  raise(Exc::BusData, addr);
  return false;
}

bool M4kCore::store_slow(std::uint32_t addr, unsigned size, std::uint32_t value) {
  if (addr & (size - 1)) {
    raise(Exc::AddressStore, addr);
    return false;
  }
  const std::uint32_t seg = addr >> 29;
  const std::uint32_t phys = addr & 0x1FFFFFFFu;
  if (seg == 4 || seg == 5) {
    if (phys < kRamSize) {
      std::memcpy(&ram_[phys], &value, size);
      now_ += ram_wait_;
      if (observer_) observer_->on_ram(addr, value, size, true);
      return true;
    }
    if (phys - kSfrBase < kSfrSize && seg == 5) {
      sfr_write(phys, size, value);
      if (observer_) observer_->on_sfr(addr, value, size, true);
      return true;
    }
    if (image_.at(phys)) fault("store of " + hex32(value) + " to flash at " + hex32(addr) + ", which is read-only");
  }
  cp0_.bad_vaddr = addr;
  raise(Exc::BusData, addr);
  return false;
}

// SFRs: the bus takes whole registers; a narrower load takes its lanes of the word.
std::uint32_t M4kCore::sfr_read(std::uint32_t phys, unsigned size) {
  // First the held-back stores, then the clock, then the read: the register must show the state of
  // this cycle.
  if (latch_count_) flush_latch_run();
  board_.cpu.set_now(now_);
  std::uint32_t word;
  try {
    word = board_.bus.read((phys & ~3u) | 0xA0000000u);  // named by its KSEG1 address in a fault
  } catch (const SimError &e) {
    fault(e.what());
  }
  now_ += costs_.sfr_load;
  after_sfr_access();
  const unsigned shift = 8 * (phys & 3);
  // A byte at offset 2 is shifted by 16 and masked with 0xFF. A full word is returned as it is,
  // because shifting a 32-bit 1 by 32 is undefined.
  return size == 4 ? word : (word >> shift) & ((1u << (8 * size)) - 1);
}

// A narrower store writes its lanes: to a SET/CLR/INV address the other lanes are zeros (no
// change); to a register, the other lanes keep their value (read first). The generator's
// byte store to the low byte of LATB takes the port's own path.
void M4kCore::sfr_write(std::uint32_t phys, unsigned size, std::uint32_t value) {
  if (latch_count_) flush_latch_run();
  board_.cpu.set_now(now_);
  try {
    if (size == 1 && phys == kLatb) {
      board_.port_b.write_latch_low_byte(static_cast<std::uint8_t>(value));
    } else if (size == 4) {
      board_.bus.write(phys | 0xA0000000u, value);
    } else {
      const unsigned shift = 8 * (phys & 3);
      const std::uint32_t mask = ((1u << (8 * size)) - 1) << shift;
      const std::uint32_t reg = (phys & ~3u) | 0xA0000000u;
      // Bits 2 and 3 of the address are zero for the register itself and not for its companions at
      // offsets 4, 8 and 12.
      const bool companion = (reg & 0xC) != 0;
      const std::uint32_t rest = companion ? 0 : board_.bus.read(reg) & ~mask;
      // Storing byte 0x5A at offset 1 gives shift 8 and mask 0xFF00, so 0x5A00 replaces that lane
      // and the others come from rest.
      board_.bus.write(reg, rest | ((value << shift) & mask));
    }
  } catch (const SimError &e) {
    fault(e.what());
  }
  now_ += costs_.sfr_store;
  ram_wait_ = board_.bus_matrix.ram_wait_state() ? costs_.ram_wait_state : 0;
  after_sfr_access();
}

void M4kCore::after_sfr_access() {
  // stop_at_ was chosen before the access. If the access changed an interrupt or brought an event
  // nearer, the loop must end so that service acts before the next instruction.
  if (intc_.version() != seen_version_ || scheduler_.next_due() < stop_at_) stop_at_ = 0;
}

// ---- Debugger access -----------------------------------------------------------------------

void M4kCore::set_pc(std::uint32_t pc) {
  pc_ = pc;
  // npc_ has to move along, or the core would run one instruction at pc and go on at the old
  // place.
  npc_ = pc + 4;
  in_wait_ = false;
}

void M4kCore::set_gpr(unsigned n, std::uint32_t v) {
  if (n & 31) r_[n & 31] = v;
}

// Reads RAM and flash without cost in cycles or exceptions; SFRs and unmapped addresses give
// false. Bytes before a failing one have then already been copied.
bool M4kCore::read_memory(std::uint32_t vaddr, void *out, std::size_t n) const {
  if (n == 4 && !(vaddr & 3)) {  // a word (a vector's first, the word before an exception's PC): one look-up
    const std::uint32_t seg = vaddr >> 29, phys = vaddr & 0x1FFFFFFFu;
    const std::uint8_t *word = seg != 4 && seg != 5 ? nullptr : phys < kRamSize ? &ram_[phys] : image_.at(phys);
    if (word) std::memcpy(out, word, 4);
    return word != nullptr;
  }
  auto *o = static_cast<std::uint8_t *>(out);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t a = vaddr + static_cast<std::uint32_t>(i);
    const std::uint32_t seg = a >> 29, phys = a & 0x1FFFFFFFu;
    if (seg != 4 && seg != 5) return false;
    if (phys < kRamSize) o[i] = ram_[phys];
    else if (const std::uint8_t *f = image_.at(phys)) o[i] = *f;
    else return false;
  }
  return true;
}

bool M4kCore::write_memory(std::uint32_t vaddr, const void *in, std::size_t n) {
  const auto *p = static_cast<const std::uint8_t *>(in);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t a = vaddr + static_cast<std::uint32_t>(i);
    const std::uint32_t seg = a >> 29, phys = a & 0x1FFFFFFFu;
    if (seg != 4 && seg != 5) return false;
    if (phys < kRamSize) {
      ram_[phys] = p[i];
    } else if (std::uint8_t *f = image_.at(phys)) {
      *f = p[i];
      // The slot must follow the new bytes. decode_word also refreshes the copy held by a
      // breakpoint or probe there, so the mark survives.
      decode_word(phys & ~3u);
    } else {
      return false;
    }
  }
  return true;
}

void M4kCore::set_breakpoint(std::uint32_t pc) {
  for (const auto &bp : breakpoints_)
    if (bp.first == pc) return;
  // The entry goes in first, because decode_word searches the list, fills in the instruction and
  // marks the slot. A breakpoint in RAM has no slot; fetch_slow checks the list at each fetch.
  breakpoints_.push_back({pc, Decoded{}});
  const std::uint32_t phys = pc & 0x1FFFFFFCu;
  if (image_.at(phys)) decode_word(phys);
}

void M4kCore::clear_breakpoint(std::uint32_t pc) {
  // Once the entry is gone, decoding the word again restores the instruction, unless a probe still
  // marks it.
  std::erase_if(breakpoints_, [pc](const auto &bp) { return bp.first == pc; });
  const std::uint32_t phys = pc & 0x1FFFFFFCu;
  if (image_.at(phys)) decode_word(phys);
}

// Probes are counted: each set_probe is undone by one clear_probe, so that several watchers
// may probe one address.
void M4kCore::set_probe(std::uint32_t pc) {
  probes_.push_back({pc, Decoded{}});
  const std::uint32_t phys = pc & 0x1FFFFFFCu;
  if (image_.at(phys)) decode_word(phys);
}

void M4kCore::clear_probe(std::uint32_t pc) {
  const auto it = std::find_if(probes_.begin(), probes_.end(), [pc](const auto &p) { return p.first == pc; });
  if (it == probes_.end()) return;
  probes_.erase(it);
  const std::uint32_t phys = pc & 0x1FFFFFFCu;
  if (image_.at(phys)) decode_word(phys);
}

std::vector<std::uint32_t> M4kCore::recent_pcs() const {
  std::vector<std::uint32_t> out;  // newest first, then turned round
  const std::uint64_t n = std::min<std::uint64_t>(stats_.instructions, 16);
  for (std::uint32_t i = 1; i <= recent_.size() && out.size() < n; ++i) {
    // An entry packs a run of consecutive instructions, its first address in the low half and its
    // length in the high half. A run of 3 from 0x9D000100 adds 0x9D000108, 0x9D000104 and
    // 0x9D000100.
    const std::uint64_t run = recent_[(recent_next_ - i) & 15];
    const auto first = static_cast<std::uint32_t>(run);
    for (auto k = static_cast<std::uint32_t>(run >> 32); k > 0 && out.size() < n; --k) out.push_back(first + 4 * (k - 1));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// ---- The interpreter -----------------------------------------------------------------------

// An MDU instruction waits in the pipeline for the unit; the wait is interruptible: when an
// event or the run's target comes first, the core stops there without running it, so that an
// interrupt can be taken and the instruction runs again after ERET.
bool M4kCore::mdu_wait() {
  if (mdu_ready_ <= now_) return true;
  ++stats_.mdu_stalls;
  if (mdu_ready_ > stop_at_) {
    // A load-use stall may already have carried now_ past stop_at_; max keeps the clock from going
    // back.
    now_ = std::max(now_, stop_at_);
    return false;
  }
  now_ = mdu_ready_;
  return true;
}

// A case that ends in break reaches the common tail, which counts the instruction and moves on.
// One that ends in continue has raised an exception, must run again later, or has done its own
// accounting.
void M4kCore::execute_block() {
  std::uint32_t *const r = r_;
  while (now_ < stop_at_) {
    // A block runs two steps at least: with one cycle left (a CP0 hazard's one instruction),
    // this instruction alone.
    if (stop_at_ - now_ > 1 && block_may_start() && run_block()) continue;
    const Decoded *d;
    const std::uint32_t off = pc_ - code_base_;
    if (off < code_size_ && !(pc_ & 3)) [[likely]] {
      d = &code_[off >> 2];
    } else {
      d = fetch_slow();
      if (!d) continue;
    }
  dispatch:
    // last_load_ is 32 when nothing is pending, which equals no use field. lw t0 followed at once
    // by an addu reading t0 costs load_use cycles; with another instruction between them the reset
    // below has removed the mark.
    if (last_load_ == d->use1 || last_load_ == d->use2) [[unlikely]] {
      now_ += costs_.load_use;
      ++stats_.load_use_stalls;
    }
    last_load_ = 32;
    // next is the address after npc_. A taken branch replaces it, so the delay slot at npc_ still
    // runs first.
    std::uint32_t next = npc_ + 4;
    Cycle cost = fetch_cost_;
    const std::uint32_t pc = pc_, s = r[d->rs], t = r[d->rt];
    std::uint32_t v;
    switch (d->op) {
      // --- ALU
#define M4K_CASE(op, value) \
  case Op::op: r[d->rd] = value; break;
      M4K_ALU_OPS(M4K_CASE)
#undef M4K_CASE
      case Op::Add:
        if (__builtin_add_overflow(s32(s), s32(t), reinterpret_cast<std::int32_t *>(&v))) {
          raise(Exc::Overflow);
          continue;
        }
        r[d->rd] = v;
        break;
      case Op::Sub:
        if (__builtin_sub_overflow(s32(s), s32(t), reinterpret_cast<std::int32_t *>(&v))) {
          raise(Exc::Overflow);
          continue;
        }
        r[d->rd] = v;
        break;
      case Op::AdjustSp:
        r[29] = s + d->imm;
        if (r[29] < stack_floor_) stack_fault();
        break;
      case Op::Addi:
        if (__builtin_add_overflow(s32(s), s32(d->imm), reinterpret_cast<std::int32_t *>(&v))) {
          raise(Exc::Overflow);
          continue;
        }
        r[d->rd] = v;
        break;

      // --- multiply/divide unit
      case Op::Mfhi:
        if (!mdu_wait()) continue;
        r[d->rd] = hi_;
        break;
      case Op::Mflo:
        if (!mdu_wait()) continue;
        r[d->rd] = lo_;
        break;
      case Op::Mthi:
        if (!mdu_wait()) continue;
        hi_ = s;
        break;
      case Op::Mtlo:
        if (!mdu_wait()) continue;
        lo_ = s;
        break;
      case Op::Mult:
      case Op::Multu:
      case Op::Madd:
      case Op::Maddu:
      case Op::Msub:
      case Op::Msubu: {
        if (!mdu_wait()) continue;
        const bool is_signed = d->op == Op::Mult || d->op == Op::Madd || d->op == Op::Msub;
        // Both factors are widened first, so the product is complete: -2 times 3 gives hi_
        // 0xFFFFFFFF and lo_ 0xFFFFFFFA. The unsigned sum lets madd and msub wrap.
        const std::uint64_t p = is_signed
                                    ? static_cast<std::uint64_t>(static_cast<std::int64_t>(s32(s)) * s32(t))
                                    : static_cast<std::uint64_t>(s) * t;
        std::uint64_t acc = static_cast<std::uint64_t>(hi_) << 32 | lo_;
        if (d->op == Op::Mult || d->op == Op::Multu) acc = p;
        else if (d->op == Op::Madd || d->op == Op::Maddu) acc += p;
        else acc -= p;
        hi_ = static_cast<std::uint32_t>(acc >> 32);
        lo_ = static_cast<std::uint32_t>(acc);
        // Only the second operand decides the time: 100000 * 7 takes mult16, 7 * 100000 takes
        // mult32. hi_ and lo_ are set at once; it is mdu_wait that holds back a reader until
        // mdu_ready_.
        const bool narrow = is_signed ? fits16_signed(t) : t < 0x10000u;
        mdu_ready_ = now_ + (narrow ? costs_.mult16 : costs_.mult32);
        break;
      }
      case Op::Mul: {
        if (!mdu_wait()) continue;
        r[d->rd] = static_cast<std::uint32_t>(s32(s) * static_cast<std::int64_t>(s32(t)));
        // The core itself is held here, so the cycles go into cost and not into mdu_ready_.
        if (!fits16_signed(t)) cost += costs_.mul32_hold;
        last_load_ = d->rd ? d->rd : 32;  // the next instruction waits for it as after a load
        break;
      }
      case Op::Div:
      case Op::Divu: {
        if (!mdu_wait()) continue;
        // MIPS raises no exception for a zero divisor. hi_ and lo_ keep their values, and the time
        // is charged all the same.
        if (t != 0) {
          if (d->op == Op::Div) {
            // The quotient of 0x80000000 and -1 does not fit in 32 bits, and dividing them in C++
            // is undefined, so the wrapped result is written directly.
            if (!(s == 0x80000000u && t == 0xFFFFFFFFu)) {
              lo_ = static_cast<std::uint32_t>(s32(s) / s32(t));
              hi_ = static_cast<std::uint32_t>(s32(s) % s32(t));
            } else {
              lo_ = s;
              hi_ = 0;
            }
          } else {
            lo_ = s / t;
            hi_ = s % t;
          }
        }
        // For a negative dividend ~s is its magnitude less one: -256 gives 255 and costs div8,
        // while 256 costs div16.
        const std::uint32_t magnitude = d->op == Op::Div && s32(s) < 0 ? ~s : s;
        mdu_ready_ = now_ + divide_cycles(costs_, magnitude);
        break;
      }

      // --- branches and jumps: `next` becomes the target after the delay slot
#define M4K_CASE(op, link, target) \
  case Op::op:                     \
    r[link] = pc + 8;             \
    next = target;                 \
    break;
      // The return address pc + 8 lies past the delay slot. A link of 0 writes r[0], which the
      // tail clears.
      M4K_JUMP_OPS(M4K_CASE)
#undef M4K_CASE
#define M4K_CASE(op, link, taken)        \
  case Op::op:                           \
    r[link] = pc + 8;                   \
    if (taken) next = pc + 4 + d->imm;   \
    break;
      M4K_BRANCH_OPS(M4K_CASE)
#undef M4K_CASE
      case Op::Beql:
      case Op::Bnel:
      case Op::Blezl:
      case Op::Bgtzl:
      case Op::Bltzl:
      case Op::Bgezl:
      case Op::Bltzall:
      case Op::Bgezall: {
        bool taken = false;
        switch (d->op) {
          case Op::Beql: taken = s == t; break;
          case Op::Bnel: taken = s != t; break;
          case Op::Blezl: taken = s32(s) <= 0; break;
          case Op::Bgtzl: taken = s32(s) > 0; break;
          case Op::Bltzl: taken = s32(s) < 0; break;
          case Op::Bgezl: taken = s32(s) >= 0; break;
          case Op::Bltzall: r[31] = pc_ + 8; taken = s32(s) < 0; break;
          default: r[31] = pc_ + 8; taken = s32(s) >= 0; break;
        }
        if (taken) {
          next = pc_ + 4 + d->imm;
          break;
        }
        // Not taken: the delay slot is annulled, its issue cycle lost.
        r[0] = 0;
        note_recent(pc_, 1);
        ++stats_.instructions;
        // Goes past the delay slot: for a branch at 0x9D000100 npc_ is 0x9D000104, so execution
        // continues at 0x9D000108.
        pc_ = npc_ + 4;
        npc_ = pc_ + 4;
        now_ += cost + costs_.instruction;
        continue;
      }

      // --- loads and stores
#define M4K_CASE(op, size, value)         \
  case Op::op:                            \
    if (!load(s + d->imm, size, v)) continue; \
    r[d->rd] = value;                     \
    last_load_ = d->loads;                \
    break;
      M4K_LOAD_OPS(M4K_CASE)
#undef M4K_CASE
      case Op::Ll:
        if (!load(s + d->imm, 4, v)) continue;
        r[d->rd] = v;
        ll_bit_ = true;
        last_load_ = d->loads;
        break;
      case Op::Lwl:
      case Op::Lwr: {
        const std::uint32_t a = s + d->imm;
        if (!load(a & ~3u, 4, v)) continue;
        const unsigned k = a & 3;  // little-endian byte lanes
        if (d->op == Op::Lwl) {
          // For k = 1 sh is 16: the word's low two bytes go to the top of the register, and its
          // lower half is kept.
          const unsigned sh = 8 * (3 - k);
          r[d->rd] = (t & (sh ? (1u << sh) - 1 : 0u)) | (v << sh);
        } else {
          const unsigned sh = 8 * k;
          const std::uint32_t keep = sh ? ~(0xFFFFFFFFu >> sh) : 0u;
          r[d->rd] = (t & keep) | (v >> sh);
        }
        last_load_ = d->loads;
        break;
      }
#define M4K_CASE(op, size, value)                    \
  case Op::op:                                       \
    if (!store(s + d->imm, size, value)) continue;   \
    break;
      M4K_STORE_OPS(M4K_CASE)
#undef M4K_CASE
      case Op::Sc:
        // Without the link bit nothing is stored and the flag written is 0.
        if (ll_bit_) {
          if (!store(s + d->imm, 4, t)) continue;
        }
        r[d->rd] = ll_bit_;
        break;
      case Op::Swl:
      case Op::Swr: {
        const std::uint32_t a = s + d->imm;
        // The partial store reads the aligned word, replaces some bytes and writes it back. For
        // swl with k = 1, the upper half of t goes into the word's low two bytes.
        if (!load(a & ~3u, 4, v)) continue;
        const unsigned k = a & 3;
        std::uint32_t w;
        if (d->op == Op::Swl) {
          const unsigned sh = 8 * (3 - k);
          const std::uint32_t low = 0xFFFFFFFFu >> sh;
          w = (v & ~low) | (t >> sh);
        } else {
          const unsigned sh = 8 * k;
          const std::uint32_t high = 0xFFFFFFFFu << sh;
          w = (v & ~high) | (t << sh);
        }
        if (!store(a & ~3u, 4, w)) continue;
        break;
      }

      // --- traps
      case Op::Teq: if (s == t) { raise(Exc::Trap); continue; } break;
      case Op::Tne: if (s != t) { raise(Exc::Trap); continue; } break;
      case Op::Tge: if (s32(s) >= s32(t)) { raise(Exc::Trap); continue; } break;
      case Op::Tgeu: if (s >= t) { raise(Exc::Trap); continue; } break;
      case Op::Tlt: if (s32(s) < s32(t)) { raise(Exc::Trap); continue; } break;
      case Op::Tltu: if (s < t) { raise(Exc::Trap); continue; } break;
      case Op::Teqi: if (s == d->imm) { raise(Exc::Trap); continue; } break;
      case Op::Tnei: if (s != d->imm) { raise(Exc::Trap); continue; } break;
      case Op::Tgei: if (s32(s) >= s32(d->imm)) { raise(Exc::Trap); continue; } break;
      // The immediate is sign-extended and then compared unsigned, so 0xFFFF stands for
      // 0xFFFFFFFF.
      case Op::Tgeiu: if (s >= d->imm) { raise(Exc::Trap); continue; } break;
      case Op::Tlti: if (s32(s) < s32(d->imm)) { raise(Exc::Trap); continue; } break;
      case Op::Tltiu: if (s < d->imm) { raise(Exc::Trap); continue; } break;
      case Op::Syscall: raise(Exc::Syscall); continue;
      case Op::Break: raise(Exc::Break); continue;
      case Op::Reserved: raise(Exc::Reserved); continue;
      case Op::Sdbbp: fault("SDBBP: debug mode is not modelled");
      case Op::Deret: fault("DERET: debug mode is not modelled");

      // --- CP0 and system
      case Op::Mfc0: r[d->rd] = mfc0(d->imm, d->aux); break;
      case Op::Mtc0: mtc0(d->imm, d->aux, t); break;
      case Op::Di:
        r[d->rd] = cp0_.status;
        // Called before the bit changes, so that the hazard remembers the old Status.
        status_hazard(cp0_.status);
        cp0_.status &= ~status::kIe;
        break;
      case Op::Ei:
        r[d->rd] = cp0_.status;
        status_hazard(cp0_.status);
        cp0_.status |= status::kIe;
        break;
      case Op::Ehb:
        cost += costs_.ehb;
        cp0_hazard_.until = 0;
        break;
      case Op::Eret:
        r[0] = 0;
        note_recent(pc_, 1);
        ++stats_.instructions;
        now_ += cost + costs_.eret;
        eret();
        continue;
      case Op::Wait:
        in_wait_ = true;
        stop_at_ = 0;
        break;
      case Op::Rdpgpr:
      case Op::Wrpgpr: r[d->rd] = t; break;  // one register set: a move
      case Op::Nop: break;
      case Op::DebugBreak: {
        const Decoded *replaced = nullptr;
        for (const auto &bp : breakpoints_)
          if (bp.first == pc_) replaced = &bp.second;
        if (replaced) {
          // Nothing has run yet when the core stops here, so pc_ still names the marked
          // instruction. Coming back with resume_pc_ equal to it passes once.
          if (pc_ != resume_pc_) {
            at_breakpoint_ = true;
            stop_at_ = 0;
            continue;
          }
          resume_pc_ = kNoPc;  // resuming from this breakpoint: run what it replaced
        }
        for (const auto &p : probes_)
          if (p.first == pc_) replaced = &p.second;
        if (!replaced) {  // a breakpoint in code that moved: stop there
          at_breakpoint_ = true;
          stop_at_ = 0;
          continue;
        }
        probed_ = *replaced;  // the observer may set or clear probes
        d = &probed_;
        if (observer_)
          for (const auto &p : probes_)
            if (p.first == pc_) {
              observer_->on_probe(pc_);
              // The loop ends at once because on_probe may have changed probes_; an address probed
              // twice is also reported only once.
              break;
            }
        goto dispatch;
      }
      case Op::kCount: break;
    }
    r[0] = 0;
    note_recent(pc_, 1);
    ++stats_.instructions;
    pc_ = npc_;
    npc_ = next;
    now_ += cost;
  }
}

// ---- Snapshots -----------------------------------------------------------------------------

template <typename Self, typename Archive>
void M4kCore::state_fields(Self &self, Archive &a) {
  // One function serves saving and loading, so the fields have the same order in both; the order
  // of these calls is the format.
  a.part("m4k core");
  a.expect("as the digest of its chip image", self.image_digest_);
  a.io(self.r_, self.hi_, self.lo_, self.pc_, self.npc_, self.cp0_, self.ll_bit_, self.frozen_count_);
  a.io(self.status_hazard_until_, self.status_before_, self.cp0_hazard_.key, self.cp0_hazard_.before,
       self.cp0_hazard_.until, self.nested_state_, self.nested_seen_);
  a.io(self.now_, self.mdu_ready_, self.last_load_, self.ram_wait_, self.in_wait_);
  a.io(self.latch_count_, self.latch_base_, self.latch_pins_);
  // On loading, the count comes from the snapshot and sets how many bytes are read next, so it is
  // checked first.
  if (self.latch_count_ > self.latch_run_.size()) throw SimError("snapshot: the core's LATB run is too long");
  a.bytes(self.latch_run_.data(), self.latch_count_ * sizeof self.latch_run_[0]);
  a.io(self.recent_, self.recent_next_);
  a.io(self.stats_.instructions, self.stats_.interrupts, self.stats_.exceptions, self.stats_.load_use_stalls,
       self.stats_.mdu_stalls, self.stats_.wait_cycles);
  a.io(self.ram_);
}

void M4kCore::save_state(StateWriter &out) const { state_fields(*this, out); }

void M4kCore::load_state(StateReader &in) {
  state_fields(*this, in);
  code_size_ = 0;  // the next fetch finds its code region and its cost again
  // The members set here are not part of the snapshot. They get values that make the next service,
  // fetch and run start afresh.
  seen_version_ = ~std::uint64_t{0};
  seen_status_ = ~0u;
  pending_ = {};
  stop_at_ = 0;
  stop_requested_ = at_breakpoint_ = false;
  resume_pc_ = kNoPc;
  board_.cpu.set_now(now_);
}

}  // namespace sim::chip
