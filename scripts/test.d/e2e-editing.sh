#!/usr/bin/env bash
# The playlist edited and a track exported in the real program under Xvfb, with the mouse
# and the keyboard as a user would: a row dragged to a new place, another removed with
# its row's button, another row's track exported as Apple Lossless through the popover and
# the sheet, the inspector opened. The results are read from outside: the playlist saved
# with Ctrl+S, and the exported file probed with ffprobe. A screenshot is taken at each
# step; with WENDLE_SHOTS set they are kept in that folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

# shellcheck source=scripts/test.d/lib/session.sh
source scripts/test.d/lib/session.sh
session_begin e2e-editing
shots="${WENDLE_SHOTS:-$work/shots}"
mkdir -p "$shots"

# Four tracks with titles of their own; the first is long enough for the export to be
# seen under way.
music="$work/music"
mkdir -p "$music"
# The run's own name in the file names, so that its export has a name no other run takes.
run="${work##*.}"
track() { echo "$music/${1,,}-$run.flac"; }
titles=(Alpha Bravo Charlie Delta)
durations=(600 3 4 5)
playlist="$work/Editing Test.m3u"
printf '#EXTM3U\n' > "$playlist"
for i in "${!titles[@]}"; do
  file="$(track "${titles[i]}")"
  ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=$((330 + 110 * i)):duration=${durations[i]}" \
    -metadata title="${titles[i]}" -metadata artist="Wendle Test" -c:a flac "$file"
  printf '#EXTINF:%s,%s - Wendle Test\n%s\n' "${durations[i]}" "${titles[i]}" "$file" >> "$playlist"
done

# Nothing plays by itself, so the screen rests between steps; no music library to add to.
mkdir -p "$XDG_CONFIG_HOME/audio-wendle"
printf '[General]\nautoPlayOnOpen=false\naddToItunes=false\n' > "$XDG_CONFIG_HOME/audio-wendle/audio-wendle.conf"

# The export goes to the music folder of this run's home; this run takes away what
# it made there, and nothing else.
library="$HOME/Music/Audio Wendle"
exported_file="$library/alpha-$run.m4a"
made_folders=()
for folder in "$(dirname "$library")" "$library"; do
  [ -e "$folder" ] || made_folders=("$folder" "${made_folders[@]}")
done
remove_export() {
  rm -f "$exported_file"
  local folder
  for folder in "${made_folders[@]}"; do
    rmdir "$folder" 2>/dev/null || true
  done
}
session_cleanups+=(remove_export)

start_xvfb
start_app "$playlist"
wait_for_window "Editing Test.m3u"
window="$(window_id "Editing Test.m3u")"

# A playlist document shows its playlist at once (the layout is session.sh's); the row's
# action button lies at its trailing end, 12 points in, with the play button before it.
wait_until 30 "the playlist was shown" playlist_shown
row_y() { echo $((win_y + player_height + row_height * $1 + row_height / 2)); }
title_x() { echo $((win_x + 120)); }
action_x() { echo $((win_x + win_w - 12 - 11)); }

# A screenshot once the screen has stopped changing (animations ended, repaints done).
screen_hash() { import -window root -depth 8 rgb:- 2>/dev/null | md5sum; }
shot() {
  local name=$1 previous="" current deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    current="$(screen_hash)"
    [ "$current" = "$previous" ] && break
    previous=$current
    sleep 0.2
  done
  import -window root "$shots/$name.png"
}
# At once, for a state that passes (an export under way).
shot_now() { import -window root "$shots/$1.png"; }

# The playlist as saved: its file paths in order, one a line.
saved_tracks() { grep -v '^#' "$playlist" | grep -v '^$' || true; }
expect_saved() {
  local wanted="" title
  for title in "$@"; do wanted+="$(track "$title")"$'\n'; done
  wanted="${wanted%$'\n'}"
  saved_is() { [ "$(saved_tracks)" = "$wanted" ]; }
  xdotool windowfocus --sync "$window" key ctrl+s
  if ! wait_until_quiet 30 saved_is; then
    echo "-- the saved playlist:"
    cat "$playlist"
    fail "the saved playlist is not $*"
  fi
}
# As wait_until, but answers instead of failing so the caller can say more.
wait_until_quiet() {
  local seconds=$1 deadline
  shift
  deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    "$@" && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
    sleep 0.1
  done
  "$@"
}

# Windows other than the known ones (menus, popovers, sheets), besides those given.
known_windows="$(xdotool search --onlyvisible --name '' 2>/dev/null | sort)"
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | sort; }
new_window() {
  comm -13 <(printf '%s\n' $known_windows "$@" | sort) <(visible_windows) | head -n 1
}
wait_for_new_window() {
  local what=$1
  shift
  has_new_window() { [ -n "$(new_window "$@")" ]; }
  wait_until 30 "$what appeared" has_new_window "$@"
  new_window "$@"
}
window_gone() { ! visible_windows | grep -qx "$1"; }
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -n 1; }

shot 01-playlist
echo "the playlist shows its four tracks"

# Select the first row, then rest the pointer on the second: one row selected, one hovered.
# (The drag below starts elsewhere in the row: a press where the last one was could make
# a double click, which plays the row.)
xdotool mousemove $(($(title_x) + 40)) "$(row_y 0)" click 1
xdotool mousemove "$(title_x)" "$(row_y 1)"
shot 02-selected-and-hovered

# Drag the first row into the gap above the third, in steps as a hand moves, to the upper
# half of the third row (the lower half is the gap below it). The row is taken near its
# top, so that its picture hangs below the pointer and leaves the gap's line in sight. The
# drop waits for the table to show that line.
gap_y=$((win_y + player_height + row_height * 2))
gap_pixel() { pixel "$(title_x)" "$gap_y"; }
before="$(gap_pixel)"
taken_y=$((win_y + player_height + 8))
xdotool mousemove "$(title_x)" "$taken_y" mousedown 1
target_y=$((gap_y + 12))
for step in $(seq 1 20); do
  xdotool mousemove "$(title_x)" $((taken_y + step * (target_y - taken_y) / 20))
  sleep 0.02
done
indicator_shown() { [ "$(gap_pixel)" != "$before" ]; }
wait_until 30 "the drop gap was shown" indicator_shown
shot 03-dragging
xdotool mouseup 1
expect_saved Bravo Alpha Charlie Delta
echo "dragging Alpha into the gap above Charlie gives Bravo, Alpha, Charlie, Delta"

# Remove Charlie with its row's action button: hover, press the button, choose Remove.
xdotool mousemove "$(title_x)" "$(row_y 2)"
xdotool mousemove "$(action_x)" "$(row_y 2)" mousedown 1
menu="$(wait_for_new_window "the row's action menu")"
xdotool mouseup 1
shot 04-row-menu
eval "$(xdotool getwindowgeometry --shell "$menu")"
xdotool mousemove $((X + 30)) $((Y + 14)) click 1
wait_until 30 "the row's action menu closed" window_gone "$menu"
expect_saved Bravo Alpha Delta
shot 05-removed
echo "the row button's Remove takes Charlie out: Bravo, Alpha, Delta"

# Export Alpha from its row's Export command, while Bravo is the current track (the first
# since the removal): a row's Export exports that row's track.
xdotool mousemove "$(title_x)" "$(row_y 1)"
xdotool mousemove "$(action_x)" "$(row_y 1)" mousedown 1
menu="$(wait_for_new_window "the row's action menu")"
xdotool mouseup 1
xdotool key Down Down Down Return
wait_until 30 "the row's action menu closed" window_gone "$menu"
popover="$(wait_for_new_window "the export popover")"
shot 06-export-popover
eval "$(xdotool getwindowgeometry --shell "$popover")"
# Its corner, outside the rounded outline, shows the window below it, not black (what a
# translucent window shows where no compositing manager runs).
if ((X < win_x + win_w)); then
  [ "$(pixel "$X" "$Y")" != "#000000" ] || fail "the export popover's corner is black"
fi
echo "the export popover opened beside the row's action button"

# The popover's known layout: its content inset by the panel's margin and, on the side
# that faces the anchor, its arrow; the format pop-up and the Export button on one line
# at the bottom, the button at the trailing end. Choose Apple Lossless, then Export.
controls_y=$((Y + HEIGHT - 6 - 10 - 11))
xdotool mousemove $((X + 9 + 6 + 10 + 56 + 14 + 40)) "$controls_y" click 1
formats="$(wait_for_new_window "the format list" "$popover")"
xdotool key Down Return
wait_until 30 "the format list closed" window_gone "$formats"
shot 07-export-popover-alac
xdotool mousemove $((X + WIDTH - 6 - 10 - 20)) "$controls_y" click 1
wait_until 30 "the export popover closed" window_gone "$popover"
sheet="$(wait_for_new_window "the export sheet")"
echo "the export sheet opened"
shot_now 08-export-sheet
exported() { grep -qx 'Export done' "$work/app.log"; }
wait_until 60 "the export ended" exported
shot 09-export-done

# The file, in the application's folder of the music folder in this run's private home.
[ -f "$exported_file" ] || fail "no exported file $exported_file"
codec="$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of default=nw=1:nk=1 "$exported_file")"
[ "$codec" = alac ] || fail "the exported file's codec is \"$codec\", not alac"
echo "Alpha, the row's track and not the current one, was exported as Apple Lossless: $(basename "$exported_file")"

# Done closes the sheet.
eval "$(xdotool getwindowgeometry --shell "$sheet")"
xdotool mousemove $((X + WIDTH - 18 - 45)) $((Y + HEIGHT - 14 - 11)) click 1
wait_until 30 "the export sheet closed" window_gone "$sheet"

# The inspector (Window ▸ Inspector) shows the front document's track.
xdotool windowfocus --sync "$window" key ctrl+i
wait_for_window Inspector
shot 10-inspector
echo "the inspector opened"
