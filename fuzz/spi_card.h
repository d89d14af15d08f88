// The fuzz target's SD card on SPI2: the SFRs the SD card driver uses, bound to a small card
// model in SPI mode (CMD0, 8, 13, 16, 17, 24, 55, 58, ACMD41; high capacity, block numbers)
// over the fuzz input's disk. Each command the card takes draws one byte from a fault list:
// most are "behave"; the others answer with garbage, stay silent (the driver's time-outs),
// report errors, corrupt the data block, stay busy, or make the card vanish.
#pragma once
#include <cstdint>
#include <functional>

namespace fuzzcard {

struct Disk {
  std::function<void(std::uint32_t lba, std::uint8_t *buf)> read;
  std::function<void(std::uint32_t lba, const std::uint8_t *buf)> write;
};

// Puts a fresh card in the slot (in native mode, as after power-up) with its fault list.
void insert(const Disk &disk, const std::uint8_t *faults, std::size_t n);
// Whether a fault may have changed data on the wire without an error (CRCs are off): bytes
// read back may then differ from the ones written.
bool data_corrupted();

}  // namespace fuzzcard
