#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Without a real sound card the
# program runs on its simulated one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_TESTS=OFF
cmake --build build -j "$(nproc)"
if [ -x build/app/varnel ]; then
  exec build/app/varnel "$@"
else
  exec build/tools/varnel-demo "$@"
fi
