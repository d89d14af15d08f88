// Turns a disk image into a fuzz seed: the disk's byte (0: a RAM disk, 1: the card model, then
// an empty fault list), then one record (4-byte little-endian sector number, then the sector)
// for each sector that is not all zeros. Usage: seed_from_image IMAGE SEED 0|1
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 4 || (argv[3][0] != '0' && argv[3][0] != '1')) {
    std::fprintf(stderr, "usage: %s IMAGE SEED 0|1\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ofstream out(argv[2], std::ios::binary);
  if (argv[3][0] == '0') out.put(0);
  else out.write("\1\0", 2);
  std::vector<char> sector(512);
  for (std::uint32_t lba = 0; in.read(sector.data(), 512); ++lba) {
    bool empty = true;
    for (const char c : sector) empty = empty && c == 0;
    if (empty) continue;
    const char number[4] = {static_cast<char>(lba), static_cast<char>(lba >> 8), static_cast<char>(lba >> 16),
                            static_cast<char>(lba >> 24)};
    out.write(number, 4);
    out.write(sector.data(), 512);
  }
  return out ? 0 : 1;
}
