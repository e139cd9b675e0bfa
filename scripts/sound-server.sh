#!/usr/bin/env bash
# Starts or stops a private PulseAudio server with a null sink, for the tests of the ALSA driver.
#
#   sound-server.sh start DIR   starts a server whose files all live in DIR (created), waits until
#                               it answers, and writes DIR/env: the KEY=VALUE lines a client needs
#                               (ALSA's default PCM and control through the server, playback into
#                               the null sink, capture from its monitor). Exit 0 when it answers.
#   sound-server.sh stop DIR    stops the server started in DIR and removes DIR.
#
# Runs as root or as a user, with no display, no session bus and no sound card.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
dir=$2

start() {
  if ! command -v pulseaudio >/dev/null 2>&1; then
    echo "sound-server: pulseaudio is not installed" >&2
    return 1
  fi
  if ! command -v pactl >/dev/null 2>&1; then
    echo "sound-server: pactl (pulseaudio-utils) is not installed" >&2
    return 1
  fi
  mkdir -p "$dir/run/pulse" "$dir/config/pulse" "$dir/config/alsa" "$dir/state"
  chmod 700 "$dir/run" "$dir/run/pulse"
  dir=$(cd "$dir" && pwd)
  local socket="$dir/run/native"

  cat >"$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=varnel rate=48000 channels=2 format=s16le sink_properties=device.description=Varnel
set-default-sink varnel
set-default-source varnel.monitor
PA
  printf 'autospawn = no\n' >"$dir/config/pulse/client.conf"
  printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$dir/config/alsa/asoundrc"

  (
    export HOME="$dir" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run/pulse"
    export XDG_CONFIG_HOME="$dir/config" PULSE_STATE_PATH="$dir/state"
    unset DBUS_SESSION_BUS_ADDRESS DISPLAY
    exec pulseaudio --daemonize=no --system=false --exit-idle-time=-1 --realtime=no \
      --high-priority=no -n -F "$dir/server.pa" --log-target="file:$dir/server.log" \
      </dev/null >/dev/null 2>&1
  ) &
  echo $! >"$dir/pid"

  cat >"$dir/env" <<ENV
PULSE_SERVER=unix:$socket
PULSE_CLIENTCONFIG=$dir/config/pulse/client.conf
XDG_CONFIG_HOME=$dir/config
ENV

  local i
  for i in $(seq 1 100); do
    if PULSE_SERVER="unix:$socket" PULSE_CLIENTCONFIG="$dir/config/pulse/client.conf" \
       pactl info >/dev/null 2>&1; then
      return 0
    fi
    if ! alive "$(cat "$dir/pid")"; then break; fi
    sleep 0.05
  done
  echo "sound-server: pulseaudio did not start; its log:" >&2
  cat "$dir/server.log" >&2 2>/dev/null || true
  stop
  return 1
}

# True while the process runs (a zombie that nobody reaps counts as ended).
alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

stop() {
  if [ -f "$dir/pid" ]; then
    local pid i
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null || true
    for i in $(seq 1 40); do
      alive "$pid" || break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
