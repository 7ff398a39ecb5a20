#!/usr/bin/env bash
# Under a real Wayland compositor (a headless Weston, started and stopped here): two
# documents opened together are two top-level windows, with their titles. The windows are
# read from the client's own protocol log (WAYLAND_DEBUG), so no compositor tool is needed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

# shellcheck source=scripts/test.d/lib/session.sh
source scripts/test.d/lib/session.sh
# WAYLAND_DEBUG fills the log with the protocol; fail shows only the program's own lines.
app_log_filter() { grep -v -e '->' -e '^\[' || true; }
session_begin weston

tagged_title="Wendle Test Tone"
tagged="$work/tagged.flac"
plain="$work/plain tone.flac"
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=440:duration=3" -metadata title="$tagged_title" -c:a flac "$tagged"
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=660:duration=3" -c:a flac "$plain"

socket=wendle-weston
start_weston "$socket"

# The client's live top-level windows from its requests: a toplevel is made by
# get_toplevel, named by set_title and gone with destroy; their titles, one a line.
live_titles() {
  local line id
  declare -A titles=()
  while IFS= read -r line; do
    [[ $line == *"->"* ]] || continue
    if [[ $line =~ get_toplevel\(new\ id\ xdg_toplevel@([0-9]+)\) ]]; then
      titles[${BASH_REMATCH[1]}]=""
    elif [[ $line =~ xdg_toplevel@([0-9]+)\.set_title\(\"(.*)\"\) ]]; then
      titles[${BASH_REMATCH[1]}]="${BASH_REMATCH[2]}"
    elif [[ $line =~ xdg_toplevel@([0-9]+)\.destroy\(\) ]]; then
      unset "titles[${BASH_REMATCH[1]}]"
    fi
  done < <(grep -a 'xdg_toplevel@' "$work/app.log" || true)
  for id in "${!titles[@]}"; do
    printf '%s\n' "${titles[$id]}"
  done
}
# The titles as shown: alone, or with the application's name after them as Qt may add it.
expected="$(printf '%s\n' "$tagged_title" "plain tone.flac" | sort)"
matches() {
  local shown
  shown="$(live_titles | sed 's/ — Audio Wendle$//' | sort)"
  [ "$shown" = "$expected" ]
}

WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client start_app "$tagged" "$plain"
deadline=$((SECONDS + 60))
while ((SECONDS < deadline)); do
  matches && break
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended before its windows appeared"
  sleep 0.1
done
if ! matches; then
  echo "-- live top-level windows:"
  live_titles
  fail "not two top-level windows \"$tagged_title\" and \"plain tone.flac\" within 60 s"
fi
echo "two documents are two top-level windows: \"$tagged_title\" and \"plain tone.flac\""
