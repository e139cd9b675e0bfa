#!/usr/bin/env bash
# Unpacks PipeWire's ALSA plugin (Debian's pipewire-alsa, the version of the installed pipewire)
# into DIR without installing it: on Debian the package conflicts with pulseaudio, which the
# tests need as well. sound-server.sh's pipewire-alsa mode points ALSA at it.
#
#   pipewire-alsa.sh DIR    exit 0 when DIR holds the plugin (already, or after this run)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
if [ -n "$(find "$dir" -name libasound_module_pcm_pipewire.so 2>/dev/null | head -n 1)" ]; then
  exit 0
fi
version=$(dpkg-query -W -f='${Version}' pipewire 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "pipewire-alsa: pipewire is not installed" >&2
  exit 1
fi
mkdir -p "$dir/deb"
(cd "$dir/deb" && apt-get download "pipewire-alsa=$version" >/dev/null 2>&1) || {
  echo "pipewire-alsa: cannot download pipewire-alsa $version" >&2
  exit 1
}
dpkg-deb -x "$dir"/deb/pipewire-alsa_*.deb "$dir"
rm -rf "$dir/deb"
