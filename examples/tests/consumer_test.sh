#!/usr/bin/env bash
# Installs the current build into a temporary prefix, checks the installed
# layout, and builds and runs the consumer program against that prefix with
# find_package(Quorvex), then with pkg-config (as C and as C++). The complete
# program shown in README.md is built and run the same way.
set -euo pipefail
cmake=$1 build=$2 src=$3 cc=$4 cxx=$5 libdir=$6 includedir=$7 datadir=$8 version=$9
expect_jar=${10} require_option=${11} readme=${12}

fail() { echo "FAIL: $*"; exit 1; }
skip() {
  if [[ $require_option == ON || ${QUORVEX_REQUIRE_ALL:-} == 1 ]]; then fail "$* (required)"; fi
  echo "SKIP: $*"; exit 77
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-consumer-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install"; }
for f in "$includedir/quorvex.h" "$libdir/libQuorvex.so" "$libdir/pkgconfig/quorvex.pc" \
         "$libdir/cmake/Quorvex/QuorvexConfig.cmake" "$libdir/cmake/Quorvex/QuorvexConfigVersion.cmake" \
         "$libdir/cmake/Quorvex/QuorvexTargets.cmake"; do
  [[ -f $prefix/$f ]] || fail "not installed: $f"
done
if [[ $expect_jar == 1 ]]; then
  [[ -f $prefix/$datadir/java/quorvex.jar ]] || fail "not installed: $datadir/java/quorvex.jar"
fi

# The program must load the installed library, not the one in the build tree.
check_loads_installed() {
  local resolved
  resolved=$(env "$@" ldd "$binary" | awk '/libQuorvex\.so/ {print $3}')
  [[ $(realpath "$resolved") == $(realpath "$prefix/$libdir/libQuorvex.so") ]] ||
    fail "$binary loads '$resolved', not the installed library"
}

# find_package(Quorvex), through the prefix only.
"$cmake" -S "$src" -B "$tmp/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$tmp/configure.log" || { cat "$tmp/configure.log"; fail "configure"; }
found=$(sed -n 's/^Quorvex_DIR:PATH=//p' "$tmp/cmake/CMakeCache.txt")
[[ $(realpath "$found") == $(realpath "$prefix/$libdir/cmake/Quorvex") ]] || fail "found Quorvex in '$found'"
"$cmake" --build "$tmp/cmake" >"$tmp/build.log" || { cat "$tmp/build.log"; fail "build with CMake"; }
binary=$tmp/cmake/quorvex_consumer
"$binary" || fail "the CMake-built consumer"
check_loads_installed

# A version the package does not provide is refused.
mkdir "$tmp/too-new"
cat >"$tmp/too-new/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(TooNew LANGUAGES NONE)
find_package(Quorvex 99.0 REQUIRED)
CMAKE
if "$cmake" -S "$tmp/too-new" -B "$tmp/too-new/build" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$tmp/too-new.log" 2>&1; then
  fail "find_package(Quorvex 99.0) accepted version $version"
fi

# The README's complete program prints what the README says it prints.
awk '/^```c$/ {on = 1; text = ""; next}
     /^```$/ && on {on = 0; if (text ~ /int main/) {printf "%s", text; exit}}
     on {text = text $0 "\n"}' "$readme" >"$tmp/readme_example.c"
grep -q 'int main' "$tmp/readme_example.c" || fail "no complete C program in $readme"
"$cc" -std=c11 -Wall -Wextra -Werror "$tmp/readme_example.c" -I"$prefix/$includedir" \
  -L"$prefix/$libdir" -lQuorvex -o "$tmp/readme_example"
[[ $(LD_LIBRARY_PATH=$prefix/$libdir "$tmp/readme_example") == "box 0 overlaps box 1" ]] ||
  fail "the README's example printed something else"

# pkg-config, with strict warnings, as C and as C++ (the header's extern "C").
command -v pkg-config >/dev/null || skip "pkg-config is not installed"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[[ $(pkg-config --modversion quorvex) == "$version" ]] || fail "pkg-config version $(pkg-config --modversion quorvex)"
read -r -a flags <<<"$(pkg-config --cflags --libs quorvex)"
"$cc" -std=c11 -Wall -Wextra -Werror -pedantic "$src/consumer.c" "${flags[@]}" -o "$tmp/consumer_c"
"$cxx" -x c++ -std=c++17 -Wall -Wextra -Werror "$src/consumer.c" -x none "${flags[@]}" -o "$tmp/consumer_cxx"
for binary in "$tmp/consumer_c" "$tmp/consumer_cxx"; do
  LD_LIBRARY_PATH=$prefix/$libdir "$binary" || fail "$binary"
  check_loads_installed LD_LIBRARY_PATH="$prefix/$libdir"
done
echo "installed package works with find_package and pkg-config"
