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

run_variant() {
  local dir=$1; shift
  rm -rf "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_BENCHMARKS=OFF "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

bash scripts/check-layers.sh
bash scripts/check-format.sh
# The normal build compiles the benchmarks too, so that a change cannot break them unseen; they
# are run by scripts/bench.sh, not here.
run_variant build-test -DVARNEL_BENCHMARKS=ON
bash scripts/check-install.sh build-test
run_variant build-test-sanitize -DVARNEL_SANITIZE=ON
