#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what the pinned clang-format makes of it, and names it.
# The version is pinned because clang-format's output changes between releases.
#
#   check-format.sh [ROOT]    ROOT defaults to the checkout this script lives in
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
tool=clang-format-14
command -v "$tool" >/dev/null || { echo "format: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }

status=0
cd "$root"
while IFS= read -r -d '' file; do
  if ! "$tool" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "$file: differs from $tool's format (run: $tool -i $file)"
    status=1
  fi
done < <(git ls-files -z '*.cpp' '*.h')
[ $status -eq 0 ] && echo "format: every C++ file matches $tool"
exit $status
