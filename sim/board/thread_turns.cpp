// Turns on two threads: the firmware's body on a thread of its own, the turn passed with a
// mutex and a condition variable, so that exactly one side runs at a time.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim/board/turns.h"

namespace sim {

namespace {

class ThreadTurns final : public Turns {
 public:
  explicit ThreadTurns(std::function<void()> body) : body_(std::move(body)) {}
  ~ThreadTurns() override {
    if (thread_.joinable()) thread_.join();  // the body has returned: the thread is ending
  }

  void to_firmware() override {
    if (!thread_.joinable()) {
      side_ = Side::Firmware;
      thread_ = std::thread([this] { run_body(); });
    } else {
      pass(Side::Firmware);
    }
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return side_ == Side::Harness; });
  }

  void to_harness() override {
    pass(Side::Harness);
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return side_ == Side::Firmware; });
  }

 private:
  enum class Side { Harness, Firmware };

  void pass(Side to) {
    {
      std::lock_guard lock(mutex_);
      side_ = to;
    }
    cv_.notify_all();
  }

  void run_body() {
    body_();
    pass(Side::Harness);
  }

  std::function<void()> body_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Side side_ = Side::Harness;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Turns> make_thread_turns(std::function<void()> body) {
  return std::make_unique<ThreadTurns>(std::move(body));
}

}  // namespace sim
