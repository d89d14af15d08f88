// Turns on two fibers in the browser (emscripten's fibers over Asyncify): the firmware's body
// runs on a C stack of its own, and a hand-over unwinds one side's call stack into its
// Asyncify buffer and rewinds the other's. Only code that is on the stack at a hand-over
// needs Asyncify's instrumentation: web/CMakeLists.txt leaves the board models out of it.
#ifdef __EMSCRIPTEN__
#include <emscripten/fiber.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/board/turns.h"

namespace sim {

namespace {

class WasmFiberTurns final : public Turns {
 public:
  static constexpr std::size_t kCStack = 1u << 20, kAsyncifyStack = 256u << 10;

  explicit WasmFiberTurns(std::function<void()> body)
      : body_(std::move(body)), c_stack_(kCStack), firmware_unwound_(kAsyncifyStack), harness_unwound_(kAsyncifyStack) {
    emscripten_fiber_init(&firmware_, &WasmFiberTurns::entry, this, c_stack_.data(), c_stack_.size(),
                          firmware_unwound_.data(), firmware_unwound_.size());
    emscripten_fiber_init_from_current_context(&harness_, harness_unwound_.data(), harness_unwound_.size());
  }

  void to_firmware() override { emscripten_fiber_swap(&harness_, &firmware_); }
  void to_harness() override { emscripten_fiber_swap(&firmware_, &harness_); }

 private:
  static void entry(void *arg) {
    auto *self = static_cast<WasmFiberTurns *>(arg);
    try {
      self->body_();
    } catch (...) {
      std::fputs("firmware side: an exception left the machine's body\n", stderr);
      std::abort();
    }
    // The body is over: back to the harness for good (a fiber's entry must never return).
    emscripten_fiber_swap(&self->firmware_, &self->harness_);
  }

  std::function<void()> body_;
  std::vector<char> c_stack_, firmware_unwound_, harness_unwound_;
  emscripten_fiber_t harness_{}, firmware_{};
};

}  // namespace

std::unique_ptr<Turns> make_fiber_turns(std::function<void()> body) {
  return std::make_unique<WasmFiberTurns>(std::move(body));
}

}  // namespace sim
#endif
