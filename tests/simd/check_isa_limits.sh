#!/usr/bin/env bash
# Proves from the machine code what each code path may execute:
#   - outside the objects of paths/avx512: no EVEX encoding, no zmm, no mask
#     register;
#   - outside the objects of paths/avx2 and paths/avx512: no VEX encoding, no
#     ymm either,
#     and nothing from SSE4.2 or later;
#   - nowhere in the library: a fused multiply-add;
#   - the per-ISA objects define no weak symbol, so the linker can never
#     merge a per-ISA copy of an inline function with another file's copy;
#   - in the linked library, every function holding AVX-512 code is named
#     for the AVX-512 path and every one holding AVX code for a wide path.
# Usage: check_isa_limits.sh <libQuorvex.so> <object files>...
set -uo pipefail

skip_or_fail() {
  if [ "${QUORVEX_REQUIRE_ALL:-0}" = "1" ]; then
    echo "FAIL: $1 (required by QUORVEX_REQUIRE_ALL)"; exit 1
  fi
  echo "SKIP: $1"; exit 77
}
for tool in objdump nm c++filt awk; do
  command -v "$tool" >/dev/null || skip_or_fail "$tool not found"
done

library=$1; shift
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# One line per instruction: "<function>\t<encoding>\t<text>", where the
# encoding is evex, vex or legacy, read from the first opcode byte after the
# legacy prefixes (62 is EVEX and c4/c5 VEX in 64-bit mode).
instructions() {
  objdump -d -C --no-addresses --insn-width=16 "$1" | awk '
    /^<.*>:$/ { fn = substr($0, 2, length($0) - 3); next }
    /^\t/ {
      split($0, cols, "\t")
      n = split(cols[2], bytes, " ")
      i = 1
      while (i <= n && bytes[i] ~ /^(26|2e|36|3e|64|65|66|67|f0|f2|f3)$/) i++
      enc = "legacy"
      if (bytes[i] == "62") enc = "evex"
      else if (bytes[i] == "c4" || bytes[i] == "c5") enc = "vex"
      print fn "\t" enc "\t" cols[3]
    }'
}

beyond_sse41='^(crc32|pcmpestr[im]|pcmpistr[im]|pcmpgtq|aes[a-z]*|pclmul[a-z]*|sha[0-9a-z]*|lzcnt|tzcnt|movbe|rdrand|rdseed|adcx|adox)\b'
fused='\tvf(n?m(add|sub)|maddsub|msubadd)'

# Per-ISA objects are told apart by their folder: paths/avx2, paths/avx512.
for object in "$@"; do
  name=${object##*/quorvex_objects.dir/}
  listing=$(instructions "$object")
  case "$name" in
    paths/avx512/*) ;;
    paths/avx2/*)
      hits=$(grep -P "\tevex\t|%zmm|%k[0-7]\b" <<<"$listing" | head -3)
      [ -n "$hits" ] && fail "$name (AVX2 path) holds AVX-512 code:"$'\n'"$hits" ;;
    *)
      hits=$(grep -P "\t(evex|vex)\t|%[yz]mm|%k[0-7]\b" <<<"$listing" | head -3)
      [ -n "$hits" ] && fail "$name (baseline) holds VEX or EVEX code:"$'\n'"$hits"
      hits=$(cut -f3 <<<"$listing" | grep -P "$beyond_sse41" | head -3)
      [ -n "$hits" ] && fail "$name (baseline) goes beyond SSE4.1 and POPCNT:"$'\n'"$hits" ;;
  esac
  case "$name" in
    paths/avx2/* | paths/avx512/*)
      # DW.ref.__gxx_personality_v0 is data, the address of the C++ personality
      # routine, the same in every object; a sanitizer's exception cleanups add it.
      weak=$(nm -C "$object" | awk '$2 ~ /^[WVu]$/ && $3 != "DW.ref.__gxx_personality_v0"' | head -3)
      [ -n "$weak" ] && fail "$name defines weak symbols:"$'\n'"$weak" ;;
  esac
done

# In the library only functions with external linkage can have been merged
# across objects; local ones are bounded by the object checks above.
lib_listing=$(instructions "$library")
external=$(nm -C --defined-only "$library" | awk '$2 ~ /^[TWVi]$/ { sub(/^[^ ]+ [^ ]+ /, ""); print }')
hits=$(cut -f1,3 <<<"$lib_listing" | grep -P "$fused" | head -3)
[ -n "$hits" ] && fail "fused multiply-add in the library:"$'\n'"$hits"
hits=$(grep -P "\tevex\t|%zmm|%k[0-7]\b" <<<"$lib_listing" | cut -f1 | sort -u |
       grep -Fx -f <(echo "$external") | grep -viP 'avx512' | head -5)
[ -n "$hits" ] && fail "AVX-512 code outside the AVX-512 path in the library:"$'\n'"$hits"
hits=$(grep -P "\tvex\t|%ymm" <<<"$lib_listing" | cut -f1 | sort -u |
       grep -Fx -f <(echo "$external") | grep -viP 'avx2|avx512' | head -5)
[ -n "$hits" ] && fail "AVX code outside the wide paths in the library:"$'\n'"$hits"

# The checks must have seen the code they police.
grep -qP "\tevex\t" <<<"$lib_listing" || fail "no AVX-512 code found in the library"
grep -qP "\tvex\t.*%ymm" <<<"$lib_listing" || fail "no AVX2 code found in the library"

if [ "$failures" -ne 0 ]; then
  echo "$failures instruction-set check(s) failed"; exit 1
fi
echo "instruction-set limits hold in $# objects and $(basename "$library")"
