#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: only what is missing is installed.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev
  libqcustomplot-dev
  libasound2-dev libasound2-plugins alsa-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev
  pulseaudio pulseaudio-utils
  pipewire pipewire-pulse wireplumber
  ladspa-sdk
  xvfb xauth
  desktop-file-utils dpkg-dev file lintian
  clang-format-14
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# PipeWire's own ALSA plugin, for the tests that reach PipeWire through it: Debian's package
# conflicts with pulseaudio, so it is unpacked (not installed) where the build looks for it.
pipewire_alsa=${VARNEL_PIPEWIRE_ALSA:-/usr/local/lib/varnel/pipewire-alsa}
"${sudo_cmd[@]}" bash "$(dirname "$0")/pipewire-alsa.sh" "$pipewire_alsa"
