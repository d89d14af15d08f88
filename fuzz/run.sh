#!/bin/sh
# Builds the file system's fuzz target (clang, libFuzzer, ASan and UBSan) and runs it: the FAT
# layer over a RAM disk, and the SD card driver and the FAT layer over a card model that fails.
#   fuzz/run.sh [SECONDS]   default 30; the corpus grows in $FUZZ_BUILD/corpus (build-fuzz/)
# Seeds are cards made by mkfs.fat and mcopy: FAT12, FAT16 and FAT32, with and without an MBR,
# each on the RAM disk and on the card model (no faults yet).
# Exits non-zero when the target crashed, hung (-timeout) or leaked.
set -eu
seconds=${1:-30}
PATH="$PATH:/usr/sbin:/sbin"  # mkfs.fat and sfdisk
root=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_BUILD:-$root/build-fuzz}
mkdir -p "$out/corpus" "$out/seeds"

clang++ -std=c++20 -g -O1 -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" "$root/fuzz/fat_read_fuzz.cpp" "$root/fuzz/spi_card.cpp" "$root/storage/fat.cpp" "$root/storage/fs.cpp" \
  "$root/storage/sdcard_spi.cpp" -o "$out/fat_read_fuzz"
clang++ -std=c++20 -O1 "$root/fuzz/seed_from_image.cpp" -o "$out/seed_from_image"

seed() {  # seed NAME KIB MKFS-OPTIONS PARTITION-TYPE (empty: none)
  [ -s "$out/seeds/$1" ] && [ -s "$out/seeds/$1-card" ] && return 0
  img="$out/seeds/$1.img"
  rm -f "$img"
  if [ -n "$4" ]; then
    truncate -s $(($2 + 1024))K "$img"
    printf 'start=2048, type=%s\n' "$4" | sfdisk -q "$img" >/dev/null
    mkfs.fat --invariant $3 --offset=2048 "$img" "$2" >/dev/null
    target="$img@@1M"
  else
    truncate -s "$2"K "$img"
    mkfs.fat --invariant $3 "$img" >/dev/null
    target="$img"
  fi
  printf 'hello\r\n' > "$out/seeds/a.txt"
  mcopy -i "$target" "$out/seeds/a.txt" ::HELLO.TXT
  mcopy -i "$target" "$out/seeds/a.txt" "::A long name.txt"
  head -c 5000 /dev/zero | tr '\0' 'z' > "$out/seeds/b.txt"
  mcopy -i "$target" "$out/seeds/b.txt" ::BIG.TXT
  "$out/seed_from_image" "$img" "$out/seeds/$1" 0
  "$out/seed_from_image" "$img" "$out/seeds/$1-card" 1
  rm -f "$img"
}
seed fat12 1440 "-F 12" ""
seed fat16 16384 "-F 16" ""
seed fat32 40960 "-F 32 -s 1" ""
seed fat16-mbr 16384 "-F 16" 6
seed fat32-mbr 40960 "-F 32 -s 1" c
rm -f "$out/seeds/"*.txt

exec "$out/fat_read_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$out/corpus" "$out/seeds"
