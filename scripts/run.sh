#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Without a real sound card the
# program runs on its simulated one. Without a display (a server, a container) it runs the
# command-line front end on the simulated card instead, so the instrument can still be seen
# at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_TESTS=OFF -DVARNEL_BENCHMARKS=OFF
cmake --build build -j "$(nproc)"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/app/varnel "$@"
fi
echo "run.sh: no display; measuring a simulated 2.2 mH inductor with varnel-cli instead." >&2
echo "run.sh: (build/app/varnel is the window program; run it on a desktop.)" >&2
exec build/tools/cli/varnel-cli measure --sim --fixture 2.2mH --windows 3 "$@"
