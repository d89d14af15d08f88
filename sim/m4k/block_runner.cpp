// The M4K core's block runner and the held-back run of LATB stores: the two paths that carry
// the chip image's video handlers, whose text line is a loop of 96 plain instructions with 24
// byte stores to LATB in it.
//
// A block is a straight run of plain instructions in flash (ALU, the plain loads and stores,
// branches and jumps with their delay slots), decoded once like the words themselves. It runs
// with the state of the instruction-at-a-time interpreter (execute_block) kept in locals: no
// deadline test, no load-use test and no trace of the PC per instruction, since within a block
// each word follows the one before it and its stall is known. The cycles are the same as
// execute_block's to the cycle: every access sees the clock that execute_block would give it.
// Anything that must see the core's own state (an SFR access, an observer, an exception, a
// fault) first writes that state back and then takes execute_block's own path.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/m4k/m4k_core.h"
#include "sim/m4k/semantics.h"

namespace sim::chip {

namespace {

constexpr std::uint32_t kLatbKseg1 = 0xBF886130u;

enum class Kind { Plain, Access, Branch, Other };

// What the block runner makes of an instruction. One that writes $zero is left to
// execute_block, so that the runner need not clear $zero after each instruction. Of CP0 it
// takes what an interrupt handler's entry and exit do between its MTC0s: an MFC0 of Status,
// Cause or EPC (no side effect, no clock) and an EHB.
Kind kind(const Decoded &d) {
  switch (d.op) {
#define M4K_KIND(op, ...) case Op::op:
    M4K_ALU_OPS(M4K_KIND)
    return d.rd ? Kind::Plain : Kind::Other;
    case Op::Nop:
    case Op::Ehb:
    case Op::AdjustSp: return Kind::Plain;
    case Op::Mfc0: return d.rd && d.aux == 0 && d.imm >= 12 && d.imm <= 14 ? Kind::Plain : Kind::Other;
    M4K_LOAD_OPS(M4K_KIND)
    return d.rd ? Kind::Access : Kind::Other;
    M4K_STORE_OPS(M4K_KIND)
    return Kind::Access;
    case Op::Jalr: return d.rd ? Kind::Branch : Kind::Other;
    M4K_BRANCH_OPS(M4K_KIND)
    case Op::J:
    case Op::Jal:
    case Op::Jr: return Kind::Branch;
#undef M4K_KIND
    default: return Kind::Other;
  }
}

// Pairs of ALU instructions that one handler takes, for a dispatch less: those of the video's
// text line, which builds each pixel's word and shifts out its samples.
#define M4K_PAIRS(X) \
  X(Srl, Andi)       \
  X(Srl, Movn)       \
  X(Andi, Or)

// The runner's own numbering of its handlers, in the order of its dispatch table (the loads
// and stores last, from kStepLb). Besides one for each instruction: an ALU instruction
// followed by an SB (the video's sample computed, then stored) is kStep<op>Sb, and a pair,
// alone or followed by an SB, kStepPair<a><b>[Sb].
enum StepOp : std::uint8_t {
#define M4K_STEP(op, ...) kStep##op,
#define M4K_STEP_SB(op, ...) kStep##op##Sb,
#define M4K_STEP_PAIR(a, b) kStepPair##a##b, kStepPair##a##b##Sb,
  M4K_ALU_OPS(M4K_STEP) M4K_ALU_OPS(M4K_STEP_SB) M4K_PAIRS(M4K_STEP_PAIR) kStepAdjustSp, kStepMfc0, kStepEhb,
      M4K_JUMP_OPS(M4K_STEP) M4K_BRANCH_OPS(M4K_STEP) M4K_LOAD_OPS(M4K_STEP) M4K_STORE_OPS(M4K_STEP)
#undef M4K_STEP
#undef M4K_STEP_SB
#undef M4K_STEP_PAIR
  kStepEnd  // after a block's last step
};

// The value an ALU instruction gives its destination, for a handler that knows the Op.
template <Op kOp, typename StepT>
std::uint32_t alu(const StepT *d, std::uint32_t s, std::uint32_t t, const std::uint32_t *r) {
  switch (kOp) {
#define M4K_CASE(op, value) \
  case Op::op: return value;
    M4K_ALU_OPS(M4K_CASE)
#undef M4K_CASE
    default: return 0;
  }
}

StepOp step_op(Op op) {
  switch (op) {
#define M4K_STEP(op, ...) \
  case Op::op: return kStep##op;
    M4K_ALU_OPS(M4K_STEP) M4K_JUMP_OPS(M4K_STEP) M4K_BRANCH_OPS(M4K_STEP) M4K_LOAD_OPS(M4K_STEP)
        M4K_STORE_OPS(M4K_STEP)
#undef M4K_STEP
    case Op::AdjustSp: return kStepAdjustSp;
    case Op::Mfc0: return kStepMfc0;
    case Op::Ehb: return kStepEhb;
    default: throw std::logic_error("the block runner has no step for this instruction");
  }
}

bool reads(const Decoded &d, std::uint8_t loaded) { return loaded == d.use1 || loaded == d.use2; }

// Aligned data in RAM through KSEG0 or KSEG1. `ram_bits`: the address bits outside RAM,
// kRamBits, or every bit while RAM is watched, which no address passes.
constexpr std::uint32_t kRamBits = 0x1FFF8000u;
bool in_ram(std::uint32_t addr, unsigned size, std::uint32_t ram_bits) {
  return (addr & 0xC0000000u) == 0x80000000u && (addr & (ram_bits | (size - 1))) == 0;
}

// Aligned data in program flash through KSEG0 or KSEG1.
bool in_program_flash(std::uint32_t addr, unsigned size) {
  return (addr & 0xC0000000u) == 0x80000000u && (addr & 0x1FFFFFFFu) - FlashImage::kProgramBase < FlashImage::kProgramSize &&
         (addr & (size - 1)) == 0;
}

}  // namespace

// ---- Blocks --------------------------------------------------------------------------------

void M4kCore::build_block(Block &block, const Decoded *code, std::uint32_t words, const void *const *dispatch) {
  const Cycle fetch = costs_.instruction + costs_.flash_fetch_wait;
  const unsigned limit =
      fetch + costs_.load_use + costs_.ehb <= 0xFF ? std::min<std::uint32_t>(words, kMaxBlock) : 0;
  unsigned n = 0;
  bool branch = false;
  while (n < limit) {
    const Kind k = kind(code[n]);
    if (k == Kind::Other) break;
    if (k == Kind::Branch) {
      const Kind slot = n + 1 < limit ? kind(code[n + 1]) : Kind::Other;
      if (slot == Kind::Plain || slot == Kind::Access) {
        n += 2;
        branch = true;
      }
      break;
    }
    ++n;
  }
  if (n <= 1) {  // one instruction before one the runner leaves alone: cheaper alone too
    block.length = kNoBlock;
    return;
  }
  if (steps_.size() > (1u << 20)) {  // code rewritten often (a debugger's breakpoints): afresh
    steps_.clear();
    std::fill(program_blocks_.begin(), program_blocks_.end(), Block{});
    std::fill(boot_blocks_.begin(), boot_blocks_.end(), Block{});
  }
  const Cycle longest_access = std::max({costs_.ram_wait_state, costs_.flash_load, costs_.sfr_load, costs_.sfr_store});
  Block b;
  b.length = static_cast<std::uint8_t>(n);
  b.branch = branch;
  b.first_step = static_cast<std::uint32_t>(steps_.size());
  Cycle bound = 0, at = 0;
  for (unsigned j = 0; j < n; ++j) {
    const Decoded &d = code[j];
    if (j > 0) {
      bound += d.issue;
      at += d.issue;
      b.stalls += d.stall;
    }
    if (j + 1 < n && kind(d) == Kind::Access) bound += longest_access;
    if (d.op == Op::Nop) continue;
    const StepOp op = step_op(d.op);
    steps_.push_back(Step{nullptr, op, op, d.rd, d.rs, d.rt, d.aux, static_cast<std::uint8_t>(j),
                          static_cast<std::uint16_t>(at), d.imm});  // at most kMaxBlock x 0xFF
    if (op == kStepEhb) {  // its own cycles beyond the issue: the instructions after it begin later
      at += costs_.ehb;
      bound += costs_.ehb;
    }
  }
  b.steps = static_cast<std::uint8_t>(steps_.size() - b.first_step);
  steps_.push_back(Step{nullptr, kStepEnd, kStepEnd, 0, 0, 0, 0, 0, 0, 0});
  // Pairs first, then ALU + SB; the steps a handler takes after its own keep their handlers,
  // which only a partial run (from a copy) reaches.
  for (std::size_t j = b.first_step; j + 1 < steps_.size(); ++j) {
    Step &step = steps_[j];
    const std::uint8_t next = steps_[j + 1].plain;
    const bool sb_after = j + 2 < steps_.size() && steps_[j + 2].plain == kStepSb;
#define M4K_FUSE(a, b)                                                              \
  if (step.plain == kStep##a && next == kStep##b) {                                 \
    step.op = sb_after ? kStepPair##a##b##Sb : kStepPair##a##b;                     \
    j += sb_after ? 2 : 1;                                                          \
    continue;                                                                       \
  }
    M4K_PAIRS(M4K_FUSE)
#undef M4K_FUSE
    if (step.plain < kStepSllSb && next == kStepSb) {
      step.op = static_cast<std::uint8_t>(step.plain + (kStepSllSb - kStepSll));
      ++j;
    }
  }
  for (std::size_t j = b.first_step; j < steps_.size(); ++j) steps_[j].handler = dispatch[steps_[j].op];
  b.end = static_cast<std::uint32_t>(at + fetch);
  b.loop_stall = reads(code[0], code[n - 1].loads);
  b.bound = static_cast<std::uint32_t>(std::min<Cycle>(bound, ~std::uint32_t{0}));
  block = b;
}

void M4kCore::decoded_changed(std::uint32_t phys) {
  const bool boot = phys >= FlashImage::kBootBase;
  std::vector<Decoded> &code = boot ? boot_code_ : program_code_;
  std::vector<Block> &blocks = boot ? boot_blocks_ : program_blocks_;
  const std::uint32_t i = (phys - (boot ? FlashImage::kBootBase : FlashImage::kProgramBase)) / 4;
  const Cycle fetch = costs_.instruction + costs_.flash_fetch_wait;
  for (std::uint32_t w = i; w <= i + 1 && w < code.size(); ++w) {
    const bool stall = w > 0 && reads(code[w], code[w - 1].loads);
    code[w].stall = stall;
    code[w].issue = static_cast<std::uint8_t>(std::min<Cycle>(fetch + (stall ? costs_.load_use : 0), 0xFF));
  }
  // Every block that reads this word or the issue of the next one
  const std::uint32_t from = i >= kMaxBlock ? i - kMaxBlock : 0;
  const std::uint32_t to = std::min<std::uint32_t>(i + 2, static_cast<std::uint32_t>(blocks.size()));
  std::fill(blocks.begin() + from, blocks.begin() + to, Block{});
  code_changed_ = true;
}

void M4kCore::write_back_block(std::uint32_t first_pc, unsigned counted, unsigned k, Cycle now, std::uint32_t npc) {
  stats_.instructions += k - counted;
  note_recent(first_pc + 4 * counted, k - counted);
  now_ = now;
  pc_ = first_pc + 4 * k;
  npc_ = npc;
  last_load_ = 32;
}

bool M4kCore::run_block() {
  // Threaded dispatch: each step jumps to the next one's handler itself, the last to `done`.
  static const void *const kDispatch[] = {
#define M4K_STEP(op, ...) &&op_##op,
#define M4K_STEP_SB(op, ...) &&op_##op##_sb,
#define M4K_STEP_PAIR(a, b) &&pair_##a##_##b, &&pair_##a##_##b##_sb,
      M4K_ALU_OPS(M4K_STEP) M4K_ALU_OPS(M4K_STEP_SB) M4K_PAIRS(M4K_STEP_PAIR) &&op_AdjustSp, &&op_Mfc0, &&op_Ehb,
          M4K_JUMP_OPS(M4K_STEP) M4K_BRANCH_OPS(M4K_STEP) M4K_LOAD_OPS(M4K_STEP) M4K_STORE_OPS(M4K_STEP)
#undef M4K_STEP
#undef M4K_STEP_SB
#undef M4K_STEP_PAIR
      &&done,
  };
  const std::uint32_t first = (pc_ - code_base_) >> 2;  // block_may_start holds
  Block *const blocks = (code_ == boot_code_.data() ? boot_blocks_ : program_blocks_).data();
  const Block *block = &blocks[first];
  const Decoded *code = code_ + first;
  if (!block->length) build_block(blocks[first], code, code_size_ / 4 - first, kDispatch);
  if (block->length == kNoBlock) return false;
  const bool first_stalls = reads(*code, last_load_);
  // The clock is `base` plus the running step's `at`: base is the first instruction's issue
  // and moves on by the cycles that accesses wait.
  Cycle base = now_ + (first_stalls ? costs_.load_use : 0);
  const Step *d = steps_.data() + block->first_step;
  bool partial = false;  // runs the steps before a deadline only
  if (base + block->bound >= stop_at_) {
    // A deadline may fall inside: the steps that begin before it however their accesses wait.
    const Cycle longest_access = std::max({costs_.ram_wait_state, costs_.flash_load, costs_.sfr_load, costs_.sfr_store});
    Cycle waits = 0;
    const Step *e = d, *const end = d + block->steps;
    for (; e != end && base + e->at + waits < stop_at_; ++e)
      if (e->plain >= kStepLb) waits += longest_access;
    if (e - d <= 1) return false;  // one step or none: cheaper one instruction at a time
    // A copy of those steps, each by its own handler, ended there
    Step *const copy = std::copy(d, e, partial_.data());
    for (Step *p = partial_.data(); p != copy; ++p) p->handler = kDispatch[p->plain];
    *copy = steps_[block->first_step + block->steps];
    d = partial_.data();
    partial = true;
  }

  // The block's own figures (it may be made anew while it runs)
  Block cur = *block;
  const Step *block_steps = d;  // its first step (d may be a partial run's copy: never looped)
  stats_.load_use_stalls += first_stalls + block->stalls;  // less those not reached, if it stops early
  auto unreached_stalls = [&code, &cur](unsigned from) {
    std::uint64_t count = 0;
    for (unsigned j = from; j < unsigned{cur.length}; ++j) count += code[j].stall;
    return count;
  };
  const Cycle fetch = fetch_cost_, sfr_store = costs_.sfr_store, flash_load = costs_.flash_load;
  const std::uint8_t *const flash = image_.program.data() - FlashImage::kProgramBase;
  std::uint32_t *const r = r_;
  std::uint32_t first_pc = pc_;
  std::uint32_t target = 0;
  unsigned counted = 0;
  bool stopped = false;  // by an access, after its step
  // Whole runs of a loop of one block (each its every instruction, with `loop_stalls`
  // stalls) not yet in stats_ and recent_: a tight loop pays for them once, when it leaves or
  // before anything can look at the core.
  unsigned loops = 0;
  std::uint64_t loop_stalls = 0;
  auto settle_loops = [&] {
    if (!loops) return;
    stats_.instructions += std::uint64_t{loops} * cur.length;
    stats_.load_use_stalls += loops * loop_stalls;
    for (unsigned i = std::min(loops, static_cast<unsigned>(recent_.size())); i > 0; --i)
      note_recent(first_pc, cur.length);
    loops = 0;
  };
  code_changed_ = false;

  // The state that an access through execute_block's path may change, in locals meanwhile.
  Cycle ram_wait = ram_wait_;
  std::uint32_t ram_bits = watch_ram_ ? ~0u : kRamBits;
  struct Held {  // the run of LATB stores held back: its next store and what it takes
    std::uint32_t *next;
    Cycle base;
    // The bits of a store (with bit 8 set) that keep it out of the run: those of pins outside
    // it, or all when the run is not open to every store of the block (room for them all,
    // and their cycles in its window).
    std::uint32_t refuse;
    // While the run is open, the byte of its last store (a store of it changes nothing);
    // else 0x100, which no store is.
    std::uint32_t last;
    void close() {
      refuse = 0x1FFu;
      last = 0x100u;
    }
  };
  auto held_run = [this](Cycle from, Cycle bound_from) {  // only latch_store opens a run
    const bool open = latch_count_ && !observer_ && latch_run_.size() - latch_count_ >= kMaxBlock &&
                      from + bound_from <= latch_base_ + kMaxLatchOffset;
    Held h{latch_run_.data() + latch_count_, latch_base_, ~latch_pins_ & 0xFFu, 0};
    if (open) h.last = latch_run_[latch_count_ - 1] & 0xFFu;
    else h.close();
    return h;
  };
  Held held = held_run(base, cur.bound);
  // An open run stays open to the next run of a block while it has room and its window lasts.
  auto recheck_held = [&] {
    if (latch_run_.data() + latch_run_.size() - held.next < kMaxBlock || base + cur.bound > held.base + kMaxLatchOffset)
      held.close();
  };

  // An access that needs the core's own state: execute_block's path, then the state back.
  // The run stops after it when it lowered stop_at_ or decoded a word anew.
#define M4K_THROUGH_CORE(call)                                                                    \
  {                                                                                               \
    const unsigned k = d->index;                                                                  \
    settle_loops();                                                                               \
    write_back_block(first_pc, counted, k, base + d->at,                                          \
                     cur.branch && k == cur.length - 1u ? target : first_pc + 4 * k + 4);         \
    counted = k;                                                                                  \
    latch_count_ = static_cast<unsigned>(held.next - latch_run_.data());                        \
    if (!(call)) {                                                                                \
      stats_.load_use_stalls -= unreached_stalls(k + 1);                                          \
      return true;                                                                                \
    }                                                                                             \
    base = now_ - d->at;                                                                          \
    ram_wait = ram_wait_;                                                                         \
    ram_bits = watch_ram_ ? ~0u : kRamBits;                                                       \
    held = held_run(base, cur.bound);                                                             \
    stopped = now_ + fetch >= stop_at_ || code_changed_;                                          \
  }

  // A handler reads the operands it uses (the compiler drops the rest of s and t).
#define M4K_OPERANDS                          \
  [[maybe_unused]] const std::uint32_t s = r[d->rs], t = r[d->rt]
#define M4K_NEXT() \
  ++d;             \
  goto *d->handler;

  goto *d->handler;

#define M4K_CASE(op, value) \
  op_##op : {               \
    M4K_OPERANDS;           \
    r[d->rd] = value;       \
  }                         \
  M4K_NEXT()
  M4K_ALU_OPS(M4K_CASE)
#undef M4K_CASE
op_AdjustSp:
  r[29] = r[d->rs] + d->imm;
  if (r[29] < stack_floor_) [[unlikely]] {
    settle_loops();
    write_back_block(first_pc, counted, d->index, base + d->at, first_pc + 4 * d->index + 4);
    stack_fault();
  }
  M4K_NEXT()
op_Mfc0: {  // as mfc0(): the value before an MTC0 within the hazard, by this instruction's index
  const std::uint64_t index = stats_.instructions + std::uint64_t{loops} * cur.length + (d->index - counted);
  r[d->rd] = in_cp0_hazard(d->imm, d->aux, index) ? cp0_hazard_.before : cp0_read(d->imm, d->aux);
}
  M4K_NEXT()
op_Ehb:
  cp0_hazard_.until = 0;
  M4K_NEXT()
#define M4K_CASE(op, link, to)                         \
  op_##op : {                                          \
    M4K_OPERANDS;                                      \
    const std::uint32_t pc = first_pc + 4u * d->index; \
    if (link) r[link] = pc + 8;                        \
    target = to;                                       \
  }                                                    \
  M4K_NEXT()
  M4K_JUMP_OPS(M4K_CASE)
#undef M4K_CASE
#define M4K_CASE(op, link, taken)                      \
  op_##op : {                                          \
    M4K_OPERANDS;                                      \
    const std::uint32_t pc = first_pc + 4u * d->index; \
    if (link) r[link] = pc + 8;                        \
    target = (taken) ? pc + 4 + d->imm : pc + 8;       \
  }                                                    \
  M4K_NEXT()
  M4K_BRANCH_OPS(M4K_CASE)
#undef M4K_CASE
#define M4K_CASE(op, size, value)                       \
  op_##op : {                                           \
    M4K_OPERANDS;                                       \
    const std::uint32_t a = s + d->imm;                 \
    std::uint32_t v = 0;                                \
    if (in_ram(a, size, ram_bits)) [[likely]] {         \
      std::memcpy(&v, &ram_[a & 0x7FFF], size);         \
      base += ram_wait;                                 \
    } else if (in_program_flash(a, size)) {             \
      std::memcpy(&v, flash + (a & 0x1FFFFFFFu), size); \
      base += flash_load;                               \
    } else {                                            \
      std::uint32_t loaded; /* by reference: not v */   \
      M4K_THROUGH_CORE(load_slow(a, size, loaded))      \
      v = loaded;                                       \
      r[d->rd] = value;                                 \
      if (stopped) goto done;                           \
      M4K_NEXT()                                        \
    }                                                   \
    r[d->rd] = value;                                   \
  }                                                     \
  M4K_NEXT()
  M4K_LOAD_OPS(M4K_CASE)
#undef M4K_CASE
#define M4K_STORE(size, value)                                                                      \
  {                                                                                                 \
    M4K_OPERANDS;                                                                                   \
    const std::uint32_t a = s + d->imm, w = value;                                                  \
    if (size == 1 && a == kLatbKseg1 && w == held.last) {                                           \
      base += sfr_store;                                                                            \
    } else if (size == 1 && a == kLatbKseg1 && !((w | 0x100u) & held.refuse)) {                     \
      *held.next++ = static_cast<std::uint32_t>(base + d->at - held.base) << 8 | w;                 \
      held.last = w;                                                                                \
      base += sfr_store;                                                                            \
    } else if (in_ram(a, size, ram_bits)) {                                                         \
      std::memcpy(&ram_[a & 0x7FFF], &w, size);                                                     \
      base += ram_wait;                                                                             \
    } else {                                                                                        \
      if (size == 1 && a == kLatbKseg1 && !observer_)                                               \
        M4K_THROUGH_CORE((latch_store(static_cast<std::uint8_t>(w)), true))                         \
      else                                                                                          \
        M4K_THROUGH_CORE(store_slow(a, size, w))                                                    \
      if (stopped) goto done;                                                                       \
    }                                                                                               \
  }
#define M4K_CASE(op, size, value) \
  op_##op : M4K_STORE(size, value) M4K_NEXT()
  M4K_STORE_OPS(M4K_CASE)
#undef M4K_CASE
#define M4K_CASE(op, value)    \
  op_##op##_sb : {             \
    M4K_OPERANDS;              \
    r[d->rd] = value;          \
  }                            \
  ++d;                         \
  M4K_STORE(1, t & 0xFFu)      \
  M4K_NEXT()
  M4K_ALU_OPS(M4K_CASE)
#undef M4K_CASE
#define M4K_PAIR_BODY(a, b)              \
  {                                      \
    {                                    \
      M4K_OPERANDS;                      \
      r[d->rd] = alu<Op::a>(d, s, t, r); \
    }                                    \
    ++d;                                 \
    M4K_OPERANDS;                        \
    r[d->rd] = alu<Op::b>(d, s, t, r);   \
  }
#define M4K_PAIR(a, b)                            \
  pair_##a##_##b : M4K_PAIR_BODY(a, b) M4K_NEXT() \
  pair_##a##_##b##_sb : M4K_PAIR_BODY(a, b)       \
  ++d;                                            \
  M4K_STORE(1, t & 0xFFu)                         \
  M4K_NEXT()
  M4K_PAIRS(M4K_PAIR)
#undef M4K_PAIR
#undef M4K_PAIR_BODY
#undef M4K_STORE
#undef M4K_NEXT
#undef M4K_OPERANDS
#undef M4K_THROUGH_CORE

done:
  // At the block's end, after a partial run's last step (d is past it), or stopped at d.
  const Step *const last = stopped ? d : d - 1;
  const bool whole = !stopped && !partial;
  if (whole && cur.branch && target == first_pc) {  // a loop of one block (a text line's cells): again
    const bool stalls = cur.loop_stall;
    const Cycle next_base = base + cur.end + (stalls ? costs_.load_use : 0);
    if (next_base + cur.bound < stop_at_) {
      if (counted) {  // the run went through the core: counted up to there already
        stats_.instructions += cur.length - counted;
        note_recent(first_pc + 4 * counted, cur.length - counted);
        stats_.load_use_stalls += stalls + cur.stalls;
        counted = 0;
      } else {
        ++loops;
        loop_stalls = stalls + cur.stalls;
      }
      base = next_base;
      recheck_held();
      d = block_steps;
      goto *d->handler;
    }
  }
  if (whole) {  // on into the next block when it runs whole too, with the state in locals
    const std::uint32_t next_pc = cur.branch ? target : first_pc + 4 * cur.length;
    const std::uint8_t loaded = code[cur.length - 1u].loads;
    const std::uint32_t next_off = next_pc - code_base_;
    if (next_off < code_size_ && !(next_pc & 3)) {
      const Block &next = blocks[next_off >> 2];
      const Decoded *const next_code = code_ + (next_off >> 2);
      if (!next.length) build_block(blocks[next_off >> 2], next_code, code_size_ / 4 - (next_off >> 2), kDispatch);
      const bool stalls = reads(*next_code, loaded);
      const Cycle next_base = base + cur.end + (stalls ? costs_.load_use : 0);
      if (next.length != kNoBlock && next_base + next.bound < stop_at_) {
        settle_loops();
        stats_.instructions += cur.length - counted;
        note_recent(first_pc + 4 * counted, cur.length - counted);
        stats_.load_use_stalls += stalls + next.stalls;
        code = next_code;
        cur = next;
        first_pc = next_pc;
        counted = 0;
        base = next_base;
        recheck_held();
        d = block_steps = steps_.data() + next.first_step;
        goto *d->handler;
      }
    }
  }
  const unsigned k = whole ? cur.length : last->index + 1u;
  settle_loops();
  stats_.load_use_stalls -= unreached_stalls(k);
  // Stopped between a branch and its delay slot, execute_block runs the slot.
  write_back_block(first_pc, counted, k,
                   base + (whole ? cur.end : last->at + fetch + (last->plain == kStepEhb ? costs_.ehb : 0)),
                   cur.branch && k == cur.length - 1u ? target : first_pc + 4 * k + 4);
  latch_count_ = static_cast<unsigned>(held.next - latch_run_.data());
  if (cur.branch && k == unsigned{cur.length}) {
    pc_ = target;
    npc_ = target + 4;
  }
  last_load_ = code[k - 1].loads;
  return true;
}

// ---- The held-back LATB stores -------------------------------------------------------------

void M4kCore::latch_store(std::uint8_t value) {
  if (!hold_latch_store(value, now_)) {
    if (latch_count_) flush_latch_run();
    latch_pins_ = board_.port_b.quiet_run_pins();
    latch_base_ = now_;
    if (!latch_pins_ || (value & ~latch_pins_)) {  // a pin someone watches: the store now, as made
      board_.cpu.set_now(now_);
      board_.port_b.write_latch_low_byte(value);
      now_ += costs_.sfr_store;
      after_sfr_access();
      return;
    }
    latch_run_[latch_count_++] = value;  // the first of a new run, at its base
  }
  now_ += costs_.sfr_store;
}

void M4kCore::flush_latch_run() {
  board_.port_b.write_latch_low_byte_run(latch_base_, latch_run_.data(), latch_count_);
  latch_count_ = 0;
}

}  // namespace sim::chip
