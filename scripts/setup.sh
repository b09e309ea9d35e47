#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and
# the demo use. Does nothing for packages that are already there.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  default-jdk-headless junit5 maven
  qemu-user
  clang libclang-rt-14-dev llvm libc++-dev libc++abi-dev
  libcgal-dev libtbb-dev libbullet-dev libfcl-dev
  gnuplot-nox valgrind
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
