# Shared by the fuzz suites: the clang build with libFuzzer and AddressSanitizer, and one
# bounded run of a target. Sourced, not run; the caller has cd'd to the checkout's root.

# Absolute: a fuzzer may work in a scratch folder of its own.
fuzz_build_dir="$PWD/build-fuzz"

# Configures the fuzz build when needed and builds the named targets.
fuzz_build() {
  cmake -S . -B "$fuzz_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DWENDLE_FUZZ=ON -DWENDLE_TESTS=OFF -DWENDLE_SANITIZE=address
  cmake --build "$fuzz_build_dir" --target "$@"
}

# fuzz_run TARGET SECONDS ARTIFACT_PREFIX CORPUS_AND_SEED_DIRS... [-- LIBFUZZER_FLAGS...]
# Crashes and leaks end the run with an artifact; a slow input counts as a hang.
fuzz_run() {
  local target=$1 seconds=$2 artifacts=$3
  shift 3
  local dirs=() flags=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do dirs+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  flags=("$@")
  # A prefix ending in "/" is a folder; otherwise its last part starts each file's name.
  if [[ "$artifacts" == */ ]]; then mkdir -p "$artifacts"; else mkdir -p "$(dirname "$artifacts")"; fi
  mkdir -p "${dirs[@]}"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  "$fuzz_build_dir/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts" "${flags[@]}" "${dirs[@]}"
}
