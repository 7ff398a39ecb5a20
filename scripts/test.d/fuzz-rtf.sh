#!/usr/bin/env bash
# Fuzzes the RTF reader for half a minute, seeded from the RTF fixtures and the credits.
# Fails on any crash, leak or hang.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source scripts/test.d/lib/fuzz.sh
build="$fuzz_build_dir"
fuzz_build rtf_fuzzer

seeds="$build/rtf-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
cp tests/fixtures/rtf/*.rtf resources/Credits.rtf "$seeds/"

fuzz_run rtf_fuzzer "${WENDLE_FUZZ_SECONDS:-30}" "$build/rtf-artifacts/" "$build/rtf-corpus" "$seeds" \
  -- -timeout=10 -rss_limit_mb=2048 -max_len=16384 -close_fd_mask=2
