#!/usr/bin/env bash
# Under a real window manager (openbox on Xvfb, started and stopped here): the first press
# in a new window does not resize it, a quick drag of the title bar ends with its release,
# and hiding the playlist shrinks the window back to the player.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

# shellcheck source=scripts/test.d/lib/session.sh
source scripts/test.d/lib/session.sh
session_begin openbox

track="$work/tone.flac"
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=440:duration=30" -metadata title="Openbox Tone" -c:a flac "$track"

start_xvfb
start_openbox

start_app "$track"
wait_for_window "Openbox Tone"
id="$(window_id "Openbox Tone")"

# X, Y, WIDTH and HEIGHT of the window on the screen.
geometry() { xdotool getwindowgeometry --shell "$id" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | cut -d= -f2 | tr '\n' ' '; }
shot() { import -window root "$work/$1.png"; mkdir -p "${WENDLE_SHOTS:-$work}"; cp "$work/$1.png" "${WENDLE_SHOTS:-$work}/openbox-$1.png"; }
read -r x y w h <<< "$(geometry)"
echo "the player window opened at ${w}x$h+$x+$y"
xdotool windowactivate --sync "$id" || true

# The first press, well inside the window and away from its edges, changes nothing.
xdotool mousemove --sync $((x + w / 2)) $((y + h - 30)) click 1
xdotool mousemove --sync $((x + w / 2)) $((y + h - 20))
shot first-press
[ "$(geometry)" = "$x $y $w $h " ] || fail "the first press changed the window from ${w}x$h+$x+$y to $(geometry)"
echo "the first press left the window as it was"

# A quick press, drag and release on the title bar: the window moves with the drag and
# stays where it was let go of when the pointer moves on.
xdotool mousemove --sync $((x + 120)) $((y + 12)) mousedown 1 mousemove --sync $((x + 200)) $((y + 72)) mouseup 1
moved() { read -r nx ny _ _ <<< "$(geometry)"; [ "$nx" -ne "$x" ] || [ "$ny" -ne "$y" ]; }
wait_until 10 "the window moved with the drag" moved
read -r x y w h <<< "$(geometry)"
for step in 1 2 3 4 5; do
  xdotool mousemove --sync $((300 + step * 60)) $((400 + step * 30))
  shot after-drag
done
[ "$(geometry)" = "$x $y $w $h " ] || fail "after the release the window followed the pointer to $(geometry)"
echo "after the drag's release the window stayed at +$x+$y"

# Showing the playlist grows the window; hiding it shrinks it back to the player.
# The title bar's playlist button, left of the window's own three.
toggle() { xdotool mousemove --sync $((x + w - 116)) $((y + 18)) click 1; }
toggle
grown() { read -r _ _ _ nh <<< "$(geometry)"; [ "$nh" -gt "$h" ]; }
wait_until 10 "the window grew with the playlist" grown
read -r _ _ _ tall <<< "$(geometry)"
shot playlist-shown
toggle
shrunk() { read -r _ _ _ nh <<< "$(geometry)"; [ "$nh" -le "$h" ]; }
wait_until 10 "the window shrank back to the player (${h} high, now $(geometry))" shrunk
shot playlist-hidden
echo "the playlist grew the window to $tall and hiding it shrank it to $(geometry)"

# A playlist window made taller than the pane needs comes back from a relaunch as tall,
# its "Playlist" heading drawn above the table.
kill -TERM "$app_pid"
wait "$app_pid" || true
other="$work/other.flac"
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=550:duration=30" -c:a flac "$other"
printf '#EXTM3U\n%s\n%s\n' "$track" "$other" > "$work/tall.m3u"
start_app "$work/tall.m3u"
wait_for_window "tall.m3u"
id="$(window_id tall.m3u)"
read -r x y w h <<< "$(geometry)"
grown() { read -r _ _ _ nh <<< "$(geometry)"; [ "$nh" -ge $((player_height + playlist_height)) ]; }
wait_until 10 "the window opened with its playlist" grown
read -r x y w h <<< "$(geometry)"
# Where the program placed it (beside the window restored with it): one that grew in its
# first moments on screen was now and then moved to the corner as openbox placed it.
((x > 100 && y > 100)) || fail "the playlist window opened in the corner, at ${w}x$h+$x+$y"
xdotool windowsize --sync "$id" "$w" $((h + 300)) || true
taller() { read -r _ _ _ nh <<< "$(geometry)"; [ "$nh" -eq $((h + 300)) ]; }
wait_until 10 "the window took the taller size" taller
kill -TERM "$app_pid"
wait "$app_pid" || true
start_app
wait_for_window "tall.m3u"
id="$(window_id tall.m3u)"
wait_until 10 "the window came back $((h + 300)) high (now $(geometry))" taller
# The heading's place, just above the table: blank when it was not drawn.
heading_drawn() {
  read -r x y _ _ <<< "$(geometry)"
  shot restored-tall
  spread="$(convert "$work/restored-tall.png" -crop "80x20+$((x + 12))+$((y + player_height - 24))" -format '%[fx:standard_deviation]' info:)"
  awk -v s="$spread" 'BEGIN { exit !(s > 0.01) }'
}
wait_until 10 "the restored tall window shows its \"Playlist\" heading" heading_drawn
echo "the tall playlist window came back $((h + 300)) high with its heading"
