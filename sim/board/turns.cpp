/*
 * Picks the turn-taking implementation at run time; Default is resolved to kDefault first, and
 * whatever is not Threads then gets fibers.
 */
#include "sim/board/turns.h"

namespace sim {

std::unique_ptr<Turns> Turns::make(Kind kind, std::function<void()> body) {
  if (kind == Kind::Default) kind = kDefault;
  return kind == Kind::Threads ? make_thread_turns(std::move(body)) : make_fiber_turns(std::move(body));
}

const char *turns_name(Turns::Kind kind) {
  if (kind == Turns::Kind::Default) kind = Turns::kDefault;
  return kind == Turns::Kind::Threads ? "threads" : "fibers";
}

}  // namespace sim
