// The key events into which the noise tests on the PS/2 line put their spikes, as the
// keyboard model types them.
#pragma once
#include <string>

#include "sim/devices/ps2_keyboard.h"
#include "sim/kernel/types.h"

namespace testsupport {

enum class KeyEvent { IdleLine, Make, BreakWithPrefix, LedCommand };

// Schedules `event` on the keyboard from `start`; what it types.
inline std::string key_event_at(sim::Ps2Keyboard &kb, KeyEvent event, sim::Cycle start) {
  using K = sim::Ps2Key;
  const auto ms = [](double v) { return sim::cycles_from_seconds(v * 1e-3); };
  switch (event) {
    case KeyEvent::IdleLine: return "";
    case KeyEvent::Make:
      kb.act_at(start, {K::X, true});
      kb.act_at(start + ms(4), {K::X, false});
      return "x";
    case KeyEvent::BreakWithPrefix:  // E0 F0 14: Right Ctrl let go (pressed a while before)
      kb.act_at(start, {K::RightCtrl, false});
      return "";
    case KeyEvent::LedCommand:  // Scroll Lock: its make, then the host's ED and LED byte
      kb.act_at(start, {K::ScrollLock, true});
      kb.act_at(start + ms(9), {K::ScrollLock, false});
      return "";
  }
  return "";
}

}  // namespace testsupport
