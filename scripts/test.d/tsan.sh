#!/usr/bin/env bash
# The concurrent tests of the audio engine and the player, built with ThreadSanitizer in
# a build of their own. Any report fails the suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWENDLE_SANITIZE=thread > /dev/null
cmake --build build-tsan --target platform_tests engine_tests

export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
filters=(
  "build-tsan/tests/platform_tests:AudioEngine*:SDLAudioOutput*"
  "build-tsan/tests/engine_tests:AudioPlayerPlayback*"
)
for entry in "${filters[@]}"; do
  binary="${entry%%:*}"
  filter="${entry#*:}"
  [ -x "$binary" ] || continue
  echo "-- $(basename "$binary") $filter"
  "$binary" --gtest_filter="$filter" --gtest_brief=1
done
