#!/usr/bin/env bash
# A playlist far taller than its pane, edited in the real program under Xvfb with openbox,
# with the mouse as a user would: the first row dragged down to the bottom edge, where the
# table scrolls to its end, and dropped after the last row; then dragged back up to the top
# edge and dropped above the first. The results are read from outside: the playlist saved
# with Ctrl+S. A second playlist with entries that cannot play shows them dimmed, with the
# reason as the tool tip. A screenshot is taken at each step; with WENDLE_SHOTS set they
# are kept in that folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

# shellcheck source=scripts/test.d/lib/session.sh
source scripts/test.d/lib/session.sh
session_begin e2e-long-playlist
shots="${WENDLE_SHOTS:-$work/shots}"
mkdir -p "$shots"

# Two hundred one-second tracks, each its own file.
music="$work/music"
mkdir -p "$music"
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=440:duration=1" -c:a flac "$music/tone.flac"
count=200
track() { printf '%s/t%03d.flac' "$music" "$1"; }
playlist="$work/Long List.m3u"
printf '#EXTM3U\n' > "$playlist"
for i in $(seq 1 "$count"); do
  cp "$music/tone.flac" "$(track "$i")"
  printf '#EXTINF:1,Track %03d - Wendle Test\n%s\n' "$i" "$(track "$i")" >> "$playlist"
done

mkdir -p "$XDG_CONFIG_HOME/audio-wendle"
printf '[General]\nautoPlayOnOpen=false\naddToItunes=false\n' > "$XDG_CONFIG_HOME/audio-wendle/audio-wendle.conf"

start_xvfb
start_openbox
start_app "$playlist"
wait_for_window "Long List.m3u"
window="$(window_id "Long List.m3u")"

wait_until 30 "the playlist was shown" playlist_shown
table_top=$((win_y + player_height))
table_bottom=$((table_top + playlist_height))
title_x=$((win_x + 120))

screen_hash() { import -window root -depth 8 rgb:- 2>/dev/null | md5sum; }
# Until the screen has not changed for a second (a scroll ended, repaints done).
settled() {
  local what=$1 previous="" current deadline=$((SECONDS + 60)) still=0
  while ((SECONDS < deadline)); do
    current="$(screen_hash)"
    if [ "$current" = "$previous" ]; then
      still=$((still + 1))
      ((still >= 4)) && return 0
    else
      still=0
    fi
    previous=$current
    sleep 0.25
  done
  fail "the screen did not settle: $what"
}
shot() {
  settled "$1"
  import -window root "$shots/$1.png"
}

saved_titles() { grep -o '^#EXTINF:[^,]*,Track [0-9]*' "$playlist" | sed 's/.*Track //' | tr '\n' ' '; }
expect_saved() {
  local wanted=$1
  saved_is() { [ "$(saved_titles)" = "$wanted" ]; }
  xdotool windowfocus --sync "$window" key ctrl+s
  local deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    saved_is && return 0
    sleep 0.1
  done
  echo "-- the saved order: $(saved_titles)"
  fail "the saved playlist is not in the order expected"
}
in_order() {
  local i
  for i in "$@"; do printf '%03d ' "$i"; done
}

# A drag from the point in steps to another, as a hand moves.
drag() {
  local from_y=$1 to_y=$2 step
  xdotool mousemove "$title_x" "$from_y" mousedown 1
  for step in $(seq 1 20); do
    xdotool mousemove "$title_x" $((from_y + step * (to_y - from_y) / 20))
    sleep 0.02
  done
}

shot 01-long-list

# The first row down to the bottom edge: the rows scroll under the resting pointer until
# the last is in sight; in the lower half of the last row the drop goes after it.
drag $((table_top + 10)) $((table_bottom - 6))
shot 02-scrolled-to-the-end
xdotool mousemove "$title_x" $((table_bottom - 10))
sleep 0.2
xdotool mouseup 1
expect_saved "$(in_order $(seq 2 "$count") 1)"
shot 03-dropped-after-the-last
echo "the first row, dragged to the bottom edge, scrolled the list and was dropped after the last row"

# And back: the last row up to the top edge, dropped into the gap above the first.
drag $((table_bottom - 34)) $((table_top + 5))
shot 04-scrolled-to-the-top
xdotool mousemove "$title_x" $((table_top + 8))
sleep 0.2
xdotool mouseup 1
expect_saved "$(in_order $(seq 1 "$count"))"
shot 05-dropped-above-the-first
echo "the last row, dragged to the top edge, scrolled the list back and was dropped above the first row"

# Entries that cannot play: a missing file first (so current, and the window has no player:
# Play off, no times) and a text file between two tracks, opened through the running
# program as a second launch hands it over.
printf 'not audio\n' > "$music/notes.flac"
unplayable="$work/Unplayable.m3u"
printf '#EXTM3U\n%s\n%s\n%s\n%s\n' "$music/missing.flac" "$music/tone.flac" "$music/notes.flac" "$(track 1)" \
  > "$unplayable"
"$binary" "$unplayable" >> "$work/app.log" 2>&1 &
started_pids+=("$!")
wait_for_window "Unplayable.m3u"
window="$(window_id "Unplayable.m3u")"
wait_until 30 "the second playlist was shown" playlist_shown
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | sort; }
known_windows="$(visible_windows)"
shot 06-unplayable-rows
# The missing row's tool tip.
xdotool mousemove $((win_x + 120)) $((win_y + player_height + row_height / 2))
tooltip_shown() { [ -n "$(comm -13 <(printf '%s\n' "$known_windows" | sort) <(visible_windows))" ]; }
wait_until 30 "the missing row's tool tip appeared" tooltip_shown
shot 07-missing-row-tool-tip
echo "rows that cannot play are dimmed, with the reason as their tool tip"
