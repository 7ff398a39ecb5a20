#!/usr/bin/env bash
# Fuzzes the property-list reader and the keyed unarchiver behind the stored presets, for
# about a minute each: a clang build with libFuzzer and AddressSanitizer, seeded with the
# bundle's property lists and sound preset archives. Fails on any crash, leak or hang.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
build=build-fuzz
seconds="${WENDLE_FUZZ_SECONDS:-60}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DWENDLE_FUZZ=ON -DWENDLE_TESTS=OFF -DWENDLE_SANITIZE=address
cmake --build "$build" --target property_list_fuzzer keyed_archive_fuzzer

seeds="$build/plist-seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$build/fuzz-artifacts"
cp resources/*.plist "$seeds/"
WENDLE_FUZZ_WRITE_SEEDS="$seeds" "$build/fuzz/keyed_archive_fuzzer"

# Crashes and leaks end the run with an artifact; a slow input counts as a hang.
for target in property_list_fuzzer keyed_archive_fuzzer; do
  mkdir -p "$build/corpus-$target"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$target-" "$build/corpus-$target" "$seeds"
done
