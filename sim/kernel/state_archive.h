// A machine's state as bytes: fixed-width little-endian fields and byte blocks, written and
// read back in the same order by each model. Every model's part opens with a tag of its
// own, so that a reader out of step with the archive names the part where it went wrong; a
// short, long or foreign archive is a SimError that says what was expected.
//
// A model lists its fields once, in a static template over itself and the archive:
//
//   template <typename Self, typename Archive>
//   void Timer::state_fields(Self &self, Archive &a) { a.part("timer"); a.io(self.con_, self.pr_); }
//
// The writer takes const fields, the reader fills them. Supported fields: integers, enums,
// bool, double, C arrays and std::array, std::string, std::vector (and vector<bool>),
// std::deque, std::optional, std::pair, std::map and std::multimap of those, and any type
// with a static `state_fields(Self &, Archive &)` of its own.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/kernel/types.h"

namespace sim {

static_assert(std::endian::native == std::endian::little, "the archive's fields are the host's little-endian bytes");

namespace archive_detail {
template <typename T> struct is_optional : std::false_type {};
template <typename T> struct is_optional<std::optional<T>> : std::true_type {};
template <typename T> struct is_pair : std::false_type {};
template <typename A, typename B> struct is_pair<std::pair<A, B>> : std::true_type {};
template <typename T> struct is_map : std::false_type {};
template <typename K, typename V, typename C, typename A> struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <typename K, typename V, typename C, typename A> struct is_map<std::multimap<K, V, C, A>> : std::true_type {};
template <typename T> struct is_sequence : std::false_type {};  // sized at run time
template <typename T, typename A> struct is_sequence<std::vector<T, A>> : std::true_type {};
template <typename T, typename A> struct is_sequence<std::deque<T, A>> : std::true_type {};
template <typename T> struct is_std_array : std::false_type {};
template <typename T, std::size_t N> struct is_std_array<std::array<T, N>> : std::true_type {};

// Plain numbers stored as their bytes, a whole contiguous run of them at once.
template <typename T>
inline constexpr bool is_number = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <typename T> struct is_number_block : std::false_type {};
template <typename T, std::size_t N> struct is_number_block<std::array<T, N>> : std::bool_constant<is_number<T>> {};
template <typename T, typename A> struct is_number_block<std::vector<T, A>> : std::bool_constant<is_number<T>> {};
}  // namespace archive_detail

class StateWriter {
 public:
  // A model's part begins: its tag (a short name) goes into the archive.
  void part(std::string_view tag) { put_string(tag); }
  // A count the reader must find the same (the number of drivers on a port, of owners of the
  // scheduler): fixed by the board's wiring, not by its state.
  void expect(std::string_view what, std::uint64_t n) {
    (void)what;
    put_number(n);
  }
  template <typename... T>
  void io(const T &...fields) {
    (one(fields), ...);
  }
  void bytes(const void *data, std::size_t n) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    out_.insert(out_.end(), p, p + n);
  }

  const std::vector<std::uint8_t> &data() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  template <typename T>
  void put_number(T v) {
    bytes(&v, sizeof v);
  }
  void put_string(std::string_view s) {
    put_number(static_cast<std::uint32_t>(s.size()));
    bytes(s.data(), s.size());
  }
  template <typename T>
  void one(const T &v) {
    using namespace archive_detail;
    if constexpr (std::is_same_v<T, bool>) {
      put_number(static_cast<std::uint8_t>(v));
    } else if constexpr (std::is_enum_v<T>) {
      put_number(static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (is_number<T>) {
      put_number(v);
    } else if constexpr (std::is_same_v<T, double>) {
      static_assert(sizeof(double) == 8);
      put_number(v);
    } else if constexpr (std::is_array_v<T>) {
      for (const auto &e : v) one(e);
    } else if constexpr (std::is_same_v<T, std::string>) {
      put_string(v);
    } else if constexpr (is_optional<T>::value) {
      one(v.has_value());
      if (v) one(*v);
    } else if constexpr (is_pair<T>::value) {
      one(v.first);
      one(v.second);
    } else if constexpr (is_number_block<T>::value) {
      if constexpr (!is_std_array<T>::value) put_number(static_cast<std::uint64_t>(v.size()));
      bytes(v.data(), v.size() * sizeof(typename T::value_type));
    } else if constexpr (is_std_array<T>::value) {
      for (const auto &e : v) one(e);
    } else if constexpr (is_sequence<T>::value || is_map<T>::value) {
      put_number(static_cast<std::uint64_t>(v.size()));
      for (const auto &e : v) one(static_cast<const typename T::value_type &>(e));
    } else {
      T::state_fields(v, *this);
    }
  }

  std::vector<std::uint8_t> out_;
};

class StateReader {
 public:
  explicit StateReader(std::span<const std::uint8_t> data) : data_(data) {}

  void part(std::string_view tag) {
    const std::size_t at = at_;
    const std::string found = get_string(64);
    if (found != tag)
      throw SimError("snapshot: the archive is out of step at byte " + std::to_string(at) + ": expected the part \"" +
                     std::string(tag) + "\", found \"" + printable(found) + "\"");
    part_ = tag;
  }
  void expect(std::string_view what, std::uint64_t n) {
    const auto found = get_number<std::uint64_t>();
    if (found != n)
      throw SimError("snapshot: the archive's machine has " + std::to_string(found) + " " + std::string(what) +
                     " where this one has " + std::to_string(n));
  }
  template <typename... T>
  void io(T &...fields) {
    (one(fields), ...);
  }
  void bytes(void *data, std::size_t n) {
    if (n > data_.size() - at_)
      throw SimError("snapshot: the archive ends early, " + std::to_string(n) + " bytes short of the part \"" + part_ +
                     "\" at byte " + std::to_string(at_));
    if (n == 0) return;  // an empty block may have no storage at all
    std::memcpy(data, data_.data() + at_, n);
    at_ += n;
  }
  // The archive has been read to its last byte.
  void expect_end() const {
    if (at_ != data_.size())
      throw SimError("snapshot: the archive goes on for " + std::to_string(data_.size() - at_) +
                     " bytes after its last part");
  }

 private:
  template <typename T>
  T get_number() {
    T v;
    bytes(&v, sizeof v);
    return v;
  }
  // A count of elements of at least `element` bytes each: more than the archive can hold is
  // a damaged archive, refused before anything is allocated.
  std::size_t get_count(std::size_t element) {
    const auto n = get_number<std::uint64_t>();
    if (n > (data_.size() - at_) / (element ? element : 1))
      throw SimError("snapshot: the part \"" + part_ + "\" counts " + std::to_string(n) +
                     " elements, more than the archive holds");
    return static_cast<std::size_t>(n);
  }
  std::string get_string(std::size_t limit) {
    const auto n = get_number<std::uint32_t>();
    if (n > limit || n > data_.size() - at_)
      throw SimError("snapshot: the archive is damaged at byte " + std::to_string(at_) + " (a text of " +
                     std::to_string(n) + " bytes)");
    std::string s(n, '\0');
    bytes(s.data(), n);
    return s;
  }
  static std::string printable(const std::string &s) {
    std::string out;
    for (char c : s) out += c >= 0x20 && c < 0x7F ? c : '?';
    return out;
  }
  template <typename T>
  void one(T &v) {
    using namespace archive_detail;
    if constexpr (std::is_same_v<T, bool>) {
      const auto b = get_number<std::uint8_t>();
      if (b > 1) throw SimError("snapshot: a flag of the part \"" + part_ + "\" reads " + std::to_string(b));
      v = b != 0;
    } else if constexpr (std::is_enum_v<T>) {
      v = static_cast<T>(get_number<std::underlying_type_t<T>>());
    } else if constexpr (is_number<T>) {
      v = get_number<T>();
    } else if constexpr (std::is_same_v<T, double>) {
      v = get_number<double>();
    } else if constexpr (std::is_array_v<T>) {
      for (auto &e : v) one(e);
    } else if constexpr (std::is_same_v<T, std::string>) {
      v = get_string(data_.size());
    } else if constexpr (is_optional<T>::value) {
      bool has = false;
      one(has);
      if (!has) {
        v.reset();
      } else {
        typename T::value_type e{};
        one(e);
        v = std::move(e);
      }
    } else if constexpr (is_pair<T>::value) {
      one(v.first);
      one(v.second);
    } else if constexpr (is_number_block<T>::value) {
      if constexpr (!is_std_array<T>::value) v.resize(get_count(sizeof(typename T::value_type)));
      bytes(v.data(), v.size() * sizeof(typename T::value_type));
    } else if constexpr (is_std_array<T>::value) {
      for (auto &e : v) one(e);
    } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
      v.resize(get_count(1));
      for (std::size_t i = 0; i < v.size(); ++i) {
        bool b = false;
        one(b);
        v[i] = b;
      }
    } else if constexpr (is_sequence<T>::value) {
      v.clear();
      v.resize(get_count(1));
      for (auto &e : v) one(e);
    } else if constexpr (is_map<T>::value) {
      v.clear();
      for (std::size_t n = get_count(1); n > 0; --n) {
        std::pair<typename T::key_type, typename T::mapped_type> e{};
        one(e);
        v.insert(v.end(), std::move(e));
      }
    } else {
      T::state_fields(v, *this);
    }
  }

  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
  std::string part_ = "(the archive's head)";
};

}  // namespace sim
