#!/usr/bin/env bash
# Under a real Wayland compositor (Weston, started and stopped here): two documents opened
# together are two top-level windows, with their titles (a headless Weston); and with
# Weston's pointer driven (a Weston drawing on Xvfb, given input with xdotool), the first
# press in a new window neither moves nor resizes it, the title bar moves the window only
# while held, and hiding the playlist shrinks the window back to the player. The windows
# are read from the client's own protocol log (WAYLAND_DEBUG) and from screenshots. The
# first press and the playlist are checked again for an X11 client under Weston's own
# window manager (its Xwayland).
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

stop_pid "$app_pid"
# A home of its own again: nothing of the first program's windows to restore.
export HOME="$work/home2" XDG_CONFIG_HOME="$work/config2" XDG_STATE_HOME="$work/state2"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"

# -- The same program, a native Wayland client, under the pointer of a Weston on Xvfb.
start_xvfb
wsocket=wendle-weston-x
start_weston_on_x "$wsocket"
tone="$work/tone.flac"
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=440:duration=60" -metadata title="Weston Tone" -c:a flac "$tone"
DISPLAY='' WAYLAND_DISPLAY="$wsocket" QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client start_app "$tone"

# The client's requests and events for its one top-level window, and what it has said of
# it: its xdg_surface, its size (the last window geometry it set), the window's requests
# to the compositor to move or resize it, and the pointer's presses it was given.
requests() { grep -a -e "$1" "$work/app.log" || true; }
toplevel_surface() { requests 'get_toplevel(new id xdg_toplevel@' | tail -n 1 | sed -E 's/.*(xdg_surface@[0-9]+)\..*/\1/'; }
logged_size() {
  local surface
  surface="$(toplevel_surface)"
  [ -n "$surface" ] || return 0
  requests "$surface.set_window_geometry(" | tail -n 1 | sed -E 's/.*\(0, 0, ([0-9]+), ([0-9]+)\).*/\1 \2/'
}
system_grabs() { requests 'xdg_toplevel@[0-9]*\.\(move\|resize\)(' | wc -l; }
presses() { requests 'wl_pointer@[0-9]*\.button(.*, 1)$' | wc -l; }
shot() {
  import -window root "$work/$1.png"
  mkdir -p "${WENDLE_SHOTS:-$work}"
  cp "$work/$1.png" "${WENDLE_SHOTS:-$work}/weston-$1.png"
}
# x y w h: the window's place from a screenshot, its size from what the client set.
on_screen() {
  local box
  shot "$1"
  box="$(largest_on_backdrop "$work/$1.png")"
  [[ $box =~ ^[0-9]+x[0-9]+\+([0-9]+)\+([0-9]+)$ ]] || return 1
  read -r w h <<< "$(logged_size)"
  x=${BASH_REMATCH[1]} y=${BASH_REMATCH[2]}
  [ -n "$w" ]
}
opened() { [ "$(logged_size)" = "480 122" ] && on_screen opened; }
wait_until 60 "a 480x122 player window on the screen" opened
echo "the player window opened at ${w}x$h+$x+$y"
grabs=$(system_grabs) pressed=$(presses)

# The first press, well inside the window and away from its edges: the program gets it
# and asks the compositor neither to move nor to resize the window.
xdotool mousemove --sync $((x + w / 2)) $((y + h - 30)) click 1
got_press() { (($(presses) > pressed)); }
wait_until 10 "the press reached the program" got_press
xdotool mousemove --sync $((x + w / 2 + 40)) $((y + h + 60))
xdotool mousemove --sync $((x + w / 2 + 80)) $((y + h + 120))
ox=$x oy=$y ow=$w oh=$h
on_screen first-press || fail "the window went from the screen after the first press"
[ "$x $y $w $h" = "$ox $oy $ow $oh" ] || fail "the first press changed the window from ${ow}x$oh+$ox+$oy to ${w}x$h+$x+$y"
(($(system_grabs) == grabs)) || fail "a press in the window's content asked the compositor to move or resize it"
echo "the first press left the window as it was and started no move or resize"

# A press, drag and release on the title bar: the compositor moves the window with the
# drag, and it stays where it was let go of when the pointer moves on.
pressed=$(presses)
xdotool mousemove --sync $((x + 120)) $((y + 12)) mousedown 1
wait_until 10 "the title bar's press reached the program" got_press
xdotool sleep 0.2 mousemove --sync $((x + 160)) $((y + 42)) sleep 0.2 mousemove --sync $((x + 200)) $((y + 72)) sleep 0.2 mouseup 1
moved() { on_screen drag && { ((x != ox)) || ((y != oy)); }; }
ox=$x oy=$y
wait_until 10 "the window moved with the drag" moved
# A quick one too, press, drag and release at once: the window may or may not have followed
# it, but not the pointer after it.
xdotool mousemove --sync $((x + 120)) $((y + 12)) mousedown 1 mousemove --sync $((x + 150)) $((y + 30)) mouseup 1
xdotool sleep 0.5
on_screen quick-drag || fail "the window went from the screen after a quick drag"
ox=$x oy=$y
for step in 1 2 3 4 5; do
  xdotool mousemove --sync $((100 + step * 60)) $((500 + step * 30))
done
on_screen after-drag || fail "the window went from the screen after the drag"
[ "$x $y" = "$ox $oy" ] || fail "after the release the window followed the pointer from +$ox+$oy to +$x+$y"
echo "after the drag's release the window stayed at +$x+$y"

# Showing the playlist grows the window; hiding it shrinks it back to the player's height.
# The title bar's playlist button, left of the window's own three.
toggle() { xdotool mousemove --sync $((x + w - 116)) $((y + 18)) click 1; }
toggle
grown() { read -r _ nh <<< "$(logged_size)"; ((nh >= player_height + playlist_height)); }
wait_until 10 "the window grew with the playlist" grown
read -r _ tall <<< "$(logged_size)"
shot playlist-shown
toggle
shrunk() { [ "$(logged_size)" = "480 122" ]; }
wait_until 10 "the window shrank back to the player (122 high, now $(logged_size))" shrunk
on_screen playlist-hidden || fail "the window went from the screen when the playlist hid"
echo "the playlist grew the window to $tall high and hiding it shrank it to ${w}x$h"

stop_pid "$app_pid"

# -- An X11 client of Weston's Xwayland, under Weston's window manager and its pointer.
# Its own title-bar drag is not checked here: that window manager places X11 windows only
# itself and leaves a window that asks to move where it was.
export HOME="$work/home3" XDG_CONFIG_HOME="$work/config3" XDG_STATE_HOME="$work/state3"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"
DISPLAY="$xwayland_display" QT_QPA_PLATFORM=xcb start_app "$tone"
# The size as the X server has it, the place from a screenshot: x y w h.
x11_window() { DISPLAY="$xwayland_display" xdotool search --onlyvisible --name '^Weston Tone' 2>/dev/null | head -n 1; }
x11_on_screen() {
  local id box
  id="$(x11_window)"
  [ -n "$id" ] || return 1
  eval "$(DISPLAY="$xwayland_display" xdotool getwindowgeometry --shell "$id")"
  shot "$1"
  box="$(largest_on_backdrop "$work/$1.png")"
  [[ $box =~ ^[0-9]+x[0-9]+\+([0-9]+)\+([0-9]+)$ ]] || return 1
  x=${BASH_REMATCH[1]} y=${BASH_REMATCH[2]} w=$WIDTH h=$HEIGHT
}
x11_opened() { x11_on_screen x11-opened && [ "$w $h" = "480 122" ]; }
wait_until 60 "a 480x122 X11 player window on the screen" x11_opened
echo "the X11 player window opened at ${w}x$h+$x+$y"

# A press in the content, held and dragged a little: neither a resize nor a move.
xdotool mousemove --sync $((x + w / 2)) $((y + h - 30)) mousedown 1
xdotool sleep 0.2 mousemove --sync $((x + w / 2 + 30)) $((y + h + 20)) sleep 0.2 mousemove --sync $((x + w / 2 + 60)) $((y + h + 60)) sleep 0.2 mouseup 1
ox=$x oy=$y ow=$w oh=$h
x11_on_screen x11-first-press || fail "the X11 window went from the screen after the first press"
[ "$x $y $w $h" = "$ox $oy $ow $oh" ] || fail "the first press changed the X11 window from ${ow}x$oh+$ox+$oy to ${w}x$h+$x+$y"
echo "the first press, held and dragged, left the X11 window as it was"

x11_grown() { x11_on_screen x11-playlist-shown && ((h >= player_height + playlist_height)); }
x11_shrunk() { x11_on_screen x11-playlist-hidden && [ "$w $h" = "480 122" ]; }
toggle
wait_until 10 "the X11 window grew with the playlist" x11_grown
tall=$h
toggle
wait_until 10 "the X11 window shrank back to the player (122 high, now ${w}x$h)" x11_shrunk
echo "the playlist grew the X11 window to $tall high and hiding it shrank it to ${w}x$h"
