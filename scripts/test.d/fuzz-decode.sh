#!/usr/bin/env bash
# Fuzzes opening and decoding for about a minute, seeded from the decoding fixtures.
# Fails on any crash, leak or hang.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source scripts/test.d/lib/fuzz.sh
build="$fuzz_build_dir"
fuzz_build decode_fuzzer

# Seeds: the decoding fixtures, each behind the byte that picks its extension, cut to 64 KB.
fixtures="$build/fixtures"
bash tests/fixtures/gen-decoding.sh "$fixtures"
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
extensions=(mp3 m4a flac ogg opus wav wma mp4 mkv bin)
for f in "$fixtures"/*; do
  ext="${f##*.}"
  index=9
  for i in "${!extensions[@]}"; do [ "${extensions[$i]}" = "$ext" ] && index=$i; done
  { printf "\\x$(printf %02x "$index")"; head -c 65536 "$f"; } > "$seeds/$(basename "$f")"
done

fuzz_run decode_fuzzer "${WENDLE_FUZZ_SECONDS:-60}" "$build/fuzz-artifacts/" "$build/fuzz-corpus" "$seeds" \
  -- -timeout=20 -rss_limit_mb=4096 -max_len=70000 -close_fd_mask=2
