// Turn-taking between the harness and the firmware: two sides of one program that never run
// at the same time. The harness gives the firmware the turn with `to_firmware()`, which
// returns when the firmware hands it back with `to_harness()` or its body returns. Every
// implementation gives the same run: only the cost of a hand-over differs.
//
// - Threads: the firmware's body runs on a thread of its own, the turn passed with a mutex
//   and a condition variable. Works wherever threads do.
// - Fibers: the body runs on a stack of its own in the harness's thread, the turn passed by
//   switching stacks (ucontext natively, emscripten's fibers with Asyncify in the browser,
//   where threads would need cross-origin isolation). Much cheaper per hand-over.
// - Inline: no side of its own and no hand-over: the body runs on the harness's stack at the
//   first `to_firmware()`, to its end, and the harness's work is done in calls from inside
//   it (sim::Machine::run_stops). For runs whose harness work is known in advance; in the
//   browser this needs no Asyncify, whose instrumentation slows all of the firmware's code.
//
// The body starts at the first `to_firmware()`. Destroying the turns is allowed before that
// (the body never runs) or after the body has returned, never while it is paused inside.
// Exceptions do not cross from one side to the other: the body catches its own.
#pragma once
#include <functional>
#include <memory>

namespace sim {

class Turns {
 public:
  enum class Kind { Default, Threads, Fibers, Inline };

  virtual ~Turns() = default;
  virtual void to_firmware() = 0;  // harness side
  virtual void to_harness() = 0;   // firmware side, from inside the body

  // The default of this platform: fibers (the faster hand-over, also under the sanitizers).
  static constexpr Kind kDefault = Kind::Fibers;
  static std::unique_ptr<Turns> make(Kind kind, std::function<void()> body);
};

std::unique_ptr<Turns> make_thread_turns(std::function<void()> body);
std::unique_ptr<Turns> make_fiber_turns(std::function<void()> body);
std::unique_ptr<Turns> make_inline_turns(std::function<void()> body);

const char *turns_name(Turns::Kind kind);

}  // namespace sim
