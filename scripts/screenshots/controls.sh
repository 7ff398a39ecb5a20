#!/usr/bin/env bash
# Screenshots of the window controls (time slider, play button, wave, touch-bar strip) in
# the four appearances, under a private Xvfb. Usage: controls.sh [build-dir] [out-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-asan}"
out="${2:-$build/screenshots}"
mkdir -p "$out"
display=":${WENDLE_SCREENSHOT_DISPLAY:-57}"

Xvfb "$display" -screen 0 1100x500x24 -nolisten tcp &
xvfb=$!
done_file="$(mktemp -u)"
cleanup() { kill "$xvfb" 2>/dev/null || true; rm -f "$done_file"; }
trap cleanup EXIT
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

export DISPLAY="$display" QT_QPA_PLATFORM=xcb WENDLE_GALLERY_DONE="$done_file"
export ASAN_OPTIONS=detect_leaks=0
"$build/tests/documents_tests" --gtest_also_run_disabled_tests \
    --gtest_filter='ControlsGallery.DISABLED_ShowForScreenshots' >"$out/gallery.log" 2>&1 &
gallery=$!
for _ in $(seq 100); do
    [ "$(xdotool search --onlyvisible --name '^Controls ' 2>/dev/null | wc -l)" -ge 4 ] && break
    sleep 0.2
done
sleep 1
import -display "$display" -window root "$out/controls.png"
touch "$done_file"
wait "$gallery"
echo "$out/controls.png"
