// Turns on two stacks in one thread (ucontext): the firmware's body runs on a stack of its
// own, and a hand-over is a switch of stacks, with no thread to wake. AddressSanitizer is told
// of every switch, so that it knows which stack is in use.
#ifndef __EMSCRIPTEN__
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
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

namespace sim {

namespace {

// The firmware's stack: as large as a thread's, committed only where it is used, with a guard
// page below it so that an overflow faults rather than overwriting memory.
class FiberStack {
 public:
  static constexpr std::size_t kBytes = 8u << 20;
  FiberStack() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, kBytes + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "firmware stack");
    base_ = static_cast<char *>(p);
    mprotect(base_, page_, PROT_NONE);
  }
  ~FiberStack() { munmap(base_, kBytes + page_); }
  FiberStack(const FiberStack &) = delete;
  FiberStack &operator=(const FiberStack &) = delete;
  void *bottom() const { return base_ + page_; }
  std::size_t size() const { return kBytes; }

 private:
  char *base_ = nullptr;
  std::size_t page_ = 0;
};

class FiberTurns final : public Turns {
 public:
  explicit FiberTurns(std::function<void()> body) : body_(std::move(body)) {
    if (getcontext(&firmware_) != 0) throw std::system_error(errno, std::generic_category(), "getcontext");
    firmware_.uc_stack.ss_sp = stack_.bottom();
    firmware_.uc_stack.ss_size = stack_.size();
    firmware_.uc_link = nullptr;
    // makecontext passes ints: the object's address goes in two halves.
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&firmware_, reinterpret_cast<void (*)()>(&FiberTurns::entry), 2, static_cast<unsigned>(self >> 32),
                static_cast<unsigned>(self));
  }

  void to_firmware() override {
    start_switch(&harness_fake_stack_, stack_.bottom(), stack_.size());
    swapcontext(&harness_, &firmware_);
    finish_switch(harness_fake_stack_);
  }

  void to_harness() override {
    start_switch(&firmware_fake_stack_, harness_bottom_, harness_size_);
    swapcontext(&firmware_, &harness_);
    finish_switch(firmware_fake_stack_);
  }

 private:
  static void entry(unsigned high, unsigned low) {
    auto *self = reinterpret_cast<FiberTurns *>(static_cast<std::uintptr_t>(high) << 32 | low);
    self->first_run();
    try {
      self->body_();
    } catch (...) {
      std::fputs("firmware side: an exception left the machine's body\n", stderr);
      std::abort();
    }
    // The body is over: back to the harness for good (this stack is not resumed again).
    self->start_switch(nullptr, self->harness_bottom_, self->harness_size_);
    setcontext(&self->harness_);
  }

  void first_run() {
#ifdef TVW_ASAN_FIBERS
    const void *bottom = nullptr;
    __sanitizer_finish_switch_fiber(nullptr, &bottom, &harness_size_);
    harness_bottom_ = bottom;
#endif
  }

  // AddressSanitizer's fiber annotations (nothing without it).
  void start_switch([[maybe_unused]] void **fake_stack, [[maybe_unused]] const void *bottom,
                    [[maybe_unused]] std::size_t size) {
#ifdef TVW_ASAN_FIBERS
    __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#endif
  }
  void finish_switch([[maybe_unused]] void *fake_stack) {
#ifdef TVW_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  }

  std::function<void()> body_;
  FiberStack stack_;
  ucontext_t harness_{}, firmware_{};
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
