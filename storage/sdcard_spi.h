// SD card driver in SPI mode on SPI2: SCK2 on RB15, SDO2 on RB5, SDI2 from RA4 (pin select
// set by start-up), chip select on RA0. Standard-capacity cards (version 1 and 2, byte
// addresses) and high-capacity cards (block addresses); single-block reads and writes.
// Every wait is bounded by a count of clocked bytes (storage/fs_config.h), so a card that
// stops answering gives an error, never a hang.
#pragma once
#include "storage/diskio.h"

// The card as the disk under the FAT layer.
extern const DiskIo sdcard_disk;
