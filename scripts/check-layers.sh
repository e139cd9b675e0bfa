#!/usr/bin/env bash
# Fails when a folder includes a header of a folder above it, or of one beside it that it does
# not stand on; when any source includes by a relative path ("../"), which would step around
# the folder rule; and when code above platform/ includes a driver's header (only the simulated
# card's control API, platform/drivers/sim/sim.h, is public). The build enforces the folder rule
# through each library's include root; this check says which line breaks a rule, and also
# covers headers no target compiles.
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
# Below app/ nothing includes the windowing toolkit, Qt Gui or the chart.
below_app="engine platform devices mixer input output calibration core"
widget_headers="QtWidgets/|QtGui/|QWidget|QMainWindow|QLabel|QPushButton|QApplication|QGuiApplication|QPainter|QColor|qcustomplot"
# Above platform/ nothing includes a driver's header but the simulator's public one.
above_platform="devices mixer input output calibration core app tools"
public_driver_header="platform/drivers/sim/sim.h"

include='^[[:space:]]*#[[:space:]]*include[[:space:]]*'
folder_of_include='#[[:space:]]*include[[:space:]]*"([^/"]+)/'
status=0
refuse() {
  echo "$1"
  status=1
}

# The include lines of the given folders whose path matches PATTERN: "file:line:text".
#   includes PATTERN FOLDER...
includes() {
  local pattern=$1 dirs=()
  shift
  for d in "$@"; do [ -d "$root/$d" ] && dirs+=("$root/$d"); done
  [ ${#dirs[@]} -gt 0 ] || return 0
  grep -rnE "$include$pattern" "${dirs[@]}" --include='*.h' --include='*.cpp' || true
}

for folder in "${!allowed[@]}"; do
  while IFS= read -r hit; do
    file=${hit%%:*}; rest=${hit#*:}; line=${rest%%:*}
    [[ ${rest#*:} =~ $folder_of_include ]] || continue
    target=${BASH_REMATCH[1]}
    [ "$target" = "$folder" ] && continue
    [ -n "${allowed[$target]+set}" ] || continue   # not a layer (tests/, a system path)
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *) refuse "${file#"$root"/}:$line: $folder must not include $target/" ;;
    esac
  done < <(includes '"[^/"]+/' "$folder")
done

# A relative include names no folder, so the rules above cannot see where it points; the
# include roots would not stop it either. Everywhere, tests included.
while IFS= read -r hit; do
  refuse "${hit#"$root"/}: relative include; name the folder (\"engine/uFour1.h\")"
done < <(grep -rnE "$include[\"<]([^\">]*/)?\.\./" "$root" --include='*.h' --include='*.cpp' \
           --exclude-dir='build*' --exclude-dir=.git || true)

while IFS= read -r hit; do
  text=${hit#*:*:}
  case "$text" in *"\"$public_driver_header\""*) continue ;; esac
  refuse "${hit#"$root"/}: a driver's header above platform/ (only $public_driver_header)"
done < <(includes '["<]platform/drivers/' $above_platform)

while IFS= read -r hit; do
  refuse "${hit#"$root"/}: widget or Gui header below app/"
done < <(includes "<($widget_headers)" $below_app)

[ $status -eq 0 ] && echo "layers: no include points upwards, none is relative, no driver header above platform/"
exit $status
