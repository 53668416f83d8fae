#!/bin/sh
# The example application packed with a runtime jlinked from each installed
# JDK (nxo pack --jlink, the runtime as jre/ beside the executable): the
# runtime's size, the size a compressed copy of it would add inside an
# executable, and start-up wall times against "java -cp" on the same runtime.
#
# A first start is the first run of a fresh copy of the folder (executable
# and jre/), timed once per copy; later starts come from hyperfine after a
# warm-up. Usage: tests/bench/runtime_beside_bench.sh [RUNS] (after
# scripts/build.sh; needs hyperfine).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-30}
work=$(mktemp -d /tmp/nxo-runtime-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
jdk17=/usr/lib/jvm/java-17-openjdk-amd64
"$jdk17/bin/javac" --release 8 -d "$work/classes" "$root/examples/hello/src/com/example/hello/Hello.java"
"$jdk17/bin/jar" --create --file "$work/hello.jar" -C "$work/classes" .

now_ms() { date +%s%N | cut -c1-13; }

for jdk in $jdk17 /usr/lib/jvm/temurin-25-jdk-amd64; do
  [ -d "$jdk" ] || continue
  name=$(basename "$jdk")
  out="$work/$name"
  mkdir -p "$out"
  start=$(now_ms)
  "$root/dist/nxo" pack --target linux --main-class com.example.hello.Hello -o "$out/hello" "$work/hello.jar" \
    --jlink "$jdk" >/dev/null
  echo "== $name: packed in $(( $(now_ms) - start )) ms"
  echo "runtime: $(du -sb "$out/jre" | cut -f1) bytes, $(find "$out/jre" -type f | wc -l) files;" \
    "tar.gz -6 of it: $(tar -C "$out" -cf - jre | gzip -6 | wc -c) bytes;" \
    "executable: $(stat -c %s "$out/hello") bytes"
  firsts=""
  for copy in 1 2 3 4 5; do
    cp -a "$out" "$work/copy-$copy"
    start=$(now_ms)
    "$work/copy-$copy/hello" >/dev/null
    firsts="$firsts $(( $(now_ms) - start ))"
    rm -rf "$work/copy-$copy"
  done
  echo "first starts (ms):$firsts"
  hyperfine -N --warmup 3 --runs "$runs" \
    -n "java -cp" "$out/jre/bin/java -cp $work/hello.jar com.example.hello.Hello" \
    -n packed "$out/hello" 2>&1 | grep -E "^Benchmark|Time \(mean|Range|±|times faster"
  mv "$out/jre/lib/server/classes.jsa" "$work/classes.jsa" 2>/dev/null || continue
  hyperfine -N --warmup 3 --runs "$runs" \
    -n "packed, runtime without its class-data archive" "$out/hello" 2>&1 | grep -E "^Benchmark|Time \(mean|Range"
done
