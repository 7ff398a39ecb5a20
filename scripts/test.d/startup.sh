#!/usr/bin/env bash
# The program as it starts: it links none of the media libraries (they load on first use)
# nor the network library (the update check loads it in a module of its own), and a file opened at launch still plays at once, through a private PulseAudio server whose
# null sink's monitor is recorded, once the sound device has opened after the window.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source scripts/test.d/lib/session.sh
session_begin startup

# Where the program loads its media libraries itself (x86-64), the loader must not.
if [ "$(uname -m)" = x86_64 ]; then
  linked="$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
  if grep -E '^lib(avformat|avcodec|avutil|swresample|SDL2|pulse)[.-]' <<< "$linked"; then
    fail "the program links the media libraries above: they would load before its first window"
  fi
fi
if readelf -d "$binary" | grep -q 'NEEDED.*\[libQt6Network'; then
  fail "the program links Qt Network: it and the security libraries it brings would load at every start"
fi
[ -f "$(dirname "$binary")/libwendle-network.so" ] || fail "the network module is not beside the program"

export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
mkdir -p "$PULSE_RUNTIME_PATH"
sink=wendle_startup_sink
pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --disallow-exit --use-pid-file=no \
  --log-target=file:"$work/pulse.log" \
  -L "module-native-protocol-unix socket=$PULSE_RUNTIME_PATH/native auth-anonymous=1" \
  -L "module-null-sink sink_name=$sink rate=44100 channels=2" \
  -L "module-null-source source_name=wendle_quiet_source" &
started_pids+=("$!")
export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
pulse_ready() { pactl info > /dev/null 2>&1; }
wait_for_server "$!" "$work/pulse.log" "sound server" pulse_ready
pactl set-default-sink "$sink"
pactl set-default-source wendle_quiet_source

# A tone (an eighth of full scale) and a program that plays what it opens, through the
# sound server.
tone="$work/tone.flac"
ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:d=30:sample_rate=44100" -ac 2 "$tone"
mkdir -p "$XDG_CONFIG_HOME/audio-wendle"
printf '[General]\nautoPlayOnOpen=true\n' > "$XDG_CONFIG_HOME/audio-wendle/audio-wendle.conf"
unset SDL_AUDIODRIVER
export QT_QPA_PLATFORM=offscreen WENDLE_STARTUP_MARKER=1

recording="$work/monitor.raw"
parec --device="$sink.monitor" --format=s16le --rate=44100 --channels=2 --raw > "$recording" &
started_pids+=("$!")
LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader" start_app "$tone"

window_shown() { grep -q '^wendle-startup: document window shown$' "$work/app.log"; }
wait_until 60 "the document window was shown" window_shown

# Anything above a quiet floor on the monitor is the tone.
sounds() {
  [ -s "$recording" ] || return 1
  od -An -v -t d2 -w2 "$recording" | awk 'function abs(x) { return x < 0 ? -x : x } abs($1) > 1000 { found = 1 } END { exit !found }'
}
wait_until 60 "the opened file was heard" sounds

# Each media library loads by a dlopen of its own, after those it needs: one dlopen of a
# whole group held the dynamic loader's lock, which the interface's thread takes to start a
# thread or load a plugin, for as long as the hundred libraries took. A library that does
# not load alone (one that uses a library it does not name) is left to the dlopen of what
# needs it: a few at most.
if [ "$(uname -m)" = x86_64 ]; then
  loader_log="$(cat "$work"/loader.*)"
  for library in libavformat libavcodec libavutil libswresample libSDL2 libpulse; do
    grep -qE "file=$library[.-][^ ]* \[0\];  dynamically loaded by" <<< "$loader_log" ||
      fail "$library was not loaded by a dlopen of its own"
  done
  through="$(grep -cE 'needed by [^ ]*/lib(av|sw|SDL2|pulse)' <<< "$loader_log" || true)"
  ((through <= 5)) || fail "$through libraries were loaded by a media library's dlopen, not each by its own"
fi
echo "startup: passed"
