// A tmux session of its own (its server's socket in the test's directory) running one shell
// command, for the terminal front end's tests that look at the pane as text: keys sent, the
// pane read back plainly or with its colours, the window resized.
#pragma once
#include <string>

#include "tests/support/tvwriter_process.h"

namespace tvw_test {

class TmuxPane {
 public:
  TmuxPane(const ScratchDir &dir, const std::string &command)
      : prefix_("tmux -S " + quoted(dir.file("tmux.socket")) + " ") {
    int status = -1;
    shell(prefix_ + "-f /dev/null new-session -d -x 80 -y 30 -c " + quoted(dir.path().string()) + " " +
              quoted(command),
          &status);
    started_ = status == 0;
  }
  ~TmuxPane() { shell(prefix_ + "kill-server 2>/dev/null"); }
  TmuxPane(const TmuxPane &) = delete;
  TmuxPane &operator=(const TmuxPane &) = delete;
  bool started() const { return started_; }

  std::string pane() const { return shell(prefix_ + "capture-pane -p"); }
  // The pane with its colours as SGR sequences (tmux's form of what was drawn).
  std::string pane_with_colours() const { return shell(prefix_ + "capture-pane -p -e"); }
  void keys(const std::string &keys) const { shell(prefix_ + "send-keys " + keys); }
  void text(const std::string &text) const { shell(prefix_ + "send-keys -l " + quoted(text)); }
  void resize(int columns, int rows) const {
    shell(prefix_ + "resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }
  // Waits until the pane shows `text`; whether it did in time.
  bool wait_for(const std::string &text) const {
    return eventually([&] { return pane().find(text) != std::string::npos; });
  }

 private:
  std::string prefix_;
  bool started_ = false;
};

}  // namespace tvw_test
