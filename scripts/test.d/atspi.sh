#!/usr/bin/env bash
# As a screen reader sees the real program (Qt's AT-SPI bridge on a private session bus
# under Xvfb, all started and stopped here): every window a frame named by its title, every
# control named; Preferences opened from the keyboard; a playlist row played with Return;
# the dialogs, popovers, sheets and menus read by their titles, the focus in them.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

# shellcheck source=scripts/test.d/lib/session.sh
source scripts/test.d/lib/session.sh
session_begin atspi

first="$work/first.flac"
second="$work/second.flac"
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=440:duration=30" -metadata title="First Tone" -c:a flac "$first"
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=660:duration=30" -metadata title="Second Tone" -c:a flac "$second"
printf '#EXTM3U\n#EXTINF:30,First Tone\n%s\n#EXTINF:30,Second Tone\n%s\n' "$first" "$second" > "$work/Two Tones.m3u"

start_xvfb
# A window manager gives the focus back to a window as its sheet closes, as on a desktop.
start_openbox
# A session bus of its own, and the accessibility bus on it.
eval "$(dbus-launch --sh-syntax)"
started_pids+=("$DBUS_SESSION_BUS_PID")
/usr/libexec/at-spi-bus-launcher --launch-immediately > "$work/atspi.log" 2>&1 &
started_pids+=("$!")
bus_ready() { dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress > /dev/null 2>&1; }
wait_for_server "$!" "$work/atspi.log" "accessibility bus" bus_ready

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
start_app "$work/Two Tones.m3u"
wait_for_window "Two Tones.m3u"

/usr/bin/python3 scripts/test.d/lib/atspi-check.py || fail "the accessible tree is not as a screen reader needs it"
