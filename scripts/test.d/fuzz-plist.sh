#!/usr/bin/env bash
# Fuzzes the property-list reader and the keyed unarchiver behind the stored presets, for
# about a minute each, seeded with the bundle's property lists and sound preset archives.
# Fails on any crash, leak or hang.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source scripts/test.d/lib/fuzz.sh
build="$fuzz_build_dir"
fuzz_build property_list_fuzzer keyed_archive_fuzzer

seeds="$build/plist-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
cp resources/*.plist "$seeds/"
WENDLE_FUZZ_WRITE_SEEDS="$seeds" "$build/fuzz/keyed_archive_fuzzer"

for target in property_list_fuzzer keyed_archive_fuzzer; do
  fuzz_run "$target" "${WENDLE_FUZZ_SECONDS:-60}" "$build/fuzz-artifacts/$target-" "$build/corpus-$target" "$seeds" \
    -- -timeout=20 -rss_limit_mb=2048 -max_len=65536
done
