// Build-time constants of the file system: the SD card's SPI clocks and time-outs, and the
// fixed time stamp of the files written (the board has no clock).
#pragma once
#include <stdint.h>

// --- SPI2 clocks: SCK = PBCLK / (2 x (BRG + 1)); the peripheral bus runs at the core clock.
#define FS_PBCLK_HZ 57272727u
// Card identification runs at 100 to 400 kHz: BRG 71 gives 397.7 kHz.
#define SD_SLOW_BRG 71u
// Data transfer after initialisation, up to 25 MHz: BRG 1 gives 14.3 MHz (BRG 0, 28.6 MHz,
// would be too fast for a default-speed card).
#define SD_FAST_BRG 1u

#define SD_SCK_HZ(brg) (FS_PBCLK_HZ / (2u * ((brg) + 1u)))
#define SD_SLOW_HZ SD_SCK_HZ(SD_SLOW_BRG)
#define SD_FAST_HZ SD_SCK_HZ(SD_FAST_BRG)
static_assert(SD_SLOW_HZ >= 100000u && SD_SLOW_HZ <= 400000u, "identification clock out of range");
static_assert(SD_FAST_HZ <= 25000000u, "a default-speed card takes at most 25 MHz");

// --- Time-outs. Every wait of the driver counts the bytes it clocks; a byte takes at least
// 8 SCK periods, so a count of (time x clock / 8) bytes lasts at least that time.
#define SD_BYTES_FOR_MS(ms, hz) ((uint32_t)(((uint64_t)(ms) * (hz)) / 8000u) + 1u)
#define SD_POWER_UP_MS 1u     // supply ramp before the first clocks
#define SD_INIT_MS 1000u      // ACMD41 until the card leaves the idle state
#define SD_READ_MS 100u       // command to start-block token (SDSC and SDHC limit)
#define SD_WRITE_MS 250u      // programming busy after a block write
#define SD_READY_MS 500u      // card busy before a command is sent
#define SD_RESPONSE_BYTES 10u // NCR: the response comes within 8 bytes; two spare
#define SD_CMD0_TRIES 10u     // CMD0 until the card answers "idle"
#define SD_POWER_UP_CLOCK_BYTES 10u  // 80 clocks with CS high (at least 74)

// --- The sector size of the cards and volumes in use (the only one supported).
#define FS_SECTOR_SIZE 512u

// --- The time stamp written into created and rewritten files: 2024-01-01 00:00:00.
#define FS_FIXED_YEAR 2024u
#define FS_FIXED_DATE ((uint16_t)(((FS_FIXED_YEAR - 1980u) << 9) | (1u << 5) | 1u))
#define FS_FIXED_TIME ((uint16_t)0)
static_assert(FS_FIXED_YEAR >= 1980u && FS_FIXED_YEAR <= 2107u, "FAT dates run from 1980 to 2107");
