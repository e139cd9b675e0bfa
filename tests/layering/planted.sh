#!/usr/bin/env bash
# The layer check against one planted include: copies the source folders to a temporary tree,
# checks that the copy passes, writes the case's include line into the case's file, and checks
# that scripts/check-layers.sh now fails and names that file (or, for an allowed include, still
# passes).
#
#   planted.sh SOURCE_ROOT CASE    one case
#   planted.sh --list              the case names
set -euo pipefail

# name | file to plant | include line | what the check must say ("" : it passes)
cases=(
  'RefusesAnIncludeOfAHigherFolder|engine/planted.h|#include "core/uSettings.h"|engine must not include core/'
  'RefusesACoreIncludeOfTheWindow|core/planted.h|#include "app/uVarnel.h"|core must not include app/'
  'RefusesARelativeUpwardIncludeInALowerLayer|engine/planted.cpp|#include "../core/uIniFile.h"|relative include'
  'RefusesARelativeIncludeThatStepsBackIntoItsOwnFolder|core/planted.cpp|#include "core/../core/uIniFile.h"|relative include'
  'RefusesARelativeIncludeInATest|tests/engine/planted.cpp|#include "../../engine/uFour1.h"|relative include'
  'RefusesARealDriversHeaderInTheWindow|app/planted.cpp|#include "platform/drivers/alsa/alsa_driver.h"|a driver'"'"'s header above platform/'
  'RefusesTheSimulatorsInnerHeaderInTheCore|core/planted.cpp|#include "platform/drivers/sim/sim_driver.h"|a driver'"'"'s header above platform/'
  'RefusesADriverHeaderInADeviceLayer|devices/planted.cpp|#include <platform/drivers/alsa/alsa_util.h>|a driver'"'"'s header above platform/'
  'RefusesAWidgetHeaderInTheCore|core/planted.h|#include <QWidget>|widget or Gui header below app/'
  'RefusesAGuiHeaderInTheCore|core/planted.cpp|#include <QtGui/QColor>|widget or Gui header below app/'
  'AllowsTheSimulatorsPublicHeaderInTheCommandLine|tools/cli/planted.cpp|#include "platform/drivers/sim/sim.h"|'
  'AllowsADriverHeaderInsideThePlatform|platform/planted.cpp|#include "platform/drivers/alsa/alsa_driver.h"|'
  'AllowsTheCoreInTheWindow|app/planted.cpp|#include "core/uInstrument.h"|'
)

if [ "${1:-}" = "--list" ]; then
  for c in "${cases[@]}"; do echo "${c%%|*}"; done
  exit 0
fi
source_root=$1
name=$2
entry=""
for c in "${cases[@]}"; do [ "${c%%|*}" = "$name" ] && entry=$c; done
[ -n "$entry" ] || { echo "no case $name"; exit 2; }
IFS='|' read -r _ file line expected <<<"$entry"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for d in engine platform devices mixer input output calibration core app tools tests; do
  [ -d "$source_root/$d" ] && cp -r "$source_root/$d" "$tree/"
done

check() { bash "$source_root/scripts/check-layers.sh" "$tree" 2>&1; }
if ! before=$(check); then
  echo "the unplanted copy already fails:"; echo "$before"; exit 1
fi
mkdir -p "$(dirname "$tree/$file")"
printf '%s\n' "$line" >>"$tree/$file"

if after=$(check); then
  [ -z "$expected" ] && { echo "passes, as it should: $line in $file"; exit 0; }
  echo "the check passed with $line in $file"; exit 1
fi
if [ -z "$expected" ]; then
  echo "the check refused an allowed include ($line in $file):"; echo "$after"; exit 1
fi
if ! grep -F "$file" <<<"$after" | grep -qF "$expected"; then
  echo "the check failed, but not with \"$expected\" for $file:"; echo "$after"; exit 1
fi
echo "refused, as it should be: $(grep -F "$file" <<<"$after" | head -1)"
