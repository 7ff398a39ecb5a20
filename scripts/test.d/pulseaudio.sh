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
# the same file. Printed for the record; only a clear regression fails (a stream that wakes
# the server many times as often as the other player's, a pause that keeps it busy): a
# loaded machine moves every figure, but not by that much.
bench=build/bench/wendle-bench
[ -x "$bench" ] || bench=build-asan/bench/wendle-bench
if [ -x "$bench" ] && command -v paplay > /dev/null; then
  tone="$work/tone-10s.flac"
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:d=10:sample_rate=44100" -ac 2 -sample_fmt s16 "$tone"
  # A process's processor time so far (clock ticks, its ended threads included) and the
  # voluntary context switches of its threads.
  counters() {
    local ticks switches=0 task
    read -r -a stat < /proc/"$1"/stat
    ticks=$((stat[13] + stat[14]))
    for task in /proc/"$1"/task/*; do
      switches=$((switches + $(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null || echo 0)))
    done
    echo "$ticks $switches"
  }
  # rate BEFORE AFTER SECONDS: "CPU-percent wake-ups-per-second" between two counters.
  rate() {
    local -a a b
    read -r -a a <<< "$1"
    read -r -a b <<< "$2"
    awk -v t="$((b[0] - a[0]))" -v w="$((b[1] - a[1]))" -v s="$3" -v hz="$(getconf CLK_TCK)" \
      'BEGIN { printf "%.2f %.1f\n", 100 * t / hz / s, w / s }'
  }
  # measure LABEL SECONDS [PLAYER]: the CPU share and wake-ups per second of the server, and
  # of the player's process, over that time; left in server_cost and player_cost.
  measure() {
    local before after client_before="" total
    before="$(counters "$pid")"
    [ -z "${3:-}" ] || client_before="$(counters "$3")"
    sleep "$2"
    after="$(counters "$pid")"
    read -r -a server_cost <<< "$(rate "$before" "$after" "$2")"
    printf 'pulseaudio server, %s: %s %% of a core, %s wake-ups/s\n' "$1" "${server_cost[0]}" "${server_cost[1]}"
    player_cost=(0 0)
    if [ -n "${3:-}" ] && ! kill -0 "$3" 2> /dev/null; then
      echo "  the player itself, $1: ended before the measurement did"
    elif [ -n "${3:-}" ]; then
      read -r -a player_cost <<< "$(rate "$client_before" "$(counters "$3")" "$2")"
      total="$(awk -v a="${server_cost[0]}" -v b="${player_cost[0]}" -v c="${server_cost[1]}" -v d="${player_cost[1]}" \
        'BEGIN { printf "%.2f %% of a core, %.1f wake-ups/s", a + b, c + d }')"
      printf '  the player itself, %s: %s %% of a core, %s wake-ups/s; with the server %s\n' \
        "$1" "${player_cost[0]}" "${player_cost[1]}" "$total"
    fi
  }
  measure "idle" 3
  idle=("${server_cost[@]}")
  paplay "$tone" &
  player=$!
  sleep 1
  measure "paplay playing" 6 "$player"
  other=("${server_cost[@]}")
  wait "$player" || true
  # Eight seconds playing, then eight paused; a paused stream goes after three seconds.
  QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=pulseaudio "$bench" play "$tone" --eq off --seconds 8 > "$work/bench.txt" &
  player=$!
  sleep 1.5
  measure "audio-wendle playing" 6 "$player"
  playing=("${server_cost[@]}")
  sleep 5
  measure "audio-wendle paused" 3 "$player"
  paused=("${server_cost[@]}")
  player_paused=("${player_cost[@]}")
  wait "$player" || true
  grep '^play ' "$work/bench.txt" || cat "$work/bench.txt"
  # A stream of a twentieth of a second woke the server about 50 times a second, streaming
  # silence while paused over 300: far above these bounds, which a sound stream never nears.
  if awk -v ours="${playing[1]}" -v other="${other[1]}" -v idle="${idle[1]}" \
      'BEGIN { exit !(ours - idle > 3 * (other > idle ? other - idle : 0) + 30) }'; then
    echo "pulseaudio: the server wakes ${playing[1]} times a second while we play (paplay: ${other[1]})"
    exit 1
  fi
  if awk -v ours="${paused[1]}" -v idle="${idle[1]}" 'BEGIN { exit !(ours > idle + 30) }'; then
    echo "pulseaudio: the server wakes ${paused[1]} times a second while we are paused (idle: ${idle[1]})"
    exit 1
  fi
  # Paused, the player itself has nothing to do: a timer that polls many times a second
  # shows here, a stray wake-up does not.
  if awk -v ours="${player_paused[1]}" 'BEGIN { exit !(ours > 10) }'; then
    echo "pulseaudio: the player wakes ${player_paused[1]} times a second while paused"
    exit 1
  fi
fi
