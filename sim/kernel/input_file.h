// A run's input files (the chip image, a key script) read whole, bounded: only a regular file
// (links followed) is taken, never a FIFO, a device or a directory, which could block the
// open or never end; and only up to a size the input can have, told by the file's size before
// a byte is read.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// The file's bytes; nothing when it is refused or cannot be read, with `why` saying what the
// file is ("is a directory", "is a FIFO, not a regular file", "is 3221225472 bytes, more than
// the 8388608 ...") to follow its name in a message.
std::optional<std::string> read_input_file(const std::string &path, std::uint64_t limit, std::string &why);

}  // namespace sim
