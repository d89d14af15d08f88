// The FAT layer: one sector window shared by the FAT, the directory and file data; the
// volume's geometry; cluster chains; the root directory; and the one open file.

#include "storage/fat.h"

#include <string.h>

#include "storage/fs_config.h"
#include "storage/sdcard_spi.h"

// ---------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------

#define NO_SECTOR 0xFFFFFFFFu
#define ENTRY_SIZE 32u
#define ENTRIES_PER_SECTOR (FS_SECTOR_SIZE / ENTRY_SIZE)
#define MAX_DIR_ENTRIES 65536u  // the largest directory FAT allows
#define FREE_UNKNOWN 0xFFFFFFFFu

// Boot sector and BPB fields (byte offsets).
#define BPB_BYTES_PER_SEC 11
#define BPB_SEC_PER_CLUS 13
#define BPB_RSVD_SEC 14
#define BPB_NUM_FATS 16
#define BPB_ROOT_ENTRIES 17
#define BPB_TOT_SEC16 19
#define BPB_FAT_SZ16 22
#define BPB_TOT_SEC32 32
#define BPB_FAT_SZ32 36
#define BPB_EXT_FLAGS 40
#define BPB_FS_VER 42
#define BPB_ROOT_CLUS 44
#define BPB_FS_INFO 48
#define SIGNATURE 510
#define MBR_TABLE 446

// FSInfo fields.
#define FSI_LEAD 0
#define FSI_STRUC 484
#define FSI_FREE 488
#define FSI_NEXT 492
#define FSI_TRAIL 508

// Directory entry fields.
#define DIR_NAME 0
#define DIR_ATTR 11
#define DIR_CRT_TIME 14
#define DIR_CRT_DATE 16
#define DIR_ACC_DATE 18
#define DIR_CLUS_HI 20
#define DIR_WRT_TIME 22
#define DIR_WRT_DATE 24
#define DIR_CLUS_LO 26
#define DIR_SIZE 28
#define DIR_FREE_REST 0x00u  // this entry and all after it are free
#define DIR_DELETED 0xE5u
#define DIR_KANJI_E5 0x05u   // stands for a first byte of 0xE5

// FSInfo states.
#define FSINFO_NONE 0     // no FSInfo, or its count unknown: never written
#define FSINFO_EXACT 1    // the count on the card is exact
#define FSINFO_MARKED 2   // marked unknown on the card while the FAT changes

// ---------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------

// All of it belongs to the foreground (every file-system call runs there).
struct FatFile fat_file;                        // the one open file; fat_open, fat_read, fat_write, fat_close
uint16_t fat_generation;                        // counts mounts; fat_mount

static const DiskIo *fat_disk = &sdcard_disk;   // the disk under the layer; fat_attach_disk
static uint8_t fat_win[FS_SECTOR_SIZE];         // the sector window: FAT, directory or file data; win_*
static uint32_t win_lba = NO_SECTOR;            // the sector in the window, NO_SECTOR for none; win_*
static uint8_t win_dirty;                       // 1 when the window differs from the disk; win_* and its writers
static uint8_t win_fat;                         // 1 when the window is a sector of the first FAT; win_load

// The mounted volume, set by fat_mount (read_bpb, read_fsinfo).
static uint8_t fat_mounted;                     // 1 after a successful mount
static uint8_t fat_type;                        // 12, 16 or 32
static uint8_t fat_copies;                      // number of FATs, 1 or 2
static uint32_t vol_start, vol_end;             // the volume's sectors: [vol_start, vol_end)
static uint32_t fat_start, fat_size;            // first sector and length of FAT copy 1
static uint32_t root_start, root_entries;       // FAT12/16: the fixed root directory
static uint32_t root_cluster;                   // FAT32: first cluster of the root
static uint32_t data_start;                     // sector of cluster 2
static uint32_t sec_per_clus;                   // sectors per cluster, a power of 2
static uint32_t max_cluster;                    // the last cluster number (count + 1)
static uint32_t fsinfo_lba;                     // FAT32: the FSInfo sector, 0 for none

// Allocation state, kept by fat_set, the allocator and the fsinfo_* functions.
static uint8_t fat_fsinfo;                      // FSINFO_NONE, _EXACT or _MARKED
static uint8_t write_failed;                    // 1 when a write failed since FSInfo was marked; win_flush
static uint32_t free_clusters;                  // the exact free count while fat_fsinfo is not NONE; fat_set
static uint32_t next_free;                      // where the search for a free cluster starts
static uint32_t dir_cursor_index;               // FAT32 root: chain position of dir_cursor_cluster; dir_locate
static uint32_t dir_cursor_cluster;             // FAT32 root: a cluster of the root's chain; dir_locate

// ---------------------------------------------------------------------------------------
// Private functions: bytes on disk
// ---------------------------------------------------------------------------------------

// Little-endian field readers and writers.
static uint16_t ld16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t ld32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
static void st16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static void st32(uint8_t *p, uint32_t v) {
  st16(p, v);
  st16(p + 2, v >> 16);
}

// ---------------------------------------------------------------------------------------
// Private functions: the sector window
// ---------------------------------------------------------------------------------------

// Writes the window back if it changed (a FAT sector to every copy); FAT_OK or FAT_DISK_ERROR.
static FatResult win_flush(void) {
  if (!win_dirty) return FAT_OK;
  win_dirty = 0;
  const uint32_t copies = win_fat ? fat_copies : 1;
  for (uint32_t i = 0; i < copies; ++i) {
    if (fat_disk->write(win_lba + i * fat_size, fat_win) != DISK_OK) {
      win_lba = NO_SECTOR;
      write_failed = 1;
      if (fat_file.mode == 'W' && fat_file.error == FAT_OK) fat_file.error = FAT_DISK_ERROR;
      return FAT_DISK_ERROR;
    }
  }
  return FAT_OK;
}

// Brings sector `lba` of the volume into the window; FAT_CORRUPT for one outside the volume.
static FatResult win_load(uint32_t lba, uint8_t is_fat) {
  if (lba < vol_start || lba >= vol_end) return FAT_CORRUPT;
  if (lba == win_lba) return FAT_OK;
  const FatResult r = win_flush();
  if (r != FAT_OK) return r;
  win_fat = is_fat;
  if (fat_disk->read(lba, fat_win) != DISK_OK) {
    win_lba = NO_SECTOR;
    return FAT_DISK_ERROR;
  }
  win_lba = lba;
  return FAT_OK;
}

// Makes the window sector `lba`, zeroed, without reading it (a sector about to be rewritten).
static FatResult win_fresh(uint32_t lba) {
  if (lba < vol_start || lba >= vol_end) return FAT_CORRUPT;
  const FatResult r = win_flush();
  if (r != FAT_OK) return r;
  memset(fat_win, 0, sizeof fat_win);
  win_lba = lba;
  win_fat = 0;
  win_dirty = 1;
  return FAT_OK;
}

// ---------------------------------------------------------------------------------------
// Private functions: FSInfo
// ---------------------------------------------------------------------------------------

// Writes the free count and next-free hint into FSInfo; FAT_OK also when its signatures are
// gone (it is then left alone).
static FatResult fsinfo_store(uint32_t count) {
  FatResult r = win_load(fsinfo_lba, 0);
  if (r != FAT_OK) return r;
  if (ld32(fat_win + FSI_LEAD) != 0x41615252u || ld32(fat_win + FSI_STRUC) != 0x61417272u) return FAT_OK;
  st32(fat_win + FSI_FREE, count);
  st32(fat_win + FSI_NEXT, next_free <= max_cluster ? next_free : 2u);  // past the last cluster the search wraps
  win_dirty = 1;
  return win_flush();
}

// Before the first FAT change: the card's count is marked unknown, so that a cut leaves it honest.
static FatResult fsinfo_mark(void) {
  if (fat_fsinfo != FSINFO_EXACT) return FAT_OK;
  fat_fsinfo = FSINFO_MARKED;
  write_failed = 0;
  return fsinfo_store(FREE_UNKNOWN);
}

// After the changes: the exact count goes back on the card, unless a write failed and the
// count may not match the FAT on the card (it then stays "unknown").
static void fsinfo_restore(void) {
  if (fat_fsinfo != FSINFO_MARKED || write_failed) return;
  if (fsinfo_store(free_clusters) == FAT_OK) fat_fsinfo = FSINFO_EXACT;
}

// ---------------------------------------------------------------------------------------
// Private functions: FAT entries and chains
// ---------------------------------------------------------------------------------------

static int cluster_valid(uint32_t c) { return c >= 2 && c <= max_cluster; }
static uint32_t cluster_lba(uint32_t c) { return data_start + (c - 2) * sec_per_clus; }
static uint32_t fat_eoc(void) { return fat_type == 12 ? 0xFFFu : fat_type == 16 ? 0xFFFFu : 0x0FFFFFFFu; }

// Reads byte `offset` of FAT copy 1 into *b.
static FatResult fat_byte(uint32_t offset, uint8_t *b) {
  const FatResult r = win_load(fat_start + offset / FS_SECTOR_SIZE, 1);
  if (r == FAT_OK) *b = fat_win[offset % FS_SECTOR_SIZE];
  return r;
}

// Changes byte `offset` of the FAT: keeps `keep` bits of the old value, puts in the rest of `v`.
static FatResult fat_byte_set(uint32_t offset, uint8_t v, uint8_t keep) {
  const FatResult r = win_load(fat_start + offset / FS_SECTOR_SIZE, 1);
  if (r != FAT_OK) return r;
  uint8_t *p = fat_win + offset % FS_SECTOR_SIZE;
  *p = (uint8_t)((*p & keep) | (v & ~keep));
  win_dirty = 1;
  return FAT_OK;
}

// Reads the FAT entry of cluster c (which must be valid) into *v.
static FatResult fat_get(uint32_t c, uint32_t *v) {
  FatResult r;
  if (fat_type == 12) {
    const uint32_t offset = c + c / 2;
    uint8_t lo, hi;
    if ((r = fat_byte(offset, &lo)) != FAT_OK || (r = fat_byte(offset + 1, &hi)) != FAT_OK) return r;
    const uint32_t pair = (uint32_t)lo | (uint32_t)hi << 8;
    *v = (c & 1) ? pair >> 4 : pair & 0xFFFu;
    return FAT_OK;
  }
  const uint32_t offset = c * (fat_type == 16 ? 2u : 4u);
  if ((r = win_load(fat_start + offset / FS_SECTOR_SIZE, 1)) != FAT_OK) return r;
  const uint8_t *p = fat_win + offset % FS_SECTOR_SIZE;
  *v = fat_type == 16 ? ld16(p) : ld32(p) & 0x0FFFFFFFu;
  return FAT_OK;
}

// Sets the FAT entry of cluster c to v, keeping the free count.
static FatResult fat_set(uint32_t c, uint32_t v) {
  uint32_t old;
  FatResult r = fat_get(c, &old);
  if (r == FAT_OK) r = fsinfo_mark();
  if (r != FAT_OK) return r;
  if (old == 0 && v != 0) free_clusters--;
  if (old != 0 && v == 0) free_clusters++;
  if (fat_type == 12) {
    const uint32_t offset = c + c / 2;
    if (c & 1) {
      if ((r = fat_byte_set(offset, (uint8_t)(v << 4), 0x0F)) != FAT_OK) return r;
      return fat_byte_set(offset + 1, (uint8_t)(v >> 4), 0x00);
    }
    if ((r = fat_byte_set(offset, (uint8_t)v, 0x00)) != FAT_OK) return r;
    return fat_byte_set(offset + 1, (uint8_t)(v >> 8), 0xF0);
  }
  const uint32_t offset = c * (fat_type == 16 ? 2u : 4u);
  if ((r = win_load(fat_start + offset / FS_SECTOR_SIZE, 1)) != FAT_OK) return r;
  uint8_t *p = fat_win + offset % FS_SECTOR_SIZE;
  if (fat_type == 16) st16(p, v);
  else st32(p, (ld32(p) & 0xF0000000u) | (v & 0x0FFFFFFFu));
  win_dirty = 1;
  return FAT_OK;
}

// Finds a free cluster from `from` on (wrapping round), outside [skip, skip + skip_length).
static FatResult fat_find_free(uint32_t from, uint32_t skip, uint32_t skip_length, uint32_t *found) {
  if (!cluster_valid(from)) from = 2;
  uint32_t c = from;
  for (uint32_t n = 0; n < max_cluster - 1; ++n) {
    if (c - skip >= skip_length) {
      uint32_t v;
      const FatResult r = fat_get(c, &v);
      if (r != FAT_OK) return r;
      if (v == 0) {
        *found = c;
        return FAT_OK;
      }
    }
    c = c == max_cluster ? 2 : c + 1;
  }
  return FAT_DISK_FULL;
}

// Walks the chain from `first`: *count is the number of its allocated clusters up to its end
// or the first link that leads nowhere (free, out of range), *last the last of them (`first`
// for an empty chain). FAT_CORRUPT when the chain loops (found by Brent's method within about
// twice the loop's length).
static FatResult chain_walk(uint32_t first, uint32_t *count, uint32_t *last) {
  *count = 0;
  *last = first;
  uint32_t c = first, mark = first, power = 1, steps = 0;
  while (cluster_valid(c)) {
    uint32_t next;
    const FatResult r = fat_get(c, &next);
    if (r != FAT_OK) return r;
    if (next == 0) break;  // a free cluster belongs to no chain
    ++*count;
    *last = c;
    c = next;
    if (c == mark || *count > max_cluster - 1) return FAT_CORRUPT;
    if (++steps == power) {
      mark = c;
      power *= 2;
      steps = 0;
    }
  }
  return FAT_OK;
}

// Frees at most `count` clusters along the chain from `first`.
static FatResult chain_free(uint32_t first, uint32_t count) {
  uint32_t c = first;
  for (uint32_t i = 0; i < count && cluster_valid(c); ++i) {
    uint32_t next;
    FatResult r = fat_get(c, &next);
    if (r == FAT_OK && next != 0) r = fat_set(c, 0);
    if (r != FAT_OK) return r;
    if (next == 0) break;  // freed already: the chain looped
    c = next;
  }
  return FAT_OK;
}

// Enters the pending run of the open file into the FAT, its last cluster linked to `link`.
static FatResult run_flush(uint32_t link) {
  struct FatFile *f = &fat_file;
  for (uint32_t i = 0; i < f->run_length; ++i) {
    const uint32_t c = f->run_start + i;
    const FatResult r = fat_set(c, i + 1 < f->run_length ? c + 1 : link);
    if (r != FAT_OK) return r;
  }
  f->run_length = 0;
  return FAT_OK;
}

// Gives the file being written its next cluster: the run grows while the next cluster is
// free, so the FAT is written only where the chain jumps and at the close.
static FatResult file_next_cluster(void) {
  struct FatFile *f = &fat_file;
  FatResult r;
  uint32_t c = next_free;
  if (f->run_length) {
    c = f->run_start + f->run_length;
    if (c <= max_cluster) {
      uint32_t v;
      if ((r = fat_get(c, &v)) != FAT_OK) return r;
      if (v == 0) {
        f->run_length++;
        next_free = c + 1;
        return FAT_OK;
      }
    }
  }
  r = fat_find_free(c, f->run_start, f->run_length, &c);
  if (r != FAT_OK) return r;
  if (f->run_length && (r = run_flush(c)) != FAT_OK) return r;
  if (!f->first) f->first = c;
  f->run_start = c;
  f->run_length = 1;
  next_free = c + 1;
  return FAT_OK;
}

// ---------------------------------------------------------------------------------------
// Private functions: the root directory
// ---------------------------------------------------------------------------------------

// The sector and offset of root entry `index`; FAT_NOT_FOUND past the root's end.
static FatResult dir_locate(uint32_t index, uint32_t *lba, uint16_t *offset) {
  if (index >= MAX_DIR_ENTRIES) return FAT_NOT_FOUND;
  *offset = (uint16_t)(index % ENTRIES_PER_SECTOR * ENTRY_SIZE);
  const uint32_t sector = index / ENTRIES_PER_SECTOR;
  if (fat_type != 32) {
    if (index >= root_entries) return FAT_NOT_FOUND;
    *lba = root_start + sector;
    return FAT_OK;
  }
  const uint32_t chain_index = sector / sec_per_clus;
  if (chain_index < dir_cursor_index) {
    dir_cursor_index = 0;
    dir_cursor_cluster = root_cluster;
  }
  while (dir_cursor_index < chain_index) {
    uint32_t next;
    FatResult r = fat_get(dir_cursor_cluster, &next);
    if (r != FAT_OK) return r;
    if (!cluster_valid(next)) return next >= fat_eoc() - 7 ? FAT_NOT_FOUND : FAT_CORRUPT;
    // A link into a free cluster ends the root there, as it ends any chain: what that cluster
    // holds is no directory's, and a new entry in it would be overwritten by the next file.
    uint32_t after;
    if ((r = fat_get(next, &after)) != FAT_OK) return r;
    if (after == 0) return FAT_NOT_FOUND;
    dir_cursor_cluster = next;
    dir_cursor_index++;
  }
  *lba = cluster_lba(dir_cursor_cluster) + sector % sec_per_clus;
  return FAT_OK;
}

// Loads root entry `index` into the window; *e points at it there.
static FatResult dir_entry(uint32_t index, uint8_t **e, uint32_t *lba, uint16_t *offset) {
  FatResult r = dir_locate(index, lba, offset);
  if (r == FAT_OK) r = win_load(*lba, 0);
  if (r == FAT_OK) *e = fat_win + *offset;
  return r;
}

// The entry's 11 name bytes as compared: upper case, a leading 0x05 as 0xE5.
static void dir_name(const uint8_t *e, uint8_t *out) {
  for (int i = 0; i < 11; ++i) {
    const uint8_t ch = e[DIR_NAME + i];
    out[i] = ch >= 'a' && ch <= 'z' ? (uint8_t)(ch - 32) : ch;
  }
  if (out[0] == DIR_KANJI_E5) out[0] = DIR_DELETED;
}

// FAT32: appends a zeroed cluster to the root chain, whose last cluster is `last`.
static FatResult dir_extend(uint32_t last, uint32_t *added) {
  FatResult r = fat_find_free(next_free, 0, 0, added);
  for (uint32_t s = 0; r == FAT_OK && s < sec_per_clus; ++s) {
    if ((r = win_fresh(cluster_lba(*added) + s)) == FAT_OK) r = win_flush();
  }
  if (r == FAT_OK) r = fat_set(*added, fat_eoc());
  if (r == FAT_OK) r = fat_set(last, *added);
  if (r == FAT_OK) r = win_flush();
  return r;
}

// Before a new entry takes the slot of the end marker (0x00: this entry and all after it
// free), the next slot becomes the marker, so that what lies past it (entries a card was
// never cleared of) stays unread. Written before the entry itself, so a cut leaves the root
// as it was; FAT_CORRUPT when the root's chain cannot be followed to the next slot.
static FatResult dir_keep_end(uint32_t slot) {
  uint8_t *e;
  uint32_t lba;
  uint16_t offset;
  FatResult r = dir_entry(slot, &e, &lba, &offset);
  if (r != FAT_OK || e[DIR_NAME] != DIR_FREE_REST) return r;
  r = dir_entry(slot + 1, &e, &lba, &offset);
  if (r == FAT_NOT_FOUND) return FAT_OK;  // the root ends with the slot
  if (r != FAT_OK || e[DIR_NAME] == DIR_FREE_REST) return r;
  e[DIR_NAME] = DIR_FREE_REST;
  win_dirty = 1;
  return win_flush();
}

// Finds `name` in the root: *index is its entry, or FAT_NOT_FOUND with *free_slot the first
// free entry (MAX_DIR_ENTRIES when the root has none).
static FatResult dir_find(const uint8_t *name, uint32_t *index, uint32_t *free_slot) {
  *free_slot = MAX_DIR_ENTRIES;
  for (uint32_t i = 0;; ++i) {
    uint8_t *e;
    uint32_t lba;
    uint16_t offset;
    const FatResult r = dir_entry(i, &e, &lba, &offset);
    if (r != FAT_OK) return r;
    if (e[DIR_NAME] == DIR_FREE_REST || e[DIR_NAME] == DIR_DELETED) {
      if (*free_slot == MAX_DIR_ENTRIES) *free_slot = i;
      if (e[DIR_NAME] == DIR_FREE_REST) return FAT_NOT_FOUND;
      continue;
    }
    if ((e[DIR_ATTR] & 0x3Fu) == FAT_ATTR_LONG_NAME || (e[DIR_ATTR] & FAT_ATTR_VOLUME)) continue;
    uint8_t stored[11];
    dir_name(e, stored);
    int same = 1;
    for (int k = 0; k < 11; ++k) same &= stored[k] == name[k];
    if (same) {
      *index = i;
      return FAT_OK;
    }
  }
}

// The first cluster an entry names.
static uint32_t dir_first_cluster(const uint8_t *e) {
  const uint32_t hi = fat_type == 32 ? ld16(e + DIR_CLUS_HI) : 0;
  return hi << 16 | ld16(e + DIR_CLUS_LO);
}

// Whether the chain that ends at `last` shares clusters with another chain: the FAT32 root's,
// or that of a root entry other than entry `self` (with `directories_only`, of a directory
// entered in the root). Chains that meet run on together, so they end alike. A chain that
// loops is passed over: a chain that meets it loops too. The window holds one sector at a
// time, so each directory sector's first clusters are taken before their chains are walked.
static FatResult chain_shared(uint32_t last, uint32_t self, int directories_only, int *shared) {
  uint32_t count, end;
  FatResult r;
  *shared = 0;
  if (fat_type == 32) {
    r = chain_walk(root_cluster, &count, &end);
    if (r == FAT_OK && count && end == last) *shared = 1;
    if (r != FAT_OK && r != FAT_CORRUPT) return r;
  }
  uint32_t firsts[ENTRIES_PER_SECTOR];
  int at_end = 0;
  for (uint32_t base = 0; !at_end && !*shared; base += ENTRIES_PER_SECTOR) {
    uint32_t n = 0;
    for (uint32_t i = base; i < base + ENTRIES_PER_SECTOR; ++i) {
      uint8_t *e;
      uint32_t lba;
      uint16_t offset;
      r = dir_entry(i, &e, &lba, &offset);
      if (r == FAT_NOT_FOUND || (r == FAT_OK && e[DIR_NAME] == DIR_FREE_REST)) {
        at_end = 1;
        break;
      }
      if (r != FAT_OK) return r;
      if (i == self || e[DIR_NAME] == DIR_DELETED || (e[DIR_ATTR] & 0x3Fu) == FAT_ATTR_LONG_NAME) continue;
      if (directories_only && (!(e[DIR_ATTR] & FAT_ATTR_DIRECTORY) || (e[DIR_ATTR] & FAT_ATTR_VOLUME))) continue;
      firsts[n++] = dir_first_cluster(e);
    }
    for (uint32_t k = 0; k < n && !*shared; ++k) {
      if (!cluster_valid(firsts[k])) continue;
      r = chain_walk(firsts[k], &count, &end);
      if (r == FAT_OK && count && end == last) *shared = 1;
      if (r != FAT_OK && r != FAT_CORRUPT) return r;
    }
  }
  return FAT_OK;
}

// Whether the chain from `first` of root entry `self` can be read as the file's own
// (`for_freeing` 0) or also freed (1): FAT_CORRUPT when it loops or runs into a directory's
// clusters, and to be freed, into another entry's. *count as chain_walk gives it.
static FatResult file_chain_check(uint32_t first, uint32_t self, int for_freeing, uint32_t *count) {
  uint32_t last;
  int shared;
  FatResult r = chain_walk(first, count, &last);
  if (r == FAT_OK && *count) r = chain_shared(last, self, !for_freeing, &shared);
  if (r == FAT_OK && *count && shared) r = FAT_CORRUPT;
  return r;
}

// ---------------------------------------------------------------------------------------
// Private functions: mounting
// ---------------------------------------------------------------------------------------

// Whether the window holds a FAT boot sector (jump instruction and signature).
static int is_boot_sector(void) {
  if (fat_win[SIGNATURE] != 0x55 || fat_win[SIGNATURE + 1] != 0xAA) return 0;
  return (fat_win[0] == 0xEB && fat_win[2] == 0x90) || fat_win[0] == 0xE9;
}

static FatResult read_bpb(uint32_t limit);

// Reads an absolute disk sector into the window (only while locating the volume).
static FatResult read_absolute(uint32_t lba) {
  win_lba = NO_SECTOR;
  if (fat_disk->read(lba, fat_win) != DISK_OK) return FAT_DISK_ERROR;
  return FAT_OK;
}

// Finds the volume and reads its geometry: sector 0 itself when it holds a valid FAT boot
// sector, else the first FAT partition of an MBR (boot code that a PC put into an MBR may
// start with a jump as a boot sector does; its parameter block is then not valid).
static FatResult find_volume(void) {
  FatResult r = read_absolute(0);
  if (r != FAT_OK) return r;
  vol_start = 0;
  if (is_boot_sector() && read_bpb(0xFFFFFFFFu) == FAT_OK) return FAT_OK;
  if (fat_win[SIGNATURE] != 0x55 || fat_win[SIGNATURE + 1] != 0xAA) return FAT_NO_VOLUME;
  for (int i = 0; i < 4; ++i) {
    const uint8_t *p = fat_win + MBR_TABLE + 16 * i;
    const uint8_t type = p[4];
    const uint32_t start = ld32(p + 8), count = ld32(p + 12);
    const int fat = type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
    if (!fat || start == 0 || count == 0 || start + count < start) continue;
    vol_start = start;
    if ((r = read_absolute(start)) != FAT_OK) return r;
    return is_boot_sector() ? read_bpb(count) : FAT_NO_VOLUME;
  }
  return FAT_NO_VOLUME;
}

// Reads the geometry from the BPB in the window, checking every field before use.
static FatResult read_bpb(uint32_t limit) {
  const uint8_t *b = fat_win;
  const uint32_t spc = b[BPB_SEC_PER_CLUS], rsvd = ld16(b + BPB_RSVD_SEC), copies = b[BPB_NUM_FATS];
  const uint32_t entries = ld16(b + BPB_ROOT_ENTRIES);
  const uint32_t total = ld16(b + BPB_TOT_SEC16) ? ld16(b + BPB_TOT_SEC16) : ld32(b + BPB_TOT_SEC32);
  const uint32_t size = ld16(b + BPB_FAT_SZ16) ? ld16(b + BPB_FAT_SZ16) : ld32(b + BPB_FAT_SZ32);
  if (ld16(b + BPB_BYTES_PER_SEC) != FS_SECTOR_SIZE) return FAT_NO_VOLUME;
  if (spc == 0 || (spc & (spc - 1)) != 0 || rsvd == 0 || copies < 1 || copies > 2) return FAT_NO_VOLUME;
  if (entries % ENTRIES_PER_SECTOR != 0 || total == 0 || size == 0 || total > limit) return FAT_NO_VOLUME;
  if (vol_start + total < vol_start) return FAT_NO_VOLUME;
  const uint64_t meta = (uint64_t)rsvd + (uint64_t)copies * size + entries / ENTRIES_PER_SECTOR;
  if (meta >= total) return FAT_NO_VOLUME;
  const uint32_t clusters = (uint32_t)((total - meta) / spc);
  if (clusters == 0) return FAT_NO_VOLUME;
  const uint8_t type = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  uint64_t fat_bytes;
  if (type == 32) {
    if (entries != 0 || ld16(b + BPB_FAT_SZ16) != 0 || ld16(b + BPB_FS_VER) != 0) return FAT_NO_VOLUME;
    if ((b[BPB_EXT_FLAGS] & 0x80u) || clusters > 0x0FFFFFF5u) return FAT_NO_VOLUME;
    fat_bytes = ((uint64_t)clusters + 2) * 4;
  } else {
    if (entries == 0) return FAT_NO_VOLUME;  // a FAT32 layout with too few clusters
    fat_bytes = type == 16 ? ((uint64_t)clusters + 2) * 2 : (((uint64_t)clusters + 2) * 3 + 1) / 2;
  }
  if (fat_bytes > (uint64_t)size * FS_SECTOR_SIZE) return FAT_NO_VOLUME;

  fat_type = type;
  fat_copies = (uint8_t)copies;
  sec_per_clus = spc;
  vol_end = vol_start + total;
  fat_start = vol_start + rsvd;
  fat_size = size;
  root_start = fat_start + copies * size;
  root_entries = entries;
  data_start = (uint32_t)(vol_start + meta);
  max_cluster = clusters + 1;
  root_cluster = type == 32 ? ld32(b + BPB_ROOT_CLUS) : 0;
  if (type == 32 && !cluster_valid(root_cluster)) return FAT_NO_VOLUME;
  const uint32_t fsinfo = type == 32 ? ld16(b + BPB_FS_INFO) : 0;
  fsinfo_lba = fsinfo >= 1 && fsinfo < rsvd ? vol_start + fsinfo : 0;
  return FAT_OK;
}

// Takes the free count and hint from FSInfo when it is there and plausible.
static FatResult read_fsinfo(void) {
  fat_fsinfo = FSINFO_NONE;
  next_free = 2;
  if (!fsinfo_lba) return FAT_OK;
  const FatResult r = win_load(fsinfo_lba, 0);
  if (r != FAT_OK) return r;
  if (ld32(fat_win + FSI_LEAD) != 0x41615252u || ld32(fat_win + FSI_STRUC) != 0x61417272u ||
      ld32(fat_win + FSI_TRAIL) != 0xAA550000u) {
    fsinfo_lba = 0;
    return FAT_OK;
  }
  const uint32_t count = ld32(fat_win + FSI_FREE), hint = ld32(fat_win + FSI_NEXT);
  if (cluster_valid(hint)) next_free = hint;
  if (count <= max_cluster - 1) {
    free_clusters = count;
    fat_fsinfo = FSINFO_EXACT;
  }
  return FAT_OK;
}

// ---------------------------------------------------------------------------------------
// Private functions: the open file
// ---------------------------------------------------------------------------------------

// Opens the entry at `index` for reading.
static FatResult open_read(uint32_t index) {
  uint8_t *e;
  uint32_t lba;
  uint16_t offset;
  FatResult r = dir_entry(index, &e, &lba, &offset);
  if (r != FAT_OK) return r;
  if (e[DIR_ATTR] & FAT_ATTR_DIRECTORY) return FAT_DENIED;
  struct FatFile *f = &fat_file;
  f->size = ld32(e + DIR_SIZE);
  f->first = dir_first_cluster(e);
  if (f->size && !cluster_valid(f->first)) return FAT_CORRUPT;
  f->cluster = f->first;
  // A chain that loops or runs into a directory would read other data as the file's; a free
  // first cluster belongs to no file.
  uint32_t count;
  if (!f->size) return FAT_OK;
  r = file_chain_check(f->first, index, 0, &count);
  return r == FAT_OK && count == 0 ? FAT_CORRUPT : r;
}

// Opens `name` for writing: the entry found at `index`, or a free slot at `free_slot`.
static FatResult open_write(const uint8_t *name, uint32_t index, uint32_t free_slot, int exists) {
  struct FatFile *f = &fat_file;
  uint8_t *e;
  uint32_t lba;
  uint16_t offset;
  FatResult r;
  if (exists) {
    if ((r = dir_entry(index, &e, &lba, &offset)) != FAT_OK) return r;
    if (e[DIR_ATTR] & (FAT_ATTR_DIRECTORY | FAT_ATTR_READ_ONLY)) return FAT_DENIED;
    f->old_first = dir_first_cluster(e);
    // The old chain is freed after the switch only when it is the file's own: one that loops
    // or shares clusters with a directory or another file (cross-linked, as a damaged card or
    // another system leaves them) stays allocated (lost clusters, for a disk check to reclaim).
    r = file_chain_check(f->old_first, index, 1, &f->old_clusters);
    if (r == FAT_CORRUPT) f->old_clusters = 0;
    else if (r != FAT_OK) return r;
  } else {
    if (free_slot == MAX_DIR_ENTRIES) {
      if (fat_type != 32) return FAT_DIR_FULL;
      // The root chain is full: the slot is the first entry of a new cluster.
      uint32_t used, end;
      if ((r = chain_walk(root_cluster, &used, &end)) != FAT_OK) return r;
      free_slot = used * sec_per_clus * ENTRIES_PER_SECTOR;
      if (free_slot >= MAX_DIR_ENTRIES) return FAT_DIR_FULL;
      if ((r = dir_locate(free_slot - 1, &lba, &offset)) != FAT_OK) return r;
      uint32_t added, link;
      const uint32_t last = dir_cursor_cluster;
      // A chain that loops has no last cluster: linking from this one would cut entries off.
      if ((r = fat_get(last, &link)) != FAT_OK) return r;
      if (cluster_valid(link)) return FAT_CORRUPT;
      if ((r = dir_extend(last, &added)) != FAT_OK) return r;
    }
    if ((r = dir_keep_end(free_slot)) != FAT_OK || (r = dir_locate(free_slot, &lba, &offset)) != FAT_OK) return r;
  }
  f->replaces = (uint8_t)exists;
  f->entry_lba = lba;
  f->entry_offset = offset;
  memcpy(f->name, name, 11);
  return FAT_OK;
}

// Puts the written chain into the directory entry (the switch) and frees the old chain.
static FatResult commit(int *switched) {
  struct FatFile *f = &fat_file;
  FatResult r = win_flush();
  if (r == FAT_OK && f->run_length) r = run_flush(fat_eoc());
  if (r == FAT_OK) r = win_flush();
  if (r == FAT_OK && fat_disk->sync() != DISK_OK) r = FAT_DISK_ERROR;
  if (r == FAT_OK) r = win_load(f->entry_lba, 0);
  if (r != FAT_OK) return r;
  uint8_t *e = fat_win + f->entry_offset;
  if (!f->replaces) {
    memset(e, 0, ENTRY_SIZE);
    memcpy(e + DIR_NAME, f->name, 11);
    if (e[DIR_NAME] == DIR_DELETED) e[DIR_NAME] = DIR_KANJI_E5;
    st16(e + DIR_CRT_TIME, FS_FIXED_TIME);
    st16(e + DIR_CRT_DATE, FS_FIXED_DATE);
  }
  e[DIR_ATTR] |= FAT_ATTR_ARCHIVE;
  st16(e + DIR_ACC_DATE, FS_FIXED_DATE);
  st16(e + DIR_CLUS_HI, fat_type == 32 ? f->first >> 16 : 0);
  st16(e + DIR_CLUS_LO, f->first);
  st16(e + DIR_WRT_TIME, FS_FIXED_TIME);
  st16(e + DIR_WRT_DATE, FS_FIXED_DATE);
  st32(e + DIR_SIZE, f->size);
  win_dirty = 1;
  *switched = 1;  // from here on the entry may point at the new chain: it is never freed
  if ((r = win_flush()) != FAT_OK) return r;
  // The file is complete; a failure to free the old chain only leaves lost clusters.
  if (f->old_clusters && chain_free(f->old_first, f->old_clusters) == FAT_OK) win_flush();
  return FAT_OK;
}

// After a failure before the switch: the part of the new chain already in the FAT is freed
// (the pending run never reached it). Errors here leave lost clusters at worst.
static void discard(void) {
  struct FatFile *f = &fat_file;
  f->run_length = 0;
  if (chain_free(f->first, max_cluster - 1) == FAT_OK) win_flush();
}

// ---------------------------------------------------------------------------------------
// Public functions
// ---------------------------------------------------------------------------------------

// Chooses the disk under the layer.
void fat_attach_disk(const DiskIo *disk) { fat_disk = disk; }

// Starts the disk and mounts its volume; FAT_OK when files can be opened.
FatResult fat_mount(void) {
  fat_mounted = 0;
  fat_generation++;
  memset(&fat_file, 0, sizeof fat_file);
  win_lba = NO_SECTOR;
  win_dirty = 0;
  vol_start = 0;
  vol_end = 0;
  if (fat_disk->initialize() != DISK_OK) return FAT_NOT_READY;
  FatResult r = find_volume();
  if (r == FAT_OK) r = read_fsinfo();
  // A FAT32 root whose first cluster the FAT calls free would be given to the next file saved.
  uint32_t root_link = 1;
  if (r == FAT_OK && fat_type == 32) r = fat_get(root_cluster, &root_link);
  if (r == FAT_OK && root_link == 0) r = FAT_CORRUPT;
  if (r != FAT_OK) return r;
  dir_cursor_index = 0;
  dir_cursor_cluster = root_cluster;
  fat_mounted = 1;
  return FAT_OK;
}

// Mounts again after a disk failure or a change of card, if no file is open (see fat.h).
FatResult fat_ready(void) {
  if (fat_file.mode) return fat_mounted ? FAT_OK : FAT_NOT_MOUNTED;
  if (fat_mounted && fat_disk->status() == DISK_OK) return FAT_OK;
  return fat_mount();
}

// Opens a file; FAT_OK with fat_file ready.
FatResult fat_open(const uint8_t *name, char mode) {
  if (!fat_mounted) return FAT_NOT_MOUNTED;
  if (fat_file.mode) return FAT_BUSY;
  if (mode != 'R' && mode != 'W') return FAT_INVALID;
  memset(&fat_file, 0, sizeof fat_file);
  uint32_t index, free_slot;
  FatResult r = dir_find(name, &index, &free_slot);
  if (mode == 'R') {
    if (r == FAT_OK) r = open_read(index);
  } else if (r == FAT_OK || r == FAT_NOT_FOUND) {
    r = open_write(name, index, free_slot, r == FAT_OK);
    if (r != FAT_OK) fsinfo_restore();
  }
  if (r != FAT_OK) {
    win_flush();
    return r;
  }
  fat_file.mode = (uint8_t)mode;
  return FAT_OK;
}

// Reads from the open file; *done bytes were copied to dst.
FatResult fat_read(uint8_t *dst, uint32_t len, uint32_t *done) {
  struct FatFile *f = &fat_file;
  *done = 0;
  if (f->mode != 'R') return f->mode ? FAT_DENIED : FAT_INVALID;
  if (f->error) return (FatResult)f->error;
  const uint32_t cluster_bytes = sec_per_clus * FS_SECTOR_SIZE;
  FatResult r = FAT_OK;
  while (*done < len && f->pos < f->size) {
    while (f->cluster_index < f->pos / cluster_bytes) {
      uint32_t next;
      if ((r = fat_get(f->cluster, &next)) != FAT_OK) break;
      // The chain ends before the file does, or runs into a free cluster, which a later save
      // may give to another file.
      uint32_t after = 0;
      if (cluster_valid(next) && (r = fat_get(next, &after)) != FAT_OK) break;
      if (after == 0) {
        r = FAT_CORRUPT;
        break;
      }
      f->cluster = next;
      f->cluster_index++;
    }
    if (r != FAT_OK) break;
    const uint32_t in_cluster = f->pos % cluster_bytes;
    if ((r = win_load(cluster_lba(f->cluster) + in_cluster / FS_SECTOR_SIZE, 0)) != FAT_OK) break;
    const uint32_t offset = f->pos % FS_SECTOR_SIZE;
    uint32_t n = FS_SECTOR_SIZE - offset;
    if (n > len - *done) n = len - *done;
    if (n > f->size - f->pos) n = f->size - f->pos;
    memcpy(dst + *done, fat_win + offset, n);
    *done += n;
    f->pos += n;
  }
  if (r != FAT_OK) f->error = (uint8_t)r;
  return r;
}

// Appends to the open file; *done bytes were taken from src.
FatResult fat_write(const uint8_t *src, uint32_t len, uint32_t *done) {
  struct FatFile *f = &fat_file;
  *done = 0;
  if (f->mode != 'W') return f->mode ? FAT_DENIED : FAT_INVALID;
  if (f->error) return (FatResult)f->error;
  const uint32_t cluster_bytes = sec_per_clus * FS_SECTOR_SIZE;
  FatResult r = FAT_OK;
  while (*done < len) {
    if (f->size == 0xFFFFFFFFu) {
      r = FAT_DISK_FULL;  // the largest file FAT can describe
      break;
    }
    const uint32_t offset = f->size % FS_SECTOR_SIZE;
    if (f->size % cluster_bytes == 0 && (r = file_next_cluster()) != FAT_OK) break;
    // The last cluster allocated is the end of the pending run; a new sector needs no read.
    const uint32_t lba = cluster_lba(f->run_start + f->run_length - 1) + f->size % cluster_bytes / FS_SECTOR_SIZE;
    if ((r = offset == 0 ? win_fresh(lba) : win_load(lba, 0)) != FAT_OK) break;
    uint32_t n = FS_SECTOR_SIZE - offset;
    if (n > len - *done) n = len - *done;
    if (n > 0xFFFFFFFFu - f->size) n = 0xFFFFFFFFu - f->size;
    memcpy(fat_win + offset, src + *done, n);
    win_dirty = 1;
    *done += n;
    f->size += n;
    if (offset + n == FS_SECTOR_SIZE && (r = win_flush()) != FAT_OK) break;
  }
  if (r != FAT_OK && f->error == FAT_OK) f->error = (uint8_t)r;
  return f->error ? (FatResult)f->error : FAT_OK;
}

// Closes the open file; after writing, FAT_OK only when the new contents are in place.
FatResult fat_close(void) {
  struct FatFile *f = &fat_file;
  if (!f->mode) return FAT_INVALID;
  FatResult r = FAT_OK;
  if (f->mode == 'W') {
    int switched = 0;
    r = f->error ? (FatResult)f->error : commit(&switched);
    if (r != FAT_OK && !switched) discard();
    fsinfo_restore();
    win_flush();
    fat_disk->sync();
  } else if (f->error) {
    r = (FatResult)f->error;  // a read that failed is not the end of the file
  }
  f->mode = 0;
  return r;
}

// Finds the next matching root entry.
FatResult fat_find(uint32_t *next, const uint8_t *pattern, uint8_t mask, FatEntry *found) {
  if (!fat_mounted) return FAT_NOT_MOUNTED;
  for (uint32_t i = *next;; ++i) {
    uint8_t *e;
    uint32_t lba;
    uint16_t offset;
    const FatResult r = dir_entry(i, &e, &lba, &offset);
    if (r != FAT_OK) return r;
    *next = i + 1;
    if (e[DIR_NAME] == DIR_FREE_REST) {
      *next = i;
      return FAT_NOT_FOUND;
    }
    const uint8_t attr = e[DIR_ATTR];
    if (e[DIR_NAME] == DIR_DELETED || (attr & 0x3Fu) == FAT_ATTR_LONG_NAME || (attr & ~mask)) continue;
    uint8_t name[11];
    dir_name(e, name);
    int match = 1;
    for (int k = 0; k < 11; ++k) match &= pattern[k] == '?' || pattern[k] == name[k];
    if (!match) continue;
    memcpy(found->name, name, 11);
    found->attr = attr;
    found->size = ld32(e + DIR_SIZE);
    return FAT_OK;
  }
}
