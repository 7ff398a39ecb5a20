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

# What playing and pausing cost the sound server and the player, against another player on
# the same file: printed for the record, never a pass or a fail (a loaded machine moves
# every figure).
bench=build-asan/bench/wendle-bench
if [ -x "$bench" ] && command -v paplay > /dev/null; then
  tone="$work/tone-10s.flac"
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:d=10:sample_rate=44100" -ac 2 -sample_fmt s16 "$tone"
  # A process's processor time (clock ticks, its ended threads included) and the voluntary
  # context switches of its threads.
  counters() {
    local ticks switches=0 task
    read -r -a stat < /proc/"$1"/stat
    ticks=$((stat[13] + stat[14]))
    for task in /proc/"$1"/task/*; do
      switches=$((switches + $(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null || echo 0)))
    done
    echo "$ticks $switches"
  }
  # measure LABEL SECONDS [PLAYER]: the CPU share and wake-ups per second of the server, and
  # of the player's process, over that time.
  measure() {
    local before after client_before client_after ticks_per_second
    ticks_per_second="$(getconf CLK_TCK)"
    read -r -a before <<< "$(counters "$pid")"
    [ -z "${3:-}" ] || read -r -a client_before <<< "$(counters "$3")"
    sleep "$2"
    read -r -a after <<< "$(counters "$pid")"
    awk -v label="$1" -v t="$((after[0] - before[0]))" -v w="$((after[1] - before[1]))" -v s="$2" -v hz="$ticks_per_second" \
      'BEGIN { printf "pulseaudio server, %s: %.2f %% of a core, %.0f wake-ups/s\n", label, 100 * t / hz / s, w / s }'
    if [ -n "${3:-}" ] && ! kill -0 "$3" 2> /dev/null; then
      echo "  the player itself, $1: ended before the measurement did"
    elif [ -n "${3:-}" ]; then
      read -r -a client_after <<< "$(counters "$3")"
      awk -v label="$1" -v t="$((client_after[0] - client_before[0]))" -v w="$((client_after[1] - client_before[1]))" \
        -v s="$2" -v hz="$ticks_per_second" \
        'BEGIN { printf "  the player itself, %s: %.2f %% of a core, %.0f wake-ups/s\n", label, 100 * t / hz / s, w / s }'
    fi
  }
  measure "idle" 3
  paplay "$tone" &
  player=$!
  sleep 1
  measure "paplay playing" 6 "$player"
  wait "$player" || true
  # Eight seconds playing, then eight paused; a paused stream goes after three seconds.
  QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=pulseaudio "$bench" play "$tone" --eq off --seconds 8 > "$work/bench.txt" &
  player=$!
  sleep 1.5
  measure "audio-wendle playing" 6 "$player"
  sleep 5
  measure "audio-wendle paused" 3 "$player"
  wait "$player" || true
  cat "$work/bench.txt"
fi
