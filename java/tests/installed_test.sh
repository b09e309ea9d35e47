#!/usr/bin/env bash
# Installs the current build into a temporary prefix and checks the Maven
# repository under it, in one of two modes:
#   jar    the layout, the checksums, the POM's coordinates, what each jar
#          holds; then a consumer compiled against the installed jar alone
#          and run with nothing but that jar on its class path (the library
#          comes out of the jar), and with a JDK 22 or newer a second one on
#          memory segments
#   maven  Maven's own repository system resolves the artifact, POM,
#          sources and javadoc, from the install tree as a file repository
#          (and no other), failing on a bad checksum, and the consumer runs
#          against the jar Maven fetched
set -euo pipefail
# Arguments: cmake, build dir, this directory, version, java, javac,
# ffm-jdk=<home of the JDK 22 or newer, or nothing>, mode, [mvn].
cmake=$1 build=$2 here=$3 version=$4 java=$5 javac=$6 ffm_jdk=${7#ffm-jdk=} mode=$8 mvn=${9:-}

fail() { echo "FAIL: $*"; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-maven-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install"; }
repo=$(find "$prefix" -type d -name maven-repo | head -n 1)
[[ -n $repo ]] || fail "no maven-repo directory under the prefix"
artifact=$repo/com/tolmere/quorvex
base=$artifact/$version/quorvex-$version

# Runs a consumer class from $1 against the jar $2, as a user would: no
# library path, no property, no LD_LIBRARY_PATH; prints its output.
run_consumer() {
  local classes=$1 jar=$2 name=$3 runner=$4
  shift 4
  env -u LD_LIBRARY_PATH "$runner" "$@" -cp "$jar:$classes" "$name"
}

consumer() {
  local jar=$1
  mkdir -p "$tmp/classes"
  "$javac" --release 11 -Werror -d "$tmp/classes" -cp "$jar" "$here/Consumer.java"
  local out
  out=$(run_consumer "$tmp/classes" "$jar" Consumer "$java") || fail "the consumer: $out"
  echo "$out"
  [[ $(head -n 1 <<<"$out") == "box 0 overlaps box 1" ]] || fail "the consumer printed something else"
}

if [[ $mode == maven ]]; then
  [[ -x $mvn ]] || fail "no mvn at '$mvn'"
  maven_home=$(dirname "$(dirname "$(readlink -f "$mvn")")")
  "$java" -cp "$maven_home/lib/*:$maven_home/boot/*" "$here/MavenResolve.java" "$repo" "$tmp/m2" "$version" \
    >"$tmp/maven.log" 2>&1 || { cat "$tmp/maven.log"; fail "Maven could not resolve com.tolmere:quorvex:$version"; }
  cat "$tmp/maven.log"
  fetched=$(sed -n 's/^jar //p' "$tmp/maven.log")
  [[ $fetched == "$tmp/m2/"* && -f $fetched ]] || fail "Maven fetched no jar into its local repository"
  cmp -s "$fetched" "$base.jar" || fail "Maven fetched another jar"
  consumer "$fetched"
  echo "Maven resolves com.tolmere:quorvex:$version from the install tree"
  exit 0
fi

for f in "$base.jar" "$base.pom" "$base-sources.jar" "$base-javadoc.jar" "$artifact/maven-metadata.xml"; do
  [[ -f $f ]] || fail "not installed: $f"
  [[ $(cat "$f.sha1") == $(sha1sum "$f" | cut -d' ' -f1) ]] || fail "wrong or missing checksum for $f"
done
cmp -s "$base.jar" "$(dirname "$repo")/java/quorvex.jar" || fail "the Maven jar is not the installed quorvex.jar"
# The project's own coordinates, ahead of any nested element.
for element in "groupId>com.tolmere<" "artifactId>quorvex<" "version>$version<" "packaging>jar<"; do
  grep -q "^  <$element" "$base.pom" || fail "the POM lacks <$element"
done

jar_tool=$(dirname "$(readlink -f "$javac")")/jar
listing=$("$jar_tool" --list --file "$base.jar")
grep -qx "META-INF/native/linux-x86_64/libQuorvex.so" <<<"$listing" || fail "the jar carries no library"
grep -qx "com/tolmere/quorvex/BroadPhase.class" <<<"$listing" || fail "the jar has no BroadPhase"
"$jar_tool" --describe-module --file "$base.jar" | grep -q "^com.tolmere.quorvex.* automatic" ||
  fail "the jar names no automatic module com.tolmere.quorvex"
sources=$("$jar_tool" --list --file "$base-sources.jar")
grep -qx "com/tolmere/quorvex/BroadPhase.java" <<<"$sources" || fail "the sources jar has no BroadPhase.java"
javadoc=$("$jar_tool" --list --file "$base-javadoc.jar")
grep -qx "com/tolmere/quorvex/BroadPhase.html" <<<"$javadoc" || fail "the javadoc jar documents no BroadPhase"
if [[ -n $ffm_jdk ]]; then
  grep -qx "META-INF/versions/22/com/tolmere/quorvex/natives/FFMBackend.class" <<<"$listing" ||
    fail "the jar has no FFM backend"
  unzip -p "$base.jar" META-INF/MANIFEST.MF | grep -q "^Multi-Release: true" || fail "the jar is not multi-release"
  grep -qx "META-INF/versions/22/com/tolmere/quorvex/natives/FFMBackend.java" <<<"$sources" ||
    fail "the sources jar has no FFMBackend.java"
  grep -qx "com/tolmere/quorvex/natives/FFMBackend.html" <<<"$javadoc" ||
    fail "the javadoc jar documents no FFMBackend"
fi

consumer "$base.jar"
if [[ -n $ffm_jdk ]]; then
  mkdir -p "$tmp/classes22"
  "$ffm_jdk/bin/javac" --release 22 -Werror -d "$tmp/classes22" -cp "$base.jar" "$here/SegmentConsumer.java"
  out=$(run_consumer "$tmp/classes22" "$base.jar" SegmentConsumer "$ffm_jdk/bin/java" \
        --enable-native-access=ALL-UNNAMED 2>&1) || fail "the segment consumer: $out"
  echo "$out"
  ! grep -qi "warning" <<<"$out" || fail "the segment consumer's JVM printed a warning"
fi
echo "installed Maven repository: layout, checksums and consumers are right"
