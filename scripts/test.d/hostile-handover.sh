#!/usr/bin/env bash
# The hand-over socket of the real program under Xvfb, attacked as another program or a
# careless command line would: 1,100 idle connections held open must not switch off the
# single instance (the next launch still hands over and ends), and 2,000 missing paths
# handed over give one alert while the program stays responsive and small. The program
# runs with a desktop session's usual limit of 1,024 open files. A screenshot of the alert
# is kept in $WENDLE_SHOTS when that is set.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

# shellcheck source=scripts/test.d/lib/session.sh
source scripts/test.d/lib/session.sh
session_begin hostile-handover
shots="${WENDLE_SHOTS:-$work/shots}"
mkdir -p "$shots"

socket="$XDG_RUNTIME_DIR/org.audiowendle.AudioWendle.socket"
first="$work/first tone.flac"
second="$work/second tone.flac"
third="$work/third tone.flac"
for f in "$first" "$second" "$third"; do
  ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=440:duration=2" -c:a flac "$f"
done
mkdir -p "$XDG_CONFIG_HOME/audio-wendle"
printf '[General]\nautoPlayOnOpen=false\naddToItunes=false\n' > "$XDG_CONFIG_HOME/audio-wendle/audio-wendle.conf"

start_xvfb
ulimit -Sn 1024
start_app "$first"
wait_for_window "first tone.flac"
wait_until 30 "the hand-over socket is made" test -S "$socket"

# A second launch must hand over and end; one that stays is a second program.
hand_over() {
  local log=$1
  shift
  if ! timeout 120 "$binary" "$@" > "$log" 2>&1; then
    cat "$log"
    fail "a later launch did not hand over and end"
  fi
}

# 1,100 connections that never send a byte, held open by a helper until told to let go.
python3 - "$socket" 1100 "$work/flood.ready" "$work/flood.release" > "$work/flood.log" 2>&1 <<'PY' &
import os, resource, socket, sys, time
path, count, ready, release = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = []
for _ in range(count):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
    except OSError as e:
        print("connection", len(held) + 1, "failed:", e)
        break
    held.append(s)
print(len(held), "idle connections")
open(ready, "w").close()
deadline = time.time() + 300
while not os.path.exists(release) and time.time() < deadline:
    time.sleep(0.1)
PY
flood_pid=$!
started_pids+=("$flood_pid")
wait_until 120 "the idle connections are open" test -e "$work/flood.ready"
grep -q "^1100 idle connections" "$work/flood.log" || { cat "$work/flood.log"; fail "the idle connections were not all taken"; }
test -S "$socket" || fail "the hand-over socket went away under the idle connections"
hand_over "$work/second.log" "$second"
wait_for_window "second tone.flac"
touch "$work/flood.release"
wait "$flood_pid" || true
echo "with 1,100 idle connections open, a later launch still handed its file over"

# 2,000 paths that name nothing, in one launch. Each is tried in turn (slowly under the
# sanitizers), in batches: the program answers the next launch meanwhile instead of leaving
# it to time out and run as a second program.
missing=()
for i in $(seq 1 2000); do
  missing+=("$work/gone/missing track $i.flac")
done
hand_over "$work/missing.log" "${missing[@]}"
SECONDS_BEFORE=$SECONDS
hand_over "$work/third.log" "$third"
((SECONDS - SECONDS_BEFORE < 30)) || fail "the launch after the missing files waited $((SECONDS - SECONDS_BEFORE)) s for an answer"
# Windows that carry no title of their own show the program's name; xdotool's name search
# does not see them, its class search does.
alerts() {
  local id count=0
  for id in $(xdotool search --onlyvisible --classname audio-wendle 2>/dev/null); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "Audio Wendle" ] && count=$((count + 1))
  done
  echo "$count"
}
has_alert() { [ "$(alerts)" -ge 1 ]; }
wait_until 300 "an alert for the missing files appears" has_alert
# The third file was queued after the missing ones: once it shows, every one was tried.
wait_for_window "third tone.flac"
[ "$(alerts)" -eq 1 ] || { window_names; fail "$(alerts) alerts for the missing files, not one"; }
rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status")
# Far above what the program needs with its three windows, far below one alert per file.
((rss_kb < 1200 * 1024)) || fail "the program grew to $((rss_kb / 1024)) MB"
import -window root "$shots/missing-files-alert.png"
echo "2,000 missing paths gave one alert; the program answered the next launch at once and holds $((rss_kb / 1024)) MB"
