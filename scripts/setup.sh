#!/bin/sh
# Installs what the build (`setup.sh run`), the build and the chip image (`setup.sh chip`),
# the web page (`setup.sh web`) or the build and every test (`setup.sh test`) needs on a
# Debian machine: with apt-get when run as root, otherwise it prints the exact command to run
# and stops.
set -eu

profile=${1:-test}

run_packages="cmake make g++ pkg-config libgtest-dev libbenchmark-dev libpng-dev libsdl2-dev"
chip_packages="$run_packages gcc-mipsel-linux-gnu g++-mipsel-linux-gnu binutils-mipsel-linux-gnu"
web_packages="cmake make emscripten nodejs python3"
test_packages="$run_packages $web_packages chromium dosfstools mtools fdisk tmux xvfb xdotool imagemagick clang
  libclang-rt-14-dev gcc-mipsel-linux-gnu g++-mipsel-linux-gnu binutils-mipsel-linux-gnu python3 sigrok-cli
  gdb-multiarch stress-ng qemu-user"

case $profile in
  run) wanted=$run_packages ;;
  chip) wanted=$chip_packages ;;
  web) wanted=$web_packages ;;
  test) wanted=$test_packages ;;
  *) echo "usage: $0 [run|chip|web|test]" >&2; exit 2 ;;
esac

missing=""
for p in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
  echo "setup: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing
else
  echo "setup: these Debian packages are missing:$missing" >&2
  echo "setup: install them with:" >&2
  echo "  sudo apt-get install -y$missing" >&2
  exit 1
fi
