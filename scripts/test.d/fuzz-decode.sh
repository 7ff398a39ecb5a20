#!/usr/bin/env bash
# Fuzzes opening and decoding for about a minute: a clang build with libFuzzer and
# AddressSanitizer, seeded from the decoding fixtures. Fails on any crash, leak or hang.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
build=build-fuzz
seconds="${WENDLE_FUZZ_SECONDS:-60}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DWENDLE_FUZZ=ON -DWENDLE_TESTS=OFF -DWENDLE_SANITIZE=address
cmake --build "$build" --target decode_fuzzer

# Seeds: the decoding fixtures, each behind the byte that picks its extension, cut to 64 KB.
fixtures="$build/fixtures"
bash tests/fixtures/gen-decoding.sh "$fixtures"
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$build/fuzz-corpus" "$build/fuzz-artifacts"
extensions=(mp3 m4a flac ogg opus wav wma mp4 mkv bin)
for f in "$fixtures"/*; do
  ext="${f##*.}"
  index=9
  for i in "${!extensions[@]}"; do [ "${extensions[$i]}" = "$ext" ] && index=$i; done
  { printf "\\x$(printf %02x "$index")"; head -c 65536 "$f"; } > "$seeds/$(basename "$f")"
done

# Crashes and leaks end the run with an artifact; a slow input counts as a hang.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
"$build/fuzz/decode_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
  -max_len=70000 -close_fd_mask=2 -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-artifacts/" "$build/fuzz-corpus" "$seeds"
