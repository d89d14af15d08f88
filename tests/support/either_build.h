// The booted machine of either build, for the tests that run on both: the native firmware
// (its globals read in place) or the chip image on the M4K core (the same globals read from
// the core's RAM by their symbols). The native build's passes take no time and the chip's do,
// so a test on both waits for the state it checks rather than for a number of frames.
//
// A firmware global is named once, by FIRMWARE(board, name): the native object for the host
// build, its symbol for the chip image. Pointers are read as addresses (std::uintptr_t), the
// chip's being 32 bits wide, so that they compare with each other and with address().
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "sim/board/machine.h"
#include "sim/m4k/m4k_core.h"
#include "tests/support/built_chip_image.h"
#include "video/composite.h"
#include "video/tvram.h"

// The value of firmware global `name` on `board`'s build (an EitherBuild or what forwards
// its accessors): FIRMWARE(ed, cx), FIRMWARE(ed, cursorbp1) for a pointer's address.
#define FIRMWARE(board, name) (board).value(name, #name)
// A NUL-terminated string in a firmware char array: FIRMWARE_STRING(ed, currentfile).
#define FIRMWARE_STRING(board, name) (board).string(name, #name)

namespace testsupport {

enum class Build { Native, Chip };

inline std::ostream &operator<<(std::ostream &out, Build b) { return out << (b == Build::Native ? "Native" : "Chip"); }
inline std::string build_name(Build b) { return b == Build::Native ? "Native" : "Chip"; }

class EitherBuild {
 public:
  EitherBuild(Build build, const sim::BoardConfig &config)
      : machine_(build == Build::Native ? std::make_unique<sim::Machine>(config)
                                        : std::make_unique<sim::Machine>(config, chiprig::built_image(),
                                                                         sim::chip::CostModel{})) {}

  sim::Machine &machine() { return *machine_; }
  Build build() const { return chip() ? Build::Chip : Build::Native; }

  // A firmware global: a number, or a pointer as its address.
  template <typename T>
  auto value(const T &native, const char *symbol) const {
    using V = std::remove_cv_t<T>;
    static_assert(std::is_trivially_copyable_v<V> && !std::is_array_v<V>, "read arrays with element() or bytes()");
    if constexpr (std::is_pointer_v<V>) {
      if (!chip()) return reinterpret_cast<std::uintptr_t>(native);
      return static_cast<std::uintptr_t>(chiprig::chip_global<std::uint32_t>(*chip(), symbol));
    } else {
      if (!chip()) return static_cast<V>(native);
      return chiprig::chip_global<V>(*chip(), symbol);
    }
  }
  // Element i of a firmware array of numbers.
  template <typename T, std::size_t N>
  std::remove_cv_t<T> element(T (&native)[N], const char *symbol, std::size_t i) const {
    if (i >= N) throw std::out_of_range(std::string(symbol) + " has no element " + std::to_string(i));
    if (!chip()) return native[i];
    return chip_read<std::remove_cv_t<T>>(address_of(symbol) + i * sizeof(T));
  }
  // The NUL-terminated string in a firmware char array.
  template <std::size_t N>
  std::string string(const char (&native)[N], const char *symbol) const {
    const std::string s = bytes(address(native, symbol), N);
    return s.substr(0, s.find('\0'));
  }
  // The address of a firmware object (what a pointer to it holds on its build).
  template <typename T>
  std::uintptr_t address(const T &native, const char *symbol) const {
    return chip() ? address_of(symbol) : reinterpret_cast<std::uintptr_t>(&native);
  }
  // `n` bytes of firmware memory from `at` (an address of the build, as value() gives it).
  std::string bytes(std::uintptr_t at, std::size_t n) const {
    std::string out(n, '\0');
    if (!chip()) {
      if (n) std::memcpy(out.data(), reinterpret_cast<const void *>(at), n);
    } else if (!chip()->read_memory(static_cast<std::uint32_t>(at), out.data(), n)) {
      throw std::runtime_error("the chip image has no RAM at " + std::to_string(at));
    }
    return out;
  }
  // Writes firmware memory from `at` (between two runs of the machine).
  void write_bytes(std::uintptr_t at, const std::string &data) {
    if (!chip()) {
      std::memcpy(reinterpret_cast<void *>(at), data.data(), data.size());
    } else if (!machine_->chip_core()->write_memory(static_cast<std::uint32_t>(at), data.data(), data.size())) {
      throw std::runtime_error("the chip image has no RAM at " + std::to_string(at));
    }
  }
  // Sets a firmware global of numbers.
  template <typename T>
  void set(T &native, const char *symbol, std::remove_cv_t<T> v) {
    if (!chip()) {
      native = v;
      return;
    }
    write_bytes(address_of(symbol), std::string(reinterpret_cast<const char *>(&v), sizeof v));
  }

  // Whether the foreground sleeps in a wait with no handler running: always on the native
  // build, whose foreground runs between the board's events in no time.
  bool foreground_waiting() const { return !chip() || chip()->waiting(); }

  // TVRAM[index] of the running firmware.
  unsigned char tvram(int index) const {
    return element(TVRAM, "TVRAM", static_cast<std::size_t>(index));
  }
  std::uint16_t drawcount() const { return value(::drawcount, "drawcount"); }

 private:
  const sim::chip::M4kCore *chip() const { return machine_->chip_core(); }
  std::uintptr_t address_of(const char *symbol) const {
    const auto addr = chip()->image().symbol(symbol);
    if (!addr) throw std::runtime_error(std::string("the chip image names no ") + symbol);
    return *addr;
  }
  template <typename V>
  V chip_read(std::uintptr_t at) const {
    V v{};
    if (!chip()->read_memory(static_cast<std::uint32_t>(at), &v, sizeof v))
      throw std::runtime_error("the chip image has no RAM at " + std::to_string(at));
    return v;
  }

  std::unique_ptr<sim::Machine> machine_;
};

// Names a parametrised case by its build.
inline std::string build_case_name(const testing::TestParamInfo<Build> &info) { return build_name(info.param); }

}  // namespace testsupport
