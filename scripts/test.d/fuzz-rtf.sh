#!/usr/bin/env bash
# Fuzzes the RTF reader for half a minute: a clang build with libFuzzer and
# AddressSanitizer, seeded from the RTF fixtures and the credits. Fails on any crash, leak
# or hang.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
build=build-fuzz
seconds="${WENDLE_FUZZ_SECONDS:-30}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DWENDLE_FUZZ=ON -DWENDLE_TESTS=OFF -DWENDLE_SANITIZE=address
cmake --build "$build" --target rtf_fuzzer

seeds="$build/rtf-seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$build/rtf-corpus" "$build/rtf-artifacts"
cp tests/fixtures/rtf/*.rtf resources/Credits.rtf "$seeds/"

ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
"$build/fuzz/rtf_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=16384 -close_fd_mask=2 -print_final_stats=1 \
  -artifact_prefix="$build/rtf-artifacts/" "$build/rtf-corpus" "$seeds"
