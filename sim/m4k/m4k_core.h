// An instruction-level model of the PIC32MX250F128B's MIPS32 M4K core, running a chip image
// on the simulated board in place of the native firmware.
//
// Modelled: the MIPS32 release 2 integer instruction set of the M4K (no MIPS16e: JALX and the
// FPU and COP2 encodings raise the reserved-instruction exception), branch delay slots and
// branch-likely nullification, HI/LO and the multiply/divide unit's latencies, CP0 (Status,
// Cause, EPC, ErrorEPC, BadVAddr, EBase, IntCtl, SRSCtl and SRSMap without shadow sets,
// Count/Compare with the core timer's request, Config0..3, PRId, HWREna), reset at
// 0xBFC00000 with BEV and ERL, general exceptions (address error, bus error, reserved
// instruction, break, syscall, trap, overflow), interrupts in the external interrupt
// controller mode (the board's controller gives vector and level; multi-vector offsets from
// EBase and IntCtl.VS, or single-vector mode), WAIT in Idle mode, the fixed KSEG0/KSEG1
// mapping over 32 KB RAM, program and boot flash (read-only) and the SFRs on the board's bus,
// the CP0 hazards (EI, DI and an MTC0 of Status.IE reach interruptibility one instruction
// later; an MTC0 reaches MFC0 and ERET two instructions later, or after EHB).
// The cycle costs are those of CostModel.
// Not modelled: user mode, debug mode (EJTAG, DERET, SDBBP stop with a fault), Sleep, the
// prefetch of a real flash interface, LL/SC atomicity against other masters (none exist).
//
// Faults stop the run with a ChipFault whose text is the fault report (the PC, the word and
// its disassembly, the registers, the last 16 PCs): an exception whose vector holds no
// handler (a branch to itself, or an empty vector slot), an exception loop that makes no
// progress (taken with EXL set at the same PC with every register as the time before), a
// store to flash, an SFR access the board does not model, the stack pointer dropping into
// .bss (when the ELF names _bss_end). Not modelled among the hazards: a Compare write
// clearing the timer's request four instructions late (it clears Cause.TI at once).
//
// The core owns the board's clock while it runs: before every SFR access and event it sets
// the clock that peripherals read (Cpu::set_now). It checks the scheduler only at its next
// deadline, and after an SFR access only when the access changed the interrupt controller
// or the next deadline. Straight runs of plain instructions run as blocks (block_runner.cpp),
// to the cycle as one at a time.
#pragma once
#include <array>
#include <memory>
#include <vector>

#include "sim/board/board.h"
#include "sim/m4k/cost_model.h"
#include "sim/m4k/cp0.h"
#include "sim/m4k/flash_image.h"
#include "sim/m4k/instruction.h"

namespace sim::chip {

class ChipFault : public SimError {
 public:
  using SimError::SimError;
};

// An exception or interrupt as the core enters it.
struct ExceptionEntry {
  Exc code;
  std::uint32_t epc;        // where it returns to
  std::uint32_t handler;    // the first instruction of its vector
  int vector = -1, irq = -1, priority = 0;  // interrupts only
  Cycle at;                 // cycle of the handler's first instruction
};

// What a debugger, a test or a report watches. Every call comes from inside the run, between
// or within instructions; the observer may call request_stop().
class CoreObserver {
 public:
  virtual ~CoreObserver() = default;
  virtual void on_exception(const ExceptionEntry &) {}
  virtual void on_eret(std::uint32_t /*eret_pc*/, std::uint32_t /*return_pc*/) {}
  virtual void on_sfr(std::uint32_t /*vaddr*/, std::uint32_t /*value*/, unsigned /*size*/, bool /*write*/) {}
  // Only while watch_ram(true): every data access of RAM.
  virtual void on_ram(std::uint32_t /*vaddr*/, std::uint32_t /*value*/, unsigned /*size*/, bool /*write*/) {}
  virtual void on_cp0_write(unsigned /*reg*/, unsigned /*sel*/, std::uint32_t /*value*/) {}
  // At a probe (set_probe), before its instruction runs; the run goes on.
  virtual void on_probe(std::uint32_t /*pc*/) {}
};

// Several observers at once (a report, a trace, a debugger): each call goes to every one, in
// the order they were added.
class ObserverList : public CoreObserver {
 public:
  void add(CoreObserver *o) { list_.push_back(o); }
  void remove(CoreObserver *o) { std::erase(list_, o); }
  bool empty() const { return list_.empty(); }
  CoreObserver *only() const { return list_.size() == 1 ? list_.front() : nullptr; }

  void on_exception(const ExceptionEntry &e) override {
    for (auto *o : list_) o->on_exception(e);
  }
  void on_eret(std::uint32_t eret_pc, std::uint32_t return_pc) override {
    for (auto *o : list_) o->on_eret(eret_pc, return_pc);
  }
  void on_sfr(std::uint32_t vaddr, std::uint32_t value, unsigned size, bool write) override {
    for (auto *o : list_) o->on_sfr(vaddr, value, size, write);
  }
  void on_ram(std::uint32_t vaddr, std::uint32_t value, unsigned size, bool write) override {
    for (auto *o : list_) o->on_ram(vaddr, value, size, write);
  }
  void on_cp0_write(unsigned reg, unsigned sel, std::uint32_t value) override {
    for (auto *o : list_) o->on_cp0_write(reg, sel, value);
  }
  void on_probe(std::uint32_t pc) override {
    for (auto *o : list_) o->on_probe(pc);
  }

 private:
  std::vector<CoreObserver *> list_;
};

class M4kCore {
 public:
  enum class Stop { Target, Breakpoint, Requested };
  struct Stats {
    std::uint64_t instructions = 0, interrupts = 0, exceptions = 0, load_use_stalls = 0, mdu_stalls = 0;
    Cycle wait_cycles = 0;  // spent in WAIT
  };

  M4kCore(Board &board, const FlashImage &image, const CostModel &costs = {});
  M4kCore(const M4kCore &) = delete;
  M4kCore &operator=(const M4kCore &) = delete;

  // Power-on reset: PC at the reset vector 0xBFC00000, Status BEV and ERL.
  void reset();
  // Runs until the clock reaches `target` (the first instruction boundary at or past it), a
  // breakpoint is reached (before its instruction runs) or an observer asks to stop.
  Stop run_until(Cycle target);
  // Runs one instruction (taking first an interrupt that is due: then the vector's first).
  Stop step();
  void request_stop();
  // The next run passes a breakpoint at the current PC once, as a run resumed from a stop
  // there does (for a debugger that brought the core here by other means: a replay).
  void resume_here() { resume_pc_ = pc_; }
  // Idles until `at` as in WAIT, but takes no interrupt: for tests that start in the middle.
  void skip_to(Cycle at);

  Cycle now() const { return now_; }
  const Stats &stats() const { return stats_; }
  const CostModel &costs() const { return costs_; }
  bool waiting() const { return in_wait_; }

  // --- registers, for debuggers and tests
  std::uint32_t pc() const { return pc_; }  // the next instruction to run
  void set_pc(std::uint32_t pc);
  std::uint32_t gpr(unsigned n) const { return r_[n & 31]; }
  void set_gpr(unsigned n, std::uint32_t v);
  std::uint32_t hi() const { return hi_; }
  std::uint32_t lo() const { return lo_; }
  void set_hi(std::uint32_t v) { hi_ = v; }
  void set_lo(std::uint32_t v) { lo_ = v; }
  // CP0 registers by number and select, as MFC0/MTC0 see them (a SimError for one not modelled).
  std::uint32_t cp0(unsigned reg, unsigned sel) const;
  void set_cp0(unsigned reg, unsigned sel, std::uint32_t v);

  // --- memory without side effects or cycles: RAM and flash (a write to flash changes the
  // image, as a debugger's software breakpoint does); false where neither is.
  bool read_memory(std::uint32_t vaddr, void *out, std::size_t n) const;
  bool write_memory(std::uint32_t vaddr, const void *in, std::size_t n);

  // --- breakpoints (on flash or RAM code), observation
  void set_breakpoint(std::uint32_t pc);
  void clear_breakpoint(std::uint32_t pc);
  // Observers watch until removed; any number at once.
  void add_observer(CoreObserver *observer) {
    observers_.add(observer);
    observer_ = observers_.only() ? observers_.only() : &observers_;
  }
  void remove_observer(CoreObserver *observer) {
    observers_.remove(observer);
    observer_ = observers_.empty() ? nullptr : observers_.only() ? observers_.only() : &observers_;
  }
  // Probes (on flash code): the observer's on_probe each time the instruction is reached,
  // without stopping. A probe and a breakpoint may share an address; probes are counted (one
  // clear_probe undoes one set_probe).
  void set_probe(std::uint32_t pc);
  void clear_probe(std::uint32_t pc);
  void watch_ram(bool on) { watch_ram_ = on; }

  // The last 16 PCs run, oldest first.
  std::vector<std::uint32_t> recent_pcs() const;
  const FlashImage &image() const { return image_; }
  // A digest of the flash as loaded: what a snapshot of this core names its image by.
  std::uint64_t image_digest() const { return image_digest_; }
  // The fault report of the core's state now, headed by `what`.
  std::string report(const std::string &what) const;

  // Snapshots, between runs: registers, CP0 and its hazards, RAM, the clock and the stalls,
  // the LATB run held back, the counts and the last PCs. The decoded flash and its blocks
  // follow from the image; breakpoints, probes and observers are the debugger's and stay.
  void save_state(StateWriter &out) const;
  void load_state(StateReader &in);

 private:
  template <typename Self, typename Archive>
  static void state_fields(Self &self, Archive &a);

  class CoreTimer : public EventOwner {
   public:
    explicit CoreTimer(M4kCore &core) : core_(core) {}
    void on_event(Cycle now) override;

   private:
    M4kCore &core_;
  };

  void execute_block();
  // A straight run of plain instructions (block_runner.cpp): each run of the flash decoded
  // once into a block that ends with a branch and its delay slot or before any instruction
  // the runner leaves to execute_block (CP0, the MDU, traps, a breakpoint or probe, ...). The
  // block runs with its deadline checked once, when its last instruction can begin before
  // stop_at_ however its accesses wait; it leaves after an access that lowers stop_at_ or
  // takes an exception. False when the block cannot run so: execute_block takes the next
  // instruction alone.
  bool run_block();
  // Whether a block may start at the PC (not in a delay slot, in flash, none known not to):
  // the test that keeps the instructions run_block leaves alone from calling it.
  bool block_may_start() const {
    const std::uint32_t off = pc_ - code_base_;
    return npc_ == pc_ + 4 && off < code_size_ && !(pc_ & 3) && code_blocks_[off >> 2].length != kNoBlock;
  }
  // An instruction of a block as the runner takes it; a NOP is no step, its cycles go to the
  // next step (or the block's tail).
  struct Step {
    const void *handler;  // where the runner takes it (block_runner.cpp)
    std::uint8_t op;      // the runner's own numbering, of the handler
    std::uint8_t plain;   // the same of the instruction alone (a handler may take several)
    std::uint8_t rd, rs, rt, aux;
    std::uint8_t index;   // its instruction's place in the block
    std::uint16_t at;  // cycles from the first instruction's issue to this one's, no access waiting
    std::uint32_t imm;
  };
  struct Block {
    std::uint8_t length = 0;  // instructions; 0: not built yet; kNoBlock: none starts here
    bool branch = false;      // ends with a branch or jump and its delay slot
    std::uint8_t stalls = 0;  // load-use stalls after its first instruction
    bool loop_stall = false;  // its first instruction stalls after its last (a loop of one block)
    std::uint8_t steps = 0;
    std::uint32_t first_step = 0;  // in steps_, followed by a step that ends the block
    std::uint32_t bound = 0;  // cycles before the last can begin, every access at its longest
    std::uint32_t end = 0;    // the same to the block's end
  };
  static constexpr std::uint8_t kNoBlock = 0xFF, kMaxBlock = 128;
  bool code_changed_ = false;  // a word was decoded anew while a block ran
  void build_block(Block &block, const Decoded *code, std::uint32_t words, const void *const *dispatch);
  std::array<Step, kMaxBlock + 1> partial_;  // the steps of a block that runs only in part
  void decoded_changed(std::uint32_t phys);  // the stalls and blocks around a word made anew
  void note_recent(std::uint32_t first_pc, std::uint32_t count) {
    if (count) recent_[recent_next_++ & 15] = first_pc | std::uint64_t{count} << 32;
  }
  // Before instruction `k` of a block that began at `first_pc` takes execute_block's path:
  // the core's state as execute_block would have it there.
  void write_back_block(std::uint32_t first_pc, unsigned counted, unsigned k, Cycle now, std::uint32_t npc);
  // The video's byte stores to LATB, held back as a run and handed to the port whole before
  // anything else can look at the port (an SFR access, an event, the end of the run).
  void latch_store(std::uint8_t value);
  // The common case inline: a store to a run already open, of its pins, while it has room.
  // A store of the byte the latch holds then is left out: it changes nothing.
  bool hold_latch_store(std::uint8_t value, Cycle at) {
    if (!latch_count_ || latch_count_ == latch_run_.size() || at - latch_base_ > kMaxLatchOffset ||
        (value & ~latch_pins_))
      return false;
    if (value != (latch_run_[latch_count_ - 1] & 0xFFu))
      latch_run_[latch_count_++] = static_cast<std::uint32_t>(at - latch_base_) << 8 | value;
    return true;
  }
  static constexpr Cycle kMaxLatchOffset = 0xFFFFFF;  // a held store's offset field: 24 bits
  void flush_latch_run();
  void service();        // due events, then an interrupt if one is to be taken
  bool interrupt_wanted(std::uint32_t status);  // whether one is to be taken under that Status
  void run_events();
  void idle_in_wait(Cycle target);
  const Decoded *fetch_slow();
  void take_interrupt(const InterruptRequest &req);
  void raise(Exc code, std::uint32_t bad_vaddr = 0);
  void note_entry();  // EPC, Cause.BD and EXL as an exception's entry sets them
  bool in_delay_slot() const;
  void check_exception_progress(const std::string &what);
  void enter(std::uint32_t handler, Cycle cost, const ExceptionEntry &entry);
  void eret();
  [[noreturn]] void fault(const std::string &what) const;
  [[noreturn]] void stack_fault() const;  // $sp below .bss

  bool load(std::uint32_t addr, unsigned size, std::uint32_t &value);
  bool load_slow(std::uint32_t addr, unsigned size, std::uint32_t &value);
  bool store(std::uint32_t addr, unsigned size, std::uint32_t value);
  bool store_slow(std::uint32_t addr, unsigned size, std::uint32_t value);
  std::uint32_t sfr_read(std::uint32_t phys, unsigned size);
  void sfr_write(std::uint32_t phys, unsigned size, std::uint32_t value);
  void after_sfr_access();

  bool mdu_wait();
  std::uint32_t count() const;
  void schedule_core_timer();
  std::uint32_t cp0_read(unsigned reg, unsigned sel);
  void cp0_write(unsigned reg, unsigned sel, std::uint32_t v);
  // The CP0 hazards of the instructions: MTC0, EI and DI.
  void mtc0(unsigned reg, unsigned sel, std::uint32_t v);
  void status_hazard(std::uint32_t judged_by);
  std::uint32_t mfc0(unsigned reg, unsigned sel);
  bool in_cp0_hazard(unsigned reg, unsigned sel, std::uint64_t index) const {
    return index < cp0_hazard_.until && cp0_hazard_.key == (reg << 3 | sel);
  }
  void decode_word(std::uint32_t phys);  // refreshes the decoded form of a flash word

  Board &board_;
  Scheduler &scheduler_;
  InterruptController &intc_;
  const CostModel costs_;
  FlashImage image_;
  std::vector<Decoded> program_code_, boot_code_;  // one per flash word, decoded once
  std::vector<Block> program_blocks_, boot_blocks_;  // the block that starts at each word
  std::vector<Step> steps_;                          // the blocks' steps
  std::vector<std::pair<std::uint32_t, Decoded>> breakpoints_;  // pc -> the form it replaced
  std::vector<std::pair<std::uint32_t, Decoded>> probes_;       // the same for probes
  Decoded probed_;  // the instruction under the probe being passed
  std::array<std::uint8_t, 0x8000> ram_{};
  CoreTimer core_timer_;

  // Registers
  std::uint32_t r_[32] = {};
  std::uint32_t hi_ = 0, lo_ = 0;
  std::uint32_t pc_ = 0, npc_ = 0;  // the next instruction and the one after it
  Cp0 cp0_;
  bool ll_bit_ = false;
  std::uint32_t frozen_count_ = 0;  // Count while Cause.DC stops it

  // CP0 hazards, by the index of an instruction (stats_.instructions before it runs). A
  // change of Status.IE (EI, DI, MTC0) changes whether an interrupt is taken one instruction
  // later: until `status_hazard_until_` the requests are judged by `status_before_`. An MTC0's value
  // reaches MFC0 and ERET two instructions later, or after EHB.
  std::uint64_t status_hazard_until_ = 0;
  std::uint32_t status_before_ = 0;
  struct Cp0Hazard {
    unsigned key = ~0u;  // reg << 3 | sel
    std::uint32_t before = 0;
    std::uint64_t until = 0;
  } cp0_hazard_;

  // An exception loop: the state when the last exception was taken with EXL already set.
  std::array<std::uint32_t, 35> nested_state_{};  // the registers, HI, LO and the PC
  bool nested_seen_ = false;

  // Time
  Cycle now_ = 0;
  Cycle stop_at_ = 0;     // the inner loop's end: the target or the next deadline; 0 forces a look
  Cycle mdu_ready_ = 0;   // HI/LO are ready at this cycle
  std::uint8_t last_load_ = 32;  // the register the previous instruction loaded (32: none)
  Cycle ram_wait_ = 0;    // wait states of a RAM access under BMXCON now
  Cycle fetch_cost_ = 1;  // cycles of an instruction from the current code region

  // The code region the fast fetch path serves
  std::uint32_t code_base_ = 0, code_size_ = 0;
  const Decoded *code_ = nullptr;
  const Block *code_blocks_ = nullptr;  // the blocks of the same region
  Decoded ram_decoded_;

  // The LATB stores held back: offset from latch_base_ << 8 | byte, all of pins latch_pins_
  std::array<std::uint32_t, 2048> latch_run_;
  unsigned latch_count_ = 0;
  Cycle latch_base_ = 0;
  std::uint8_t latch_pins_ = 0;

  // Interrupts
  std::uint64_t seen_version_ = ~std::uint64_t{0};
  std::uint32_t seen_status_ = ~0u;
  InterruptRequest pending_;
  bool in_wait_ = false;

  // Stops and observation
  bool stop_requested_ = false, at_breakpoint_ = false;
  std::uint32_t resume_pc_ = 1;  // a breakpoint here is passed once (an odd PC is never one)
  ObserverList observers_;
  CoreObserver *observer_ = nullptr;  // the one observer, the list of several, or none
  bool watch_ram_ = false;
  std::uint32_t stack_floor_ = 0;  // _bss_end, when the image names it
  std::uint64_t image_digest_ = 0;  // of the flash as loaded: a snapshot holds it, and is of this image only
  // The last runs of instructions (first PC | count << 32): one for each instruction of
  // execute_block, one for each block.
  std::array<std::uint64_t, 16> recent_{};
  std::uint32_t recent_next_ = 0;
  Stats stats_;
};

}  // namespace sim::chip
