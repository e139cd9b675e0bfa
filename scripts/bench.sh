#!/bin/sh
# The benchmark report: builds with the benchmarks on (in build-bench, or the folder given as
# the first argument) and prints the report of varnel-report. It reports; it never fails on a
# number.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
bash "$ROOT/scripts/setup.sh" >/dev/null
BUILD=${1:-$ROOT/build-bench}
cmake -S "$ROOT" -B "$BUILD" -DVARNEL_BENCHMARKS=ON -DVARNEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target varnel-report varnel-bench >/dev/null
QT_QPA_PLATFORM=offscreen "$BUILD/tools/bench/varnel-report" 2>/dev/null
