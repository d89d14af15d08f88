// Formats a card image the way a new SD card comes: an MBR with one primary partition from
// 1 MiB to the end of the card, holding an empty FAT16 volume (up to 2 GiB) or FAT32 volume
// (above), both FATs, and on FAT32 the FSInfo sector and the backup boot sector. The image
// file is written sparse: only the sectors with content are written.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

inline constexpr std::uint64_t kDefaultCardBytes = 64ull << 20;
inline constexpr std::uint32_t kCardPartitionStart = 2048;  // sectors (1 MiB)

// Creates (or replaces) `path` as a formatted card of `bytes` (a multiple of 1 MiB, at
// least 16 MiB); SimError when that size cannot be formatted.
void format_card_image(const std::string &path, std::uint64_t bytes = kDefaultCardBytes);

}  // namespace sim
