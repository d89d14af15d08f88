// Turns on two stacks in one thread: the firmware's body runs on a stack of its own, and a
// hand-over is a switch of stacks, with no thread to wake. On x86-64 the switch is a few
// instructions of our own (it saves what the calling convention keeps across a call); elsewhere
// it is ucontext's. AddressSanitizer is told of every switch, so that it knows which stack is
// in use.
#ifndef __EMSCRIPTEN__
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "sim/board/turns.h"

#if defined(__SANITIZE_ADDRESS__)
#define TVW_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVW_ASAN_FIBERS 1
#endif
#endif
#ifdef TVW_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

#ifdef __x86_64__
// tvw_switch_stack(save, next): pushes the callee-saved registers and the floating-point
// control words, stores the stack pointer in *save, takes `next` as the stack pointer and pops
// the same from there. A new stack starts at tvw_fiber_start with the entry in r13 and its
// argument in r12.
extern "C" void tvw_switch_stack(void **save, void *next);
extern "C" void tvw_fiber_start();
asm(R"(
  .text
  .globl tvw_switch_stack
  .type tvw_switch_stack, @function
tvw_switch_stack:
  .cfi_startproc
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .cfi_endproc
  .size tvw_switch_stack, .-tvw_switch_stack

  .globl tvw_fiber_start
  .type tvw_fiber_start, @function
tvw_fiber_start:
  .cfi_startproc
  .cfi_undefined rip
  movq %r12, %rdi
  callq *%r13
  ud2
  .cfi_endproc
  .size tvw_fiber_start, .-tvw_fiber_start
)");
#else
#include <ucontext.h>
#endif

namespace sim {

namespace {

// The firmware's stack: as large as a thread's, committed only where it is used, with a guard
// page below it so that an overflow faults rather than overwriting memory.
class FiberStack {
 public:
  static constexpr std::size_t kBytes = 8u << 20;
  FiberStack() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void *p = mmap(nullptr, kBytes + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "firmware stack");
    base_ = static_cast<char *>(p);
    mprotect(base_, page_, PROT_NONE);
  }
  ~FiberStack() { munmap(base_, kBytes + page_); }
  FiberStack(const FiberStack &) = delete;
  FiberStack &operator=(const FiberStack &) = delete;
  char *bottom() const { return base_ + page_; }
  std::size_t size() const { return kBytes; }

 private:
  std::size_t page_;
  char *base_ = nullptr;
};

// One side's saved execution state, and the switch between two of them.
#ifdef __x86_64__
class Context {
 public:
  // A context that starts `entry(arg)` on `stack` when first switched to.
  void prepare(const FiberStack &stack, void (*entry)(void *), void *arg) {
    auto *top = reinterpret_cast<std::uint64_t *>(
        reinterpret_cast<std::uintptr_t>(stack.bottom() + stack.size()) & ~std::uintptr_t{15});
    std::uint64_t *sp = top - 8;  // aligned so that the entry is called with a 16-byte aligned stack
    sp[0] = 0x0000037F00001F80ull;  // MXCSR and the x87 control word as at process start
    sp[1] = sp[2] = 0;              // r15, r14
    sp[3] = reinterpret_cast<std::uint64_t>(entry);  // r13
    sp[4] = reinterpret_cast<std::uint64_t>(arg);    // r12
    sp[5] = sp[6] = 0;                               // rbx, rbp
    sp[7] = reinterpret_cast<std::uint64_t>(&tvw_fiber_start);
    sp_ = sp;
  }
  void switch_to(Context &next) { tvw_switch_stack(&sp_, next.sp_); }

 private:
  void *sp_ = nullptr;
};
#else
class Context {
 public:
  void prepare(const FiberStack &stack, void (*entry)(void *), void *arg) {
    if (getcontext(&uc_) != 0) throw std::system_error(errno, std::generic_category(), "getcontext");
    uc_.uc_stack.ss_sp = stack.bottom();
    uc_.uc_stack.ss_size = stack.size();
    uc_.uc_link = nullptr;
    entry_ = entry;
    arg_ = arg;
    // makecontext passes ints: this context's address goes in two halves.
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&uc_, reinterpret_cast<void (*)()>(&Context::start), 2, static_cast<unsigned>(self >> 32),
                static_cast<unsigned>(self));
  }
  void switch_to(Context &next) { swapcontext(&uc_, &next.uc_); }

 private:
  static void start(unsigned high, unsigned low) {
    auto *self = reinterpret_cast<Context *>(static_cast<std::uintptr_t>(high) << 32 | low);
    self->entry_(self->arg_);
  }
  ucontext_t uc_{};
  void (*entry_)(void *) = nullptr;
  void *arg_ = nullptr;
};
#endif

class FiberTurns final : public Turns {
 public:
  explicit FiberTurns(std::function<void()> body) : body_(std::move(body)) {
    firmware_.prepare(stack_, &FiberTurns::entry, this);
  }

  void to_firmware() override {
    start_switch(&harness_fake_stack_, stack_.bottom(), stack_.size());
    harness_.switch_to(firmware_);
    finish_switch(harness_fake_stack_);
  }

  void to_harness() override {
    start_switch(&firmware_fake_stack_, harness_bottom_, harness_size_);
    firmware_.switch_to(harness_);
    finish_switch(firmware_fake_stack_);
  }

 private:
  static void entry(void *arg) {
    auto *self = static_cast<FiberTurns *>(arg);
    self->first_run();
    try {
      self->body_();
    } catch (...) {
      std::fputs("firmware side: an exception left the machine's body\n", stderr);
      std::abort();
    }
    // The body is over: back to the harness for good (this stack is not resumed again).
    self->start_switch(nullptr, self->harness_bottom_, self->harness_size_);
    self->firmware_.switch_to(self->harness_);
    std::abort();
  }

  void first_run() {
#ifdef TVW_ASAN_FIBERS
    const void *bottom = nullptr;
    __sanitizer_finish_switch_fiber(nullptr, &bottom, &harness_size_);
    harness_bottom_ = bottom;
#endif
  }

  // AddressSanitizer's fiber annotations (nothing without it).
  static void start_switch([[maybe_unused]] void **fake_stack, [[maybe_unused]] const void *bottom,
                           [[maybe_unused]] std::size_t size) {
#ifdef TVW_ASAN_FIBERS
    __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#endif
  }
  static void finish_switch([[maybe_unused]] void *fake_stack) {
#ifdef TVW_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  }

  std::function<void()> body_;
  FiberStack stack_;
  Context harness_, firmware_;
  void *harness_fake_stack_ = nullptr, *firmware_fake_stack_ = nullptr;
  const void *harness_bottom_ = nullptr;
  std::size_t harness_size_ = 0;
};

}  // namespace

std::unique_ptr<Turns> make_fiber_turns(std::function<void()> body) {
  return std::make_unique<FiberTurns>(std::move(body));
}

}  // namespace sim
#endif
