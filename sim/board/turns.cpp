/*
 * Picks the implementation of turn-taking for a kind and names it, both resolving `Default` to the
 * platform's `kDefault` first.
 */
#include "sim/board/turns.h"

namespace sim {

std::unique_ptr<Turns> Turns::make(Kind kind, std::function<void()> body) {
  if (kind == Kind::Default) kind = kDefault;
  switch (kind) {
    case Kind::Threads: return make_thread_turns(std::move(body));
    case Kind::Inline: return make_inline_turns(std::move(body));
    // `Default` is already replaced, so of the named kinds only `Fibers` arrives here.
    default: return make_fiber_turns(std::move(body));
  }
}

const char *turns_name(Turns::Kind kind) {
  if (kind == Turns::Kind::Default) kind = Turns::kDefault;
  switch (kind) {
    case Turns::Kind::Threads: return "threads";
    case Turns::Kind::Inline: return "inline";
    default: return "fibers";
  }
}

}  // namespace sim
