// Turns without a side of its own: the body runs on the harness's stack, to its end, at the
// first hand-over to it. The harness's work is done inside it, where the body calls back.
#include "sim/board/turns.h"

namespace sim {

namespace {

class InlineTurns final : public Turns {
 public:
  explicit InlineTurns(std::function<void()> body) : body_(std::move(body)) {}

  void to_firmware() override {
    if (started_) return;  // the body ran to its end: nothing is left to run
    started_ = true;
    body_();
  }
  // There is no harness side to hand over to: the caller is the harness's work.
  void to_harness() override {}

 private:
  std::function<void()> body_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<Turns> make_inline_turns(std::function<void()> body) {
  return std::make_unique<InlineTurns>(std::move(body));
}

}  // namespace sim
