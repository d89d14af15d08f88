// UTF-8 in and out: the terminal's input, key scripts and the screen text.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sim::frontend {

struct DecodedChar {
  char32_t code_point;
  std::size_t length;  // bytes taken
};
// The character at the start of `bytes`; none when they are not UTF-8 or end inside it.
std::optional<DecodedChar> decode_utf8(std::string_view bytes);
// How many bytes the character starting with `lead` has (1 for a byte that cannot lead).
std::size_t utf8_length(unsigned char lead);
void append_utf8(std::string &out, char32_t code_point);

}  // namespace sim::frontend
