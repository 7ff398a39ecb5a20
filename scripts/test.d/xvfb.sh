#!/usr/bin/env bash
# Under a real X server (Xvfb, started and stopped here): a document window appears with its
# title, the file's title tag when it has one, else the file's name without its extension;
# a second launch hands its file to the running program, which opens a second window.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

# shellcheck source=scripts/test.d/lib/session.sh
source scripts/test.d/lib/session.sh
session_begin xvfb

tagged_title="Wendle Test Tone"
tagged="$work/tagged.flac"
plain="$work/plain tone.flac"
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=440:duration=3" -metadata title="$tagged_title" -c:a flac "$tagged"
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=660:duration=3" -c:a flac "$plain"

start_xvfb

start_app "$tagged"
wait_for_window "$tagged_title"
echo "the tagged file's window is titled \"$tagged_title\""

# A second launch, as from the file manager: it hands its file over and ends.
if ! timeout 60 "$binary" "$plain" > "$work/second.log" 2>&1; then
  cat "$work/second.log"
  fail "the second launch did not end cleanly"
fi
wait_for_window "plain tone.flac"
has_window "$tagged_title" || fail "the first window went away"
kill -0 "$app_pid" 2>/dev/null || fail "the running program ended"
echo "the second launch's file opened in the running program as \"plain tone.flac\""
