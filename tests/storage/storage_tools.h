// Helpers of the storage tests: FAT images made and checked by the tools of the field
// (mkfs.fat, sfdisk, mtools, fsck.fat), and a RAM disk under the FAT layer's disk seam.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace storage {

struct ToolRun {
  int rc;
  std::string out;  // stdout and stderr
};
ToolRun sh(const std::string &command);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
// Deterministic printable text of `n` bytes with CR LF line ends.
std::string some_text(std::size_t n, unsigned seed);

// A directory of its own under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

enum class Fat { F12, F16, F32 };
const char *fat_name(Fat type);
inline void PrintTo(Fat type, std::ostream *os) { *os << fat_name(type); }

// A FAT volume in an image file: at its start, or in the MBR's first partition.
struct Volume {
  std::string image;
  std::uint64_t offset = 0;  // bytes
  std::string target() const;  // the image as mtools names it ("img@@offset")
};

// Makes an image with mkfs.fat --invariant: FAT12 on 1440 KiB (512-byte clusters), FAT16 on
// 16 MiB (2 KiB), FAT32 on 40 MiB (512 B); `partitioned` puts it in an MBR partition at 1 MiB.
// `extra` goes to mkfs.fat.
Volume make_volume(const std::string &image, Fat type, bool partitioned, const std::string &extra = "");

// mtools on the volume; each fails the test when the tool does.
void mcopy(const Volume &v, const std::string &name, const std::string &content);
std::string mtype(const Volume &v, const std::string &name);
void mtool(const Volume &v, const std::string &command_and_args);  // e.g. "mdel", "::A.TXT"
std::string short_name(const Volume &v, const std::string &long_name);

// fsck.fat -n on the volume (cut out of the image first when it is partitioned).
ToolRun fsck(const Volume &v);
// Fails the test unless fsck found nothing but lost clusters (and FATs differing by them).
void expect_only_reclaimable(const ToolRun &check, const std::string &context);

// Little-endian fields of an image in memory.
std::uint32_t get16(const std::vector<std::uint8_t> &b, std::size_t at);
std::uint32_t get32(const std::vector<std::uint8_t> &b, std::size_t at);
void put16(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v);
void put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v);

// Byte offset of the directory entry whose 11 stored name bytes are `name` ("B       TXT");
// fails the test without one.
std::size_t entry_of(const std::vector<std::uint8_t> &b, const std::string &name);
void point_entry_at(std::vector<std::uint8_t> &b, std::size_t entry, std::uint32_t cluster);

// The FAT of a volume in memory (boot sector at byte `boot`), read from copy 1 and written to
// every copy alike, as damage that a disk check cannot tell from a system's own writes.
struct FatTable {
  FatTable(const std::vector<std::uint8_t> &b, Fat type, std::size_t boot = 0);
  std::uint32_t get(const std::vector<std::uint8_t> &b, std::uint32_t cluster) const;
  void set(std::vector<std::uint8_t> &b, std::uint32_t cluster, std::uint32_t value) const;
  // The clusters of the chain from `first` to its end (at most a million).
  std::vector<std::uint32_t> chain(const std::vector<std::uint8_t> &b, std::uint32_t first) const;

  Fat type;
  std::size_t fat = 0, fat_bytes = 0, copies = 0;
  std::size_t cluster_bytes = 0;
};

// A RAM disk holding an image, put under the FAT layer by attach(). Faults: a power cut
// after n block writes (every call fails from then on, including start-up).
class RamDisk {
 public:
  RamDisk() = default;
  explicit RamDisk(const std::string &image);
  void attach();
  void save(const std::string &image) const;
  void reload(const std::vector<std::uint8_t> &bytes);
  void cut_power_after(std::uint64_t writes) { writes_left_ = writes; }

  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> written;  // every block written, in order
  std::uint64_t reads = 0;
  std::optional<std::uint64_t> writes_left_;
};

// Through the file-system calls: every name FindFirst/FindNext give for `attr`; a whole file
// read in 256-byte pieces (nullopt when it cannot be opened); a file written in `chunk`-byte
// pieces (true when every write and the close succeeded).
std::vector<std::string> list_files(unsigned attr = 0x27, const char *pattern = "*.*");
std::optional<std::string> load(const std::string &name);
bool save(const std::string &name, const std::string &content, std::size_t chunk = 256);

}  // namespace storage
