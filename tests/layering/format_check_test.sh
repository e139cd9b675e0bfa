#!/usr/bin/env bash
# The format check passes a formatted file and names a misformatted one, in a scratch repository.
set -euo pipefail
script=$1
command -v clang-format-14 >/dev/null || { echo "clang-format-14 missing"; exit 1; }
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
cp "$(dirname "$script")/../.clang-format" "$dir/"
cd "$dir"; git init -q .
printf 'int f(int x) { return x + 1; }\n' > good.cpp
git add -A
bash "$script" "$dir" >/dev/null || { echo "a formatted file was refused"; exit 1; }
printf 'int   g( int x ){\nreturn x;}\n' > bad.cpp
git add bad.cpp
if out=$(bash "$script" "$dir"); then echo "a misformatted file passed"; exit 1; fi
grep -q '^bad.cpp: differs' <<<"$out" || { echo "the misformatted file was not named: $out"; exit 1; }
echo "format check: refuses and names a misformatted file"
