// CP0 and exceptions of the M4K core: the registers as MFC0 and MTC0 see them, the core
// timer (Count/Compare), and the entry of interrupts and exceptions and their return.
#include "sim/m4k/m4k_core.h"

#include <algorithm>

namespace sim::chip {

namespace {

constexpr std::uint32_t kBootExceptionBase = 0xBFC00200u;  // the exception base while BEV = 1
constexpr std::uint32_t kGeneralOffset = 0x180, kInterruptOffset = 0x200;
constexpr std::uint32_t kHaltWord = 0x1000FFFFu;       // b . : the image's "no handler here"
constexpr std::uint32_t kEmptySlotWord = 0x0000000Du;  // break: the fill of an unused vector slot

}  // namespace

const char *exception_name(Exc code) {
  switch (code) {
    case Exc::Interrupt: return "interrupt";
    case Exc::AddressLoad: return "address error on a load or fetch";
    case Exc::AddressStore: return "address error on a store";
    case Exc::BusFetch: return "bus error on a fetch";
    case Exc::BusData: return "bus error on a load or store";
    case Exc::Syscall: return "syscall";
    case Exc::Break: return "break";
    case Exc::Reserved: return "reserved instruction";
    case Exc::Overflow: return "arithmetic overflow";
    case Exc::Trap: return "trap";
  }
  return "exception";
}

// ---- Entry and return ---------------------------------------------------------------------

void M4kCore::take_interrupt(const InterruptRequest &req) {
  std::uint32_t offset = kGeneralOffset;
  if (cp0_.cause & cause::kIv) {
    const std::uint32_t spacing = (cp0_.intctl >> 5 & 0x1F) * 32;
    offset = kInterruptOffset + (intc_.multi_vector() ? static_cast<std::uint32_t>(req.vector) * spacing : 0);
  }
  const std::uint32_t base = cp0_.status & status::kBev ? kBootExceptionBase : (cp0_.ebase & 0xFFFFF000u);
  const std::uint32_t handler = base + offset;
  std::uint32_t word = 0;
  if (!read_memory(handler, &word, 4) || word == kEmptySlotWord)
    fault("interrupt request " + std::to_string(req.irq) + " (vector " + std::to_string(req.vector) +
          ", priority " + std::to_string(req.priority) + ") taken, but the image has no handler at " + hex32(handler));
  intc_.note_taken(req);
  cp0_.cause = (cp0_.cause & ~(cause::kExcMask | cause::kRiplMask)) |
               static_cast<std::uint32_t>(req.priority) << cause::kRiplShift;
  ++stats_.interrupts;
  enter(handler, costs_.interrupt_entry,
        ExceptionEntry{Exc::Interrupt, 0, handler, req.vector, req.irq, req.priority, 0});
}

void M4kCore::raise(Exc code, std::uint32_t bad_vaddr) {
  if (code == Exc::AddressLoad || code == Exc::AddressStore) cp0_.bad_vaddr = bad_vaddr;
  cp0_.cause = (cp0_.cause & ~cause::kExcMask) | static_cast<std::uint32_t>(code) << cause::kExcShift;
  const std::uint32_t base = cp0_.status & status::kBev ? kBootExceptionBase : (cp0_.ebase & 0xFFFFF000u);
  const std::uint32_t handler = base + kGeneralOffset;
  const bool fetch = (code == Exc::AddressLoad || code == Exc::BusFetch) && bad_vaddr == pc_;
  const std::string what = (fetch ? std::string(code == Exc::AddressLoad ? "address error" : "bus error") +
                                        " on the fetch of an instruction at " + hex32(pc_) +
                                        (pc_ & 3 ? " (not a word address)" : "")
                                  : std::string(exception_name(code)) + " at " + hex32(pc_)) +
                           (!fetch && (code == Exc::AddressLoad || code == Exc::AddressStore || code == Exc::BusData)
                                ? " (address " + hex32(bad_vaddr) + ")"
                                : "");
  if (cp0_.status & status::kExl) check_exception_progress(what);
  std::uint32_t word = 0;
  if (!read_memory(handler, &word, 4) || word == kHaltWord) {
    note_entry();
    fault(what + ", and the image has no handler for it (its exception vector " + hex32(handler) + " halts)");
  }
  ++stats_.exceptions;
  enter(handler, costs_.exception_entry, ExceptionEntry{code, 0, handler, -1, -1, 0, 0});
}

// An exception taken with EXL set keeps EPC: the handler cannot return to where the first
// one came from. Taken again at the same PC with every register as the last time, it makes
// no progress and never will (an erased vector, a handler that faults on its own first
// instructions).
void M4kCore::check_exception_progress(const std::string &what) {
  std::array<std::uint32_t, 35> state{};
  std::copy(std::begin(r_), std::end(r_), state.begin());
  state[32] = hi_;
  state[33] = lo_;
  state[34] = pc_;
  if (nested_seen_ && state == nested_state_)
    fault(what + " again, with EXL set and every register as the last time: an exception loop that makes no "
                 "progress");
  nested_state_ = state;
  nested_seen_ = true;
}

// Whether the instruction at the PC is a delay slot: a taken branch's (the next PC is not the
// one after it), or any branch's or jump's that ran just before it (a branch not taken has
// its delay slot too).
bool M4kCore::in_delay_slot() const {
  if (npc_ != pc_ + 4) return true;
  // The record of recent PCs holds runs (the first PC, the count above it): the instruction
  // run last is the newest run's last.
  const std::uint64_t run = recent_[(recent_next_ - 1) & 15];
  const auto last = static_cast<std::uint32_t>(run) + 4 * (static_cast<std::uint32_t>(run >> 32) - 1);
  if (stats_.instructions == 0 || last != pc_ - 4) return false;
  std::uint32_t word = 0;
  if (!read_memory(pc_ - 4, &word, 4)) return false;
  const Op op = decode(word).op;
  return op >= Op::J && op <= Op::Bgezall;
}

void M4kCore::note_entry() {
  if (!(cp0_.status & status::kExl)) {
    const bool in_slot = in_delay_slot();  // return to the branch, and run it again
    cp0_.epc = in_slot ? pc_ - 4 : pc_;
    cp0_.cause = in_slot ? cp0_.cause | cause::kBd : cp0_.cause & ~cause::kBd;
  }
  cp0_.status |= status::kExl;
}

// The common entry: EPC and Cause.BD unless EXL is already set, EXL, the handler's address.
void M4kCore::enter(std::uint32_t handler, Cycle cost, const ExceptionEntry &entry_in) {
  note_entry();
  pc_ = handler;
  npc_ = handler + 4;
  in_wait_ = false;
  last_load_ = 32;
  now_ += cost;
  stop_at_ = 0;
  if (observer_) {
    board_.cpu.set_now(now_);
    ExceptionEntry entry = entry_in;
    entry.epc = cp0_.epc;
    entry.at = now_;
    observer_->on_exception(entry);
  }
}

// ERET returns through EPC (ErrorEPC while ERL is set) as an MTC0 two instructions before it,
// or before an EHB, left it.
void M4kCore::eret() {
  const std::uint32_t from = pc_;
  const std::uint64_t index = stats_.instructions - 1;  // the ERET's own, counted already
  if (cp0_.status & status::kErl) {
    pc_ = in_cp0_hazard(30, 0, index) ? cp0_hazard_.before : cp0_.error_epc;
    cp0_.status &= ~status::kErl;
  } else {
    pc_ = in_cp0_hazard(14, 0, index) ? cp0_hazard_.before : cp0_.epc;
    cp0_.status &= ~status::kExl;
  }
  nested_seen_ = false;
  npc_ = pc_ + 4;
  ll_bit_ = false;
  stop_at_ = 0;
  if (observer_) observer_->on_eret(from, pc_);
}

// ---- CP0 -----------------------------------------------------------------------------------

std::uint32_t M4kCore::count() const {
  if (cp0_.cause & cause::kDc) return frozen_count_;
  return cp0_.count_bias + static_cast<std::uint32_t>(now_ >> 1);
}

void M4kCore::schedule_core_timer() {
  if (cp0_.cause & cause::kDc) {
    scheduler_.cancel(core_timer_);
    return;
  }
  const std::uint64_t half = now_ >> 1;
  std::uint64_t delta = static_cast<std::uint32_t>(cp0_.compare - cp0_.count_bias - static_cast<std::uint32_t>(half));
  if (delta == 0) delta = std::uint64_t{1} << 32;
  scheduler_.schedule(core_timer_, (half + delta) << 1);
}

void M4kCore::CoreTimer::on_event(Cycle now) {
  core_.cp0_.cause |= cause::kTi;
  core_.intc_.raise(0);  // the core timer's request, IFS0 bit 0
  const Cycle saved = core_.now_;
  core_.now_ = now;
  core_.schedule_core_timer();
  core_.now_ = saved;
}

std::uint32_t M4kCore::cp0_read(unsigned reg, unsigned sel) {
  switch (reg << 3 | sel) {
    case 7 << 3: return cp0_.hwrena;
    case 8 << 3: return cp0_.bad_vaddr;
    case 9 << 3: return count();
    case 11 << 3: return cp0_.compare;
    case 12 << 3: return cp0_.status;
    case 12 << 3 | 1: return cp0_.intctl;
    case 12 << 3 | 2: return 0;  // SRSCtl: no shadow register sets (HSS = 0)
    case 12 << 3 | 3: return cp0_.srsmap;
    case 13 << 3: return cp0_.cause;
    case 14 << 3: return cp0_.epc;
    case 15 << 3: return Cp0::kPrid;
    case 15 << 3 | 1: return cp0_.ebase;
    case 16 << 3: return Cp0::kConfig0 | cp0_.config0_k0;
    case 16 << 3 | 1: return Cp0::kConfig1;
    case 16 << 3 | 2: return Cp0::kConfig2;
    case 16 << 3 | 3: return Cp0::kConfig3;
    case 30 << 3: return cp0_.error_epc;
    default:
      fault("CP0 register " + std::to_string(reg) + " select " + std::to_string(sel) + " is not modelled");
  }
}

void M4kCore::cp0_write(unsigned reg, unsigned sel, std::uint32_t v) {
  switch (reg << 3 | sel) {
    case 7 << 3: cp0_.hwrena = v & 0xF; break;
    case 8 << 3: break;  // BadVAddr is read-only
    case 9 << 3:
      if (cp0_.cause & cause::kDc) frozen_count_ = v;
      else cp0_.count_bias = v - static_cast<std::uint32_t>(now_ >> 1);
      schedule_core_timer();
      break;
    case 11 << 3:
      cp0_.compare = v;
      cp0_.cause &= ~cause::kTi;
      schedule_core_timer();
      break;
    case 12 << 3:
      if ((v & status::kUm) && !(v & (status::kExl | status::kErl)))
        fault("Status " + hex32(v) + " enters user mode, which is not modelled");
      cp0_.status = (cp0_.status & ~status::kWritable) | (v & status::kWritable);
      break;
    case 12 << 3 | 1: cp0_.intctl = v & (0x1Fu << 5); break;
    case 12 << 3 | 2:
      if (v & 0x3C3C0u) fault("SRSCtl " + hex32(v) + " selects a shadow register set, which this part has not");
      break;
    case 12 << 3 | 3: cp0_.srsmap = v; break;
    case 13 << 3: {
      const std::uint32_t before = cp0_.cause;
      if ((v ^ before) & cause::kDc) {
        if (v & cause::kDc) frozen_count_ = count();
        else cp0_.count_bias = frozen_count_ - static_cast<std::uint32_t>(now_ >> 1);
      }
      cp0_.cause = (before & ~cause::kWritable) | (v & cause::kWritable);
      // The software interrupts reach the interrupt controller as its requests 1 and 2.
      if ((v & ~before) & cause::kIp0) intc_.raise(1);
      if ((v & ~before) & cause::kIp1) intc_.raise(2);
      schedule_core_timer();
      break;
    }
    case 14 << 3: cp0_.epc = v; break;
    case 15 << 3: break;  // PRId is read-only
    case 15 << 3 | 1: cp0_.ebase = (cp0_.ebase & ~0x3FFFF000u) | (v & 0x3FFFF000u); break;
    case 16 << 3: cp0_.config0_k0 = v & 7; break;
    case 16 << 3 | 1:
    case 16 << 3 | 2:
    case 16 << 3 | 3: break;  // read-only
    case 30 << 3: cp0_.error_epc = v; break;
    default:
      fault("CP0 register " + std::to_string(reg) + " select " + std::to_string(sel) + " is not modelled");
  }
  stop_at_ = 0;  // interrupts may now be taken, or no longer
  if (observer_) observer_->on_cp0_write(reg, sel, v);
}

// MTC0 as an instruction: its value reaches MFC0 and ERET two instructions on (or after an
// EHB), and a change of Status.IE changes whether an interrupt is taken one instruction on.
void M4kCore::mtc0(unsigned reg, unsigned sel, std::uint32_t v) {
  const std::uint32_t before = cp0_read(reg, sel);
  const std::uint64_t index = stats_.instructions;
  cp0_write(reg, sel, v);
  cp0_hazard_ = Cp0Hazard{reg << 3 | sel, before, index + 3};
  if (reg == 12 && sel == 0 && ((before ^ cp0_.status) & status::kIe))
    status_hazard((cp0_.status & ~status::kIe) | (before & status::kIe));
}

std::uint32_t M4kCore::mfc0(unsigned reg, unsigned sel) {
  return in_cp0_hazard(reg, sel, stats_.instructions) ? cp0_hazard_.before : cp0_read(reg, sel);
}

// EI, DI and an MTC0 that changes Status.IE: the boundary after the instruction still takes
// interrupts by the IE before it (`judged_by`); the run loop looks again after the next
// instruction. A change of EXL or IPL takes effect at once.
void M4kCore::status_hazard(std::uint32_t judged_by) {
  status_before_ = judged_by;
  status_hazard_until_ = stats_.instructions + 2;
  stop_at_ = 0;
}

std::uint32_t M4kCore::cp0(unsigned reg, unsigned sel) const { return const_cast<M4kCore *>(this)->cp0_read(reg, sel); }
void M4kCore::set_cp0(unsigned reg, unsigned sel, std::uint32_t v) { cp0_write(reg, sel, v); }

}  // namespace sim::chip
