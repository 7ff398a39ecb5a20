#!/usr/bin/env bash
# Fuzzes the playlist reader for about half a minute, seeded with a few playlists. Fails
# on any crash, leak or hang.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source scripts/test.d/lib/fuzz.sh
build="$fuzz_build_dir"
fuzz_build m3u_fuzzer

seeds="$build/m3u-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
printf '#EXTM3U\n#EXTINF:215,Song - Band\ntext.mp3\n#EXTINF:3,A - B - C\npipe.mp3\nfolder.mp3\n' > "$seeds/plain.m3u"
printf '\xef\xbb\xbf#EXTM3U\r\n#EXTINF:1,Caf\xc3\xa9 - Bj\xc3\xb6rk\r\nmissing.mp3\r\n' > "$seeds/bom-crlf.m3u"
printf '\xff\xfe#\x00E\x00X\x00T\x00M\x003\x00U\x00\n\x00t\x00e\x00x\x00t\x00.\x00m\x00p\x003\x00' > "$seeds/utf16.m3u"
printf '#EXTINF:1,x,T#EXTINF: - A\xe2\x80\xa8text.mp3\xc2\x85pipe.mp3\r/dev/zero\n\x85caf\xe9.mp3\n' > "$seeds/odd.m3u"

fuzz_run m3u_fuzzer "${WENDLE_FUZZ_SECONDS:-30}" "$build/m3u-artifacts/" "$build/m3u-corpus" "$seeds" \
  -- -timeout=20 -rss_limit_mb=4096 -max_len=4096 -close_fd_mask=2
