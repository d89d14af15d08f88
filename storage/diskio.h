// The narrow seam under the FAT layer: five calls on 512-byte blocks of one disk. The SD
// card driver fills it on the board; a test puts a RAM disk there instead.
#pragma once
#include <stdint.h>

// Results of the disk calls.
typedef enum {
  DISK_OK = 0,
  DISK_NOT_READY,  // no card, or not initialised
  DISK_ERROR,      // the card refused or did not answer
} DiskResult;

typedef struct {
  DiskResult (*initialize)(void);                       // (re)starts the disk; DISK_OK when ready
  DiskResult (*status)(void);                           // DISK_OK while the disk started last is still there and ready
  DiskResult (*read)(uint32_t lba, uint8_t *buf);       // one block into buf[512]
  DiskResult (*write)(uint32_t lba, const uint8_t *buf);// one block from buf[512], on the card when DISK_OK
  DiskResult (*sync)(void);                             // every accepted write is on the medium
} DiskIo;
