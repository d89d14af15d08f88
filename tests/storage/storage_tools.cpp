/*
 * Links the storage tests to two views of the same card: an image file that mtools and fsck.fat
 * work on, and a copy in memory that the FAT layer uses through a table of disk functions. A test
 * makes an image, fills it with the tools, loads it into a RamDisk, attaches that and mounts it.
 * After the calls under test it saves the bytes back so the tools can judge them. The disk
 * functions share one pointer to the attached disk, so attach must come before the mount. The rest
 * reads and alters raw FAT structures to build damaged volumes.
 */
#include "tests/storage/storage_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "storage/fat.h"
#include "storage/fs.h"

namespace storage {

// Runs a shell line and returns its exit code and output. The code is -1 when the shell cannot be
// started or ends by a signal, so it never passes for success.
ToolRun sh(const std::string &command) {
  ToolRun r{0, ""};
  // dosfstools and sfdisk live in sbin, which a user's PATH may lack.
  const std::string line = "export PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + " 2>&1";
  FILE *p = popen(line.c_str(), "r");
  if (!p) return {-1, "popen failed"};
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The output was read to its end first, so the command cannot be stuck on a full pipe while
  // pclose waits for it.
  const int status = pclose(p);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &content) {
  // The temporary stream is closed at the end of the statement, so the content is on file before a
  // tool is started on it.
  std::ofstream(path, std::ios::binary) << content;
}

// Makes exactly n bytes of printable text and line breaks. The same n and seed give the same text,
// so a test can build the expected content again.
std::string some_text(std::size_t n, unsigned seed) {
  std::string s;
  unsigned x = seed * 2654435761u + 1;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    const unsigned k = (x >> 16) % 64;
    // About one step in 64 adds a line break of two bytes, unless a single byte is left, which
    // then gets a character from space (32) to tilde (126).
    if (k == 0 && s.size() + 2 <= n) s += "\r\n";
    else s += static_cast<char>(' ' + (x >> 8) % 95);
  }
  return s;
}

TempDir::TempDir() {
  // A writable array, because mkdtemp puts the name it chose in place of the X characters.
  char templ[] = "/tmp/tvw-storage-XXXXXX";
  dir_ = mkdtemp(templ);
}

TempDir::~TempDir() { std::filesystem::remove_all(dir_); }

const char *fat_name(Fat type) { return type == Fat::F12 ? "FAT12" : type == Fat::F16 ? "FAT16" : "FAT32"; }

// `s` as one word for the shell.
static std::string quote(const std::string &s) {
  // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote
  // added and the word opened again: it's becomes 'it'\''s'.
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// mtools takes the byte offset of a volume after "@@", as in card.img@@1048576. The result is
// already quoted and goes into a command as it is.
std::string Volume::target() const { return quote(offset ? image + "@@" + std::to_string(offset) : image); }

Volume make_volume(const std::string &image, Fat type, bool partitioned, const std::string &extra) {
  // FAT32 needs at least 65525 clusters. 40960 KiB in clusters of one sector (-s 1) gives about
  // 80000, so the image can stay this small.
  const std::uint64_t kib = type == Fat::F12 ? 1440 : type == Fat::F16 ? 16384 : 40960;
  const char *options = type == Fat::F12 ? "-F 12" : type == Fat::F16 ? "-F 16" : "-F 32 -s 1";
  // 1 << 20 bytes are the 2048 sectors at which the partition starts. The image gets 1024 KiB more
  // for them, so the volume has the same size either way.
  Volume v{image, partitioned ? 1u << 20 : 0u};
  const std::uint64_t total_kib = kib + (partitioned ? 1024 : 0);
  std::string cmd = "rm -f '" + image + "' && truncate -s " + std::to_string(total_kib) + "K '" + image + "'";
  if (partitioned) {
    cmd += " && printf 'start=2048, type=" + std::string(type == Fat::F32 ? "c" : "6") + "\\n' | sfdisk -q '" + image + "'";
    // mkfs.fat counts --offset in sectors but the size at the end in KiB. Without that size the
    // volume would not be tied to the partition's length.
    cmd += " && mkfs.fat --invariant " + std::string(options) + " " + extra + " --offset=2048 '" + image + "' " + std::to_string(kib);
  } else {
    cmd += " && mkfs.fat --invariant " + std::string(options) + " " + extra + " '" + image + "'";
  }
  const ToolRun r = sh(cmd);
  EXPECT_EQ(r.rc, 0) << cmd << "\n" << r.out;
  return v;
}

void mcopy(const Volume &v, const std::string &name, const std::string &content) {
  const std::string host = v.image + ".put";
  write_file(host, content);
  const ToolRun r = sh("mcopy -i " + v.target() + " " + quote(host) + " " + quote("::" + name));
  EXPECT_EQ(r.rc, 0) << "mcopy " << name << ": " << r.out;
}

std::string mtype(const Volume &v, const std::string &name) {
  const std::string host = v.image + ".got";
  // Without this a failed copy would leave the file of the call before, and its content would pass
  // for the new one.
  std::filesystem::remove(host);
  const ToolRun r = sh("mcopy -n -i " + v.target() + " " + quote("::" + name) + " " + quote(host));
  EXPECT_EQ(r.rc, 0) << "mcopy out " << name << ": " << r.out;
  return read_file(host);
}

void mtool(const Volume &v, const std::string &command_and_args) {
  const std::string tool = command_and_args.substr(0, command_and_args.find(' '));
  // The arguments keep their leading space, so "mmd ::SUB" becomes mmd -i, the target, then ::SUB.
  const std::string args = command_and_args.substr(tool.size());
  const ToolRun r = sh(tool + " -i " + v.target() + args);
  EXPECT_EQ(r.rc, 0) << command_and_args << ": " << r.out;
}

std::string short_name(const Volume &v, const std::string &long_name) {
  const ToolRun r = sh("mshortname -i " + v.target() + " " + quote("::" + long_name));
  EXPECT_EQ(r.rc, 0) << r.out;
  // Takes what follows the last slash. Without a slash rfind gives npos, and npos + 1 is 0, so the
  // whole output is kept.
  std::string s = r.out.substr(r.out.rfind('/') + 1);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// FAT fields are little-endian whatever the host is: the bytes 34 12 are 0x1234. The caller sees
// to it that both bytes lie inside the image.
std::uint32_t get16(const std::vector<std::uint8_t> &b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t get32(const std::vector<std::uint8_t> &b, std::size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }
void put16(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) {
  put16(b, at, v);
  put16(b, at + 2, v >> 16);
}

// Searches the whole image for the 11 bytes of a stored name, padded with spaces and without a
// dot. The first match counts, so the name must not occur earlier, for instance in a file's data.
std::size_t entry_of(const std::vector<std::uint8_t> &b, const std::string &name) {
  const auto at = std::search(b.begin(), b.end(), name.begin(), name.end());
  EXPECT_NE(at, b.end()) << name;
  return static_cast<std::size_t>(at - b.begin());
}

void point_entry_at(std::vector<std::uint8_t> &b, std::size_t entry, std::uint32_t cluster) {
  // An entry keeps its start cluster in two halves: 0x00012345 goes as 0x0001 to offset 20 and as
  // 0x2345 to offset 26.
  put16(b, entry + 20, cluster >> 16);
  put16(b, entry + 26, cluster & 0xFFFF);
}

FatTable::FatTable(const std::vector<std::uint8_t> &b, Fat t, std::size_t boot) : type(t) {
  fat = boot + get16(b, boot + 14) * 512u;
  // A 16-bit FAT size of 0 means FAT32, where the size is the 32-bit field at offset 36.
  fat_bytes = (get16(b, boot + 22) ? get16(b, boot + 22) : get32(b, boot + 36)) * 512u;
  copies = b[boot + 16];
  cluster_bytes = b[boot + 13] * 512u;
}

std::uint32_t FatTable::get(const std::vector<std::uint8_t> &b, std::uint32_t c) const {
  if (type == Fat::F12) {
    // Two FAT12 entries share three bytes. Cluster 4 is the low 12 bits at offset 6, cluster 5 the
    // high 12 bits at offset 7.
    const std::uint32_t pair = get16(b, fat + c + c / 2);
    return c & 1 ? pair >> 4 : pair & 0xFFF;
  }
  return type == Fat::F16 ? get16(b, fat + c * 2) : get32(b, fat + c * 4) & 0x0FFFFFFF;
}

void FatTable::set(std::vector<std::uint8_t> &b, std::uint32_t c, std::uint32_t v) const {
  // Changes each copy alike, so that the checker does not report a difference between the FATs.
  for (std::size_t copy = 0; copy < copies; ++copy) {
    const std::size_t base = fat + copy * fat_bytes;
    if (type == Fat::F12) {
      const std::size_t at = base + c + c / 2;
      const std::uint32_t pair = get16(b, at);
      // The 16 bits also hold four bits of the neighbouring entry, which must be kept or the chain
      // next to this one would break.
      put16(b, at, c & 1 ? (pair & 0x000F) | v << 4 : (pair & 0xF000) | (v & 0xFFF));
    } else if (type == Fat::F16) {
      put16(b, base + c * 2, v);
    } else {
      // The top four bits of a FAT32 entry are reserved and stay as they were.
      put32(b, base + c * 4, (get32(b, base + c * 4) & 0xF0000000) | v);
    }
  }
}

std::vector<std::uint32_t> FatTable::chain(const std::vector<std::uint8_t> &b, std::uint32_t first) const {
  const std::uint32_t end = type == Fat::F12 ? 0xFF8 : type == Fat::F16 ? 0xFFF8 : 0x0FFFFFF8;
  std::vector<std::uint32_t> out;
  // Ends at a free or reserved link (below 2) and at the end marks. The limit on the length stops
  // a chain that loops.
  for (std::uint32_t c = first; c >= 2 && c < end && out.size() < 1'000'000; c = get(b, c)) out.push_back(c);
  return out;
}

// Copies the volume out of a partitioned image, data extents only (the images are sparse).
static std::string cut_volume(const Volume &v) {
  const std::string out = v.image + ".vol";
  const int in = open(v.image.c_str(), O_RDONLY);
  const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const off_t end = lseek(in, 0, SEEK_END);
  std::vector<char> buf(1 << 16);
  for (off_t pos = static_cast<off_t>(v.offset); pos < end;) {
    const off_t data = lseek(in, pos, SEEK_DATA);
    // SEEK_DATA fails when nothing but a hole is left, which is the normal end of the copy.
    if (data < 0) break;
    const off_t hole = lseek(in, data, SEEK_HOLE);
    for (off_t at = data; at < hole;) {
      const ssize_t n = pread(in, buf.data(), static_cast<std::size_t>(std::min<off_t>(hole - at, 1 << 16)), at);
      if (n <= 0) break;
      // Less the offset, so the first byte of the partition becomes byte 0 of the new file.
      if (pwrite(to, buf.data(), static_cast<std::size_t>(n), at - static_cast<off_t>(v.offset)) != n) break;
      at += n;
    }
    pos = hole;
  }
  // Holes are skipped and not written, so a volume that ends in one would come out too short
  // without this.
  if (ftruncate(to, end - static_cast<off_t>(v.offset)) != 0) ADD_FAILURE() << "truncate " << out;
  close(in);
  close(to);
  return out;
}

ToolRun fsck(const Volume &v) {
  // fsck.fat expects the volume at the start of the file, so one behind an MBR is cut out first.
  // With -n it changes nothing.
  const std::string file = v.offset ? cut_volume(v) : v.image;
  return sh("fsck.fat -n '" + file + "'");
}

// fsck.fat -n may find lost clusters and FATs that differ only by them; nothing else.
void expect_only_reclaimable(const ToolRun &check, const std::string &context) {
  std::istringstream lines(check.out);
  std::string line;
  std::getline(lines, line);  // the version line
  unsigned long reclaimed = 0, stored_free = 0, real_free = 0;
  bool summary_wrong = false;
  while (std::getline(lines, line)) {
    // FSInfo's free count is right for the FAT as it stands: it is off only by the lost
    // clusters that the check would reclaim.
    if (std::sscanf(line.c_str(), "Reclaimed %lu unused clusters", &reclaimed) == 1) continue;
    if (std::sscanf(line.c_str(), "Free cluster summary wrong (%lu vs. really %lu)", &stored_free, &real_free) == 2) {
      summary_wrong = true;
      continue;
    }
    const bool fine = line.empty() || line.find("FATs differ but appear to be intact") == 0 ||
                      line.find("  Using first FAT.") == 0 || line.find("Leaving filesystem unchanged.") == 0 ||
                      line.find(" files, ") != std::string::npos || line.find("Free cluster summary uninitialized") == 0 ||
                      (summary_wrong && line == "  Auto-correcting.");
    EXPECT_TRUE(fine) << context << ": " << line << "\n" << check.out;
  }
  if (summary_wrong) {
    // With 3 lost clusters a stored count of 100 against really 103 is accepted. A stored count
    // above the real one wraps to a huge difference and fails.
    EXPECT_EQ(real_free - stored_free, reclaimed) << context << "\n" << check.out;
  }
}

// --- RamDisk

namespace {
// Not owned: the disk must outlive its use by the FAT layer, and a later attach replaces it.
RamDisk *attached = nullptr;  // the disk the FAT layer uses in this process

DiskResult ram_initialize() {
  // No value means that no cut is planned, and 0 that the power is gone.
  if (attached->writes_left_ && *attached->writes_left_ == 0) return DISK_NOT_READY;
  return DISK_OK;
}
DiskResult ram_status() { return ram_initialize(); }
DiskResult ram_read(uint32_t lba, uint8_t *buf) {
  RamDisk &d = *attached;
  if (d.writes_left_ && *d.writes_left_ == 0) return DISK_ERROR;
  // Worked out in 64 bits, since in 32 bits block 8388608 would wrap to byte 0 and pass the range
  // check.
  const std::uint64_t at = static_cast<std::uint64_t>(lba) * 512;
  if (at + 512 > d.bytes.size()) return DISK_ERROR;
  std::copy_n(d.bytes.begin() + static_cast<std::ptrdiff_t>(at), 512, buf);
  ++d.reads;
  return DISK_OK;
}
DiskResult ram_write(uint32_t lba, const uint8_t *buf) {
  RamDisk &d = *attached;
  if (d.writes_left_) {
    if (*d.writes_left_ == 0) return DISK_ERROR;
    // Counted before the block is stored. With one write left the count drops to 0, the block is
    // still stored, and the answer is an error.
    --*d.writes_left_;
  }
  const std::uint64_t at = static_cast<std::uint64_t>(lba) * 512;
  if (at + 512 > d.bytes.size()) return DISK_ERROR;
  std::copy_n(buf, 512, d.bytes.begin() + static_cast<std::ptrdiff_t>(at));
  d.written.push_back(lba);
  return d.writes_left_ && *d.writes_left_ == 0 ? DISK_ERROR : DISK_OK;  // the cut came before the answer
}
const DiskIo ram_disk = {ram_initialize, ram_status, ram_read, ram_write, ram_status};
}  // namespace

RamDisk::RamDisk(const std::string &image) {
  const std::string s = read_file(image);
  bytes.assign(s.begin(), s.end());
}

void RamDisk::attach() {
  attached = this;
  fat_attach_disk(&ram_disk);
}

void RamDisk::save(const std::string &image) const {
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void RamDisk::reload(const std::vector<std::uint8_t> &b) {
  // Puts the disk back as new, with power. The FAT layer is not told, so a mount has to follow.
  bytes = b;
  written.clear();
  reads = 0;
  writes_left_.reset();
}

std::vector<std::string> list_files(unsigned attr, const char *pattern) {
  std::vector<std::string> names;
  SearchRec sr;
  for (int r = FindFirst(pattern, attr, &sr); r == 0; r = FindNext(&sr)) names.push_back(sr.filename);
  return names;
}

std::optional<std::string> load(const std::string &name) {
  FSFILE *f = FSfopen(name.c_str(), "READ");
  if (!f) return std::nullopt;
  std::string s;
  char buf[256];
  std::size_t n;
  do {
    n = FSfread(buf, 1, sizeof buf, f);
    s.append(buf, n);
  } while (n == sizeof buf);
  FSfclose(f);
  return s;
}

bool save(const std::string &name, const std::string &content, std::size_t chunk) {
  FSFILE *f = FSfopen(name.c_str(), "WRITE");
  if (!f) return false;
  bool ok = true;
  for (std::size_t i = 0; i < content.size() && ok; i += chunk) {
    const std::size_t n = std::min(chunk, content.size() - i);
    ok = FSfwrite(content.data() + i, 1, n, f) == n;
  }
  // The close comes first in the expression, so it runs after a failed write too. Otherwise the
  // one open file would stay open and block later calls.
  return FSfclose(f) == 0 && ok;
}

}  // namespace storage
