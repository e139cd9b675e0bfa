#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice from clean build folders:
# a normal build (with the benchmarks, built but not run) and one with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The sound-server cases keep pace with real time, so each runs alone (RUN_SERIAL), after the
# others. Every case starts private servers of its own, so the three server set-ups run side by
# side, one case at a time in each: mostly waiting, they leave the machine nearly idle.
run_tests() {
  local servers=(pulseaudio pipewire pipewire-alsa) failed=0 pids=() server pid
  local any="^($(IFS='|'; echo "${servers[*]}"))\\."
  ctest --output-on-failure -j "$jobs" --timeout 600 -E "$any" || failed=1
  for server in "${servers[@]}"; do
    ctest --output-on-failure --timeout 600 -R "^$server\\." >"server-tests-$server.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  for server in "${servers[@]}"; do cat "server-tests-$server.log"; done
  return $failed
}

run_variant() {
  local dir=$1; shift
  rm -rf "$dir"
  # Line tables only: the sanitizers' reports and a backtrace need no more, and full debug
  # information costs a sixth of the normal build's compile time and half of the sanitizer one's.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DVARNEL_BENCHMARKS=OFF "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && run_tests)
}

bash scripts/check-layers.sh
bash scripts/check-format.sh
# The normal build compiles the benchmarks too, so that a change cannot break them unseen; they
# are run by scripts/bench.sh, not here.
run_variant build-test -DVARNEL_BENCHMARKS=ON
bash scripts/check-install.sh build-test
run_variant build-test-sanitize -DVARNEL_SANITIZE=ON
