// Basic types and constants of the simulated board.
#pragma once
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace sim {

// One cycle of the 57.272727 MHz system clock (16 x the 3.579545 MHz colour subcarrier); the
// peripheral bus runs at the same clock.
using Cycle = std::uint64_t;
inline constexpr Cycle kNever = std::numeric_limits<Cycle>::max();
inline constexpr double kSystemClockHz = 315e6 / 88.0 * 16.0;

// Video frame of the firmware's generator: 262 lines of 3632 cycles.
inline constexpr Cycle kLineCycles = 3632;
inline constexpr Cycle kFrameCycles = 262 * kLineCycles;

inline constexpr Cycle cycles_from_seconds(double s) { return static_cast<Cycle>(s * kSystemClockHz + 0.5); }
inline constexpr double seconds_from_cycles(Cycle c) { return static_cast<double>(c) / kSystemClockHz; }

// A fault of the simulated board or of the firmware's use of it: an unmodelled address, an
// impossible configuration. It stops the run and names what went wrong.
class SimError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string hex32(std::uint32_t v);

// A machine's state as bytes (state_archive.h): each model saves and loads its own.
class StateWriter;
class StateReader;

}  // namespace sim
