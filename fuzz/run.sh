#!/bin/sh
# Builds the file system's fuzz target (clang, libFuzzer, ASan and UBSan) and runs it: the FAT
# layer over a RAM disk, and the SD card driver and the FAT layer over a card model that fails.
#   fuzz/run.sh [SECONDS]   default 30; the corpus grows in $FUZZ_BUILD/corpus (build-fuzz/)
# Seeds are cards made by mkfs.fat and mcopy: FAT12, FAT16 and FAT32, with and without an MBR,
# and cards whose HELLO.TXT is cross-linked into BIG.TXT's chain, each on the RAM disk and on
# the card model (no faults yet).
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

seed() {  # seed NAME KIB MKFS-OPTIONS PARTITION-TYPE (empty: none) [xlink]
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
  if [ "${5:-}" = xlink ]; then  # HELLO.TXT's entry names BIG.TXT's first cluster
    python3 -c "
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
hello, big = b.find(b'HELLO   TXT'), b.find(b'BIG     TXT')
for field in (20, 26):
    b[hello + field:hello + field + 2] = b[big + field:big + field + 2]
open(sys.argv[1], 'wb').write(b)" "$img"
  fi
  "$out/seed_from_image" "$img" "$out/seeds/$1" 0
  "$out/seed_from_image" "$img" "$out/seeds/$1-card" 1
  rm -f "$img"
}
seed fat12 1440 "-F 12" ""
seed fat16 16384 "-F 16" ""
seed fat32 40960 "-F 32 -s 1" ""
seed fat16-mbr 16384 "-F 16" 6
seed fat32-mbr 40960 "-F 32 -s 1" c
seed fat12-xlink 1440 "-F 12" "" xlink
seed fat32-xlink 40960 "-F 32 -s 1" "" xlink
rm -f "$out/seeds/"*.txt

exec "$out/fat_read_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$out/corpus" "$out/seeds"
