// Our FAT layer: FAT12, FAT16 and FAT32 volumes (the type from the cluster count alone), on a
// disk with an MBR partition table or without one, the root directory only, 8.3 names
// (long-name entries are skipped), one open file at a time.
//
// Saving is safe: a file opened for writing gets a fresh cluster chain, and only closing it
// switches its directory entry to that chain (one sector write) and then frees the old one,
// unless another entry of the root or a directory reaches a cluster of it (cross-linked
// files): such a chain stays allocated as lost clusters. A failure or a power cut before the
// switch leaves the old file whole, at worst with lost clusters. Both FAT copies are written alike; FSInfo on FAT32 holds either the exact free
// count or "unknown" while a change is under way. Everything read from the disk is checked
// before it is used: a damaged volume gives an error, never a hang or a write outside it.
//
// RAM on the chip: one 512-byte sector buffer and 136 bytes of state (the SD card driver
// adds 8).
#pragma once
#include <stdint.h>

#include "storage/diskio.h"

// Results of the layer. A file that failed keeps its first error until it is closed.
typedef enum {
  FAT_OK = 0,
  FAT_NOT_READY,    // no disk, or it did not start
  FAT_DISK_ERROR,   // a block read or write failed
  FAT_NO_VOLUME,    // no FAT volume this layer accepts
  FAT_CORRUPT,      // a structure on the volume is out of range or inconsistent
  FAT_NOT_MOUNTED,  // no successful mount yet
  FAT_NOT_FOUND,    // no such file, or no further match
  FAT_DENIED,       // a directory, the volume label, a read-only file, or the wrong direction
  FAT_DIR_FULL,     // no free entry in a fixed-size root directory
  FAT_DISK_FULL,    // no free cluster left
  FAT_BUSY,         // another file is open
  FAT_INVALID,      // not an open file
} FatResult;

// The open file. There is one; FSFILE handles point at it.
struct FatFile {
  uint8_t mode;            // 0 closed, 'R' reading, 'W' writing
  uint8_t error;           // FatResult that stopped the file; FAT_OK while it works
  uint8_t replaces;        // writing: the directory entry holds an old file to replace
  uint32_t size;           // bytes in the file (reading) or written so far (writing)
  uint32_t pos;            // reading: bytes read so far
  uint32_t first;          // first cluster of the chain; 0 for none
  uint32_t cluster;        // reading: the cluster at index `cluster_index` of the chain
  uint32_t cluster_index;  // reading: its place in the chain
  uint32_t run_start;      // writing: the clusters allocated but not yet entered in the FAT
  uint32_t run_length;
  uint32_t entry_lba;      // sector of the directory entry (or of the free slot to take)
  uint16_t entry_offset;   // its byte offset in that sector
  uint32_t old_first;      // writing: the old chain, freed after the switch
  uint32_t old_clusters;
  uint8_t name[11];        // writing: the 8.3 name, blank-padded, as stored
};

// One directory entry as a search reports it.
typedef struct {
  uint8_t name[11];  // as stored, a leading 0x05 given back as 0xE5
  uint8_t attr;
  uint32_t size;
} FatEntry;

#define FAT_ATTR_READ_ONLY 0x01u
#define FAT_ATTR_HIDDEN 0x02u
#define FAT_ATTR_SYSTEM 0x04u
#define FAT_ATTR_VOLUME 0x08u
#define FAT_ATTR_DIRECTORY 0x10u
#define FAT_ATTR_ARCHIVE 0x20u
#define FAT_ATTR_LONG_NAME 0x0Fu

extern struct FatFile fat_file;  // the one open file; written by the calls below
extern uint16_t fat_generation;  // counts mounts, so a search from before a remount is refused; written by fat_mount

// Puts a disk under the layer (the SD card unless a test chose another); takes effect at
// the next mount.
void fat_attach_disk(const DiskIo *disk);

// Starts the disk and mounts the FAT volume on it; any open file is dropped unwritten.
FatResult fat_mount(void);
// Keeps the volume usable between files: when no file is open and the disk is not the one
// mounted any more (a failed transfer; the card pulled, changed or edited elsewhere and put
// back, which its status call finds out), mounts it again, reading the volume afresh, so
// that nothing cached from another card is used. FAT_OK when files can be opened.
FatResult fat_ready(void);
// Opens `name` (11 bytes, upper case, blank-padded) for reading ('R') or writing ('W'). A
// file opened for writing starts empty; its old contents stay until fat_close.
FatResult fat_open(const uint8_t *name, char mode);
// Reads up to `len` bytes; *done tells how many came (fewer at the end of the file).
FatResult fat_read(uint8_t *dst, uint32_t len, uint32_t *done);
// Appends `len` bytes; *done tells how many were stored.
FatResult fat_write(const uint8_t *src, uint32_t len, uint32_t *done);
// Closes the file. After writing: FAT_OK means the file now holds what was written; any
// other result leaves the old file as it was (unless the disk failed in the write of the
// directory entry itself: either version may then be there, both whole).
FatResult fat_close(void);
// Finds the next root entry from index *next on whose name matches `pattern` (11 bytes, '?'
// matches any byte) and whose attribute bits all lie within `mask`; long-name parts are never
// found. Sets *next past it.
FatResult fat_find(uint32_t *next, const uint8_t *pattern, uint8_t mask, FatEntry *found);
