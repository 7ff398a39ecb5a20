#!/usr/bin/env bash
# Under a real X server (Xvfb, started and stopped here): a document window appears with its
# title, the file's title tag when it has one, else the file's name without its extension;
# a second launch hands its file to the running program, which opens a second window.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

binary="${WENDLE_BINARY:-$root/build-asan/audio-wendle}"
[ -x "$binary" ] || { echo "xvfb: $binary is missing (scripts/test builds it)"; exit 1; }

work="$(mktemp -d /tmp/wendle-xvfb.XXXXXX)"
xvfb_pid=""
app_pid=""
stop() {
  local pid=$1
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$app_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "xvfb: $*"
  echo "-- the program's output:"
  tail -n 60 "$work/app.log" 2>/dev/null || true
  exit 1
}

# A home of its own: no stored preferences, no windows to restore, no running instance.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

tagged_title="Wendle Test Tone"
tagged="$work/tagged.flac"
plain="$work/plain tone.flac"
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=440:duration=3" -metadata title="$tagged_title" -c:a flac "$tagged"
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=660:duration=3" -c:a flac "$plain"

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 300); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log"; echo "xvfb: the server did not start"; exit 1; }
  sleep 0.2
done
[ -s "$work/display" ] || { echo "xvfb: the server did not start in time"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# The visible top-level windows' names, one a line.
window_names() {
  local id
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    xdotool getwindowname "$id" 2>/dev/null || true
  done
}
# A title as shown: alone, or with the application's name after it as Qt may add it.
has_window() {
  local title=$1
  window_names | grep -qxF -e "$title" -e "$title — Audio Wendle"
}
wait_for_window() {
  local title=$1 deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    has_window "$title" && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended before a window \"$title\" appeared"
    sleep 0.1
  done
  echo "-- visible windows:"
  window_names
  fail "no window \"$title\" within 60 s"
}

"$binary" "$tagged" > "$work/app.log" 2>&1 &
app_pid=$!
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
