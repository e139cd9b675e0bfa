#!/usr/bin/env bash
# Fails when a folder includes a header of a folder above it, or of one beside it that it does
# not stand on. The build enforces the same through each library's include root; this check says
# which line breaks the rule, and also covers headers no target compiles.
#
#   check-layers.sh [ROOT]    ROOT defaults to the checkout this script lives in
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}

# What each folder may include besides itself (the layers of design.md, lowest first).
declare -A allowed=(
  [engine]=""
  [platform]="engine"
  [devices]="engine platform"
  [mixer]="engine platform devices"
  [input]="engine platform devices mixer"
  [output]="engine platform devices mixer"
  [calibration]="engine platform devices mixer input"
  [core]="engine platform devices mixer input output calibration"
  [app]="engine platform devices mixer input output calibration core"
  [tools]="engine platform devices mixer input output calibration core app"
)

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$root/$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}; rest=${hit#*:}; line=${rest%%:*}
    target=$(sed -E 's/^[^"]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"${rest#*:}")
    [ "$target" = "$folder" ] && continue
    [ -n "${allowed[$target]+set}" ] || continue   # not a layer (tests/, a system path)
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *) echo "${file#"$root"/}:$line: $folder must not include $target/"; status=1 ;;
    esac
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$root/$folder" \
             --include='*.h' --include='*.cpp' || true)
done
# The windowing toolkit stays in app/ and above.
while IFS= read -r hit; do
  echo "${hit#"$root"/}: widget header below app/"; status=1
done < <(grep -rnE '#[[:space:]]*include[[:space:]]*<(QtWidgets/|QWidget|QMainWindow|QLabel|QPushButton|qcustomplot)' \
           "$root/engine" "$root/platform" "$root/devices" "$root/mixer" "$root/input" \
           "$root/output" "$root/calibration" "$root/core" --include='*.h' --include='*.cpp' 2>/dev/null || true)
[ $status -eq 0 ] && echo "layers: no include points upwards"
exit $status
