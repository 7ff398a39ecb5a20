#!/usr/bin/env bash
# The real sound path: a private PulseAudio server with null sinks, the player's SDL output
# playing into them and their monitors recorded. The server is stopped afterwards.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

binary=build-asan/tests/engine_tests
[ -x "$binary" ] || { echo "pulseaudio: $binary is missing (scripts/test builds it)"; exit 1; }

work="$(mktemp -d /tmp/wendle-pulse.XXXXXX)"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PULSE_RUNTIME_PATH="$work/run/pulse"
mkdir -p "$HOME" "$PULSE_RUNTIME_PATH"
chmod 700 "$XDG_RUNTIME_DIR"
sink=wendle_test_sink
# The sink the default moves to: another rate and channel count.
other_sink=wendle_other_sink
pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --disallow-exit --use-pid-file=no \
  --log-target=file:"$work/pulse.log" \
  -L "module-native-protocol-unix socket=$PULSE_RUNTIME_PATH/native auth-anonymous=1" \
  -L "module-null-sink sink_name=$sink rate=44100 channels=2" \
  -L "module-null-sink sink_name=$other_sink rate=48000 channels=1" \
  -L "module-null-source source_name=wendle_quiet_source" &
pid=$!
export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
for _ in $(seq 1 100); do
  pactl info > /dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info > /dev/null 2>&1; then
  echo "pulseaudio: the server did not start"
  cat "$work/pulse.log" || true
  exit 1
fi
pactl set-default-sink "$sink"
# Left unset, the default source is the default sink's monitor, and a recorder of a named
# monitor would move with it when the default sink changes.
pactl set-default-source wendle_quiet_source

SDL_AUDIODRIVER=pulseaudio WENDLE_PULSE_SINK="$sink" WENDLE_PULSE_OTHER_SINK="$other_sink" "$binary" --gtest_filter='PulseAudioPath*' --gtest_brief=1
SDL_AUDIODRIVER=pulseaudio WENDLE_PULSE_SINK="$sink" build-asan/tests/documents_tests --gtest_filter='PulseAudioPath*' --gtest_brief=1
