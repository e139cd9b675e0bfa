#!/usr/bin/env bash
# Starts or stops a private sound server with a null sink, for the tests of the ALSA driver.
#
#   sound-server.sh start DIR [MODE]  starts a server whose files all live in DIR (created),
#                                     waits until it answers, and writes DIR/env: the KEY=VALUE
#                                     lines a client needs (ALSA's default PCM and control through
#                                     the server, playback into the null sink, capture from its
#                                     monitor). Exit 0 when it answers.
#   sound-server.sh stop DIR          stops the server started in DIR and removes DIR.
#
# MODE: pulseaudio (default): PulseAudio, clients through ALSA's pulse plugin;
#       pipewire: PipeWire with WirePlumber and pipewire-pulse, clients through the pulse plugin;
#       recording from a source of its own that a loopback feeds from the sink's monitor;
#       pipewire-alsa: the same server, clients through PipeWire's own ALSA plugin, taken from
#       the unpacked pipewire-alsa package in $VARNEL_PIPEWIRE_ALSA (scripts/pipewire-alsa.sh),
#       since that package cannot be installed beside PulseAudio.
#
# Runs as root or as a user, with no display, no session bus and no sound card.
set -euo pipefail

usage() { echo "usage: $0 start DIR [pulseaudio|pipewire|pipewire-alsa] | stop DIR" >&2; exit 2; }
[ $# -ge 2 ] || usage
action=$1
dir=$2
mode=${3:-pulseaudio}

need() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "sound-server: $tool is not installed (scripts/setup.sh installs it)" >&2
      return 1
    fi
  done
}

# Runs a server in the background with the private folder as its whole world.
launch() {
  local name=$1
  shift
  (
    export HOME="$dir" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run/pulse"
    export XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" PULSE_STATE_PATH="$dir/state"
    export PIPEWIRE_RUNTIME_DIR="$dir/run" DISABLE_RTKIT=1
    unset DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY PULSE_SERVER
    exec "$@" </dev/null >>"$dir/$name.log" 2>&1
  ) &
  echo $! >>"$dir/pid"
}

write_pulseaudio_config() {
  cat >"$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=varnel rate=48000 channels=2 format=s16le sink_properties=device.description=Varnel
set-default-sink varnel
set-default-source varnel.monitor
PA
}

# PipeWire, WirePlumber and pipewire-pulse without any D-Bus service and without looking for
# hardware: the null sink is the only device.
write_pipewire_config() {
  local c="$dir/config"
  mkdir -p "$c/pipewire/pipewire.conf.d" "$c/pipewire/pipewire-pulse.conf.d" \
    "$c/wireplumber/main.lua.d"
  cat >"$c/pipewire/pipewire.conf.d/varnel.conf" <<CONF
context.properties = { support.dbus = false }
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = varnel
      node.description = Varnel
      media.class = Audio/Sink
      audio.position = [ FL FR ]
      audio.rate = 48000
      monitor.channel-volumes = true
      priority.session = 2000
    }
  }
]
# The recording side as a source of its own, fed from the sink's monitor, as a card's line input
# is a node apart from its output: PipeWire's control plugin sets a node's volume, and the
# monitor shares the sink's node.
context.modules = [
  { name = libpipewire-module-loopback
    args = {
      node.description = "Varnel input"
      capture.props = {
        node.name = varnel_loop
        stream.capture.sink = true
        node.target = varnel
        audio.position = [ FL FR ]
        node.passive = true
      }
      playback.props = {
        node.name = varnel_in
        node.description = "Varnel input"
        media.class = Audio/Source
        audio.position = [ FL FR ]
        priority.session = 2000
      }
    }
  }
]
CONF
  cat >"$c/pipewire/pipewire-pulse.conf.d/varnel.conf" <<CONF
context.properties = { support.dbus = false }
pulse.properties = { server.address = [ "unix:$socket" ] }
CONF
  # Our own daemon configuration: the stock one loads the Bluetooth monitor, which needs D-Bus.
  sed -e 's/#support.dbus  = true/support.dbus = false/' \
      -e '/bluetooth.lua/d' /usr/share/wireplumber/wireplumber.conf \
      >"$c/wireplumber/wireplumber.conf"
  cat >"$c/wireplumber/main.lua.d/90-enable-all.lua" <<'LUA'
-- No hardware monitors: the tests' null sink is the only device.
load_module("metadata")
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
load_script("intended-roles.lua")
LUA
  # The flatpak portal lives on the session bus.
  sed -e 's/\["enable-flatpak-portal"\] = true/["enable-flatpak-portal"] = false/' \
      /usr/share/wireplumber/main.lua.d/50-default-access-config.lua \
      >"$c/wireplumber/main.lua.d/50-default-access-config.lua"
}

# ALSA's stock configuration without its conf.d folder: there the pulse plugin's hook makes the
# pulse plugin the default whenever a PulseAudio server answers, after (and over) the user's own
# choice. The pulse PCM and control stay defined for tools like "amixer -D pulse".
write_alsa_config() {
  local plugin=$1
  grep -v '"/etc/alsa/conf.d"' /usr/share/alsa/alsa.conf >"$dir/config/alsa/alsa.conf"
  if [ -f /usr/share/alsa/alsa.conf.d/50-pulseaudio.conf ]; then
    printf '</usr/share/alsa/alsa.conf.d/50-pulseaudio.conf>\n' >"$dir/config/alsa/asoundrc"
  else
    : >"$dir/config/alsa/asoundrc"
  fi
  if [ "$plugin" = pulse ]; then
    printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >>"$dir/config/alsa/asoundrc"
    return 0
  fi
  local lib
  lib=$(find "${VARNEL_PIPEWIRE_ALSA:-/nonexistent}" -name 'libasound_module_pcm_pipewire.so' \
        2>/dev/null | head -n 1)
  if [ -z "$lib" ]; then
    echo "sound-server: PipeWire's ALSA plugin is not unpacked (VARNEL_PIPEWIRE_ALSA='${VARNEL_PIPEWIRE_ALSA:-}'; scripts/pipewire-alsa.sh DIR unpacks it)" >&2
    return 1
  fi
  local libdir
  libdir=$(dirname "$lib")
  cat >>"$dir/config/alsa/asoundrc" <<ALSA
pcm_type.pipewire { lib "$libdir/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "$libdir/libasound_module_ctl_pipewire.so" }
pcm.!default { type pipewire }
ctl.!default { type pipewire }
ALSA
}

answers() {
  PULSE_SERVER="unix:$socket" PULSE_CLIENTCONFIG="$dir/config/pulse/client.conf" \
    pactl info >/dev/null 2>&1
}

# True once the server answers, the null sink (and, on PipeWire, the input fed from its monitor)
# are its defaults with their volumes, and a client through ALSA finds the mixer's controls: a
# server that answers its own protocol may still be building its graph, and a test would meet
# "Unknown mixer error" then.
ready() {
  answers || return 1
  if [ "$mode" != pulseaudio ]; then
    PULSE_SERVER="unix:$socket" pactl get-default-sink 2>/dev/null | grep -qx varnel &&
      PULSE_SERVER="unix:$socket" pactl get-default-source 2>/dev/null | grep -qx varnel_in ||
      return 1
  fi
  PULSE_SERVER="unix:$socket" pactl get-sink-volume @DEFAULT_SINK@ >/dev/null 2>&1 &&
    PULSE_SERVER="unix:$socket" pactl get-source-volume @DEFAULT_SOURCE@ >/dev/null 2>&1 ||
    return 1
  command -v amixer >/dev/null 2>&1 || return 0
  as_client amixer -D default sget Master >/dev/null 2>&1 &&
    as_client amixer -D default sget Capture >/dev/null 2>&1
}

# A command with the environment a client gets from DIR/env.
as_client() {
  env $(cat "$dir/env") "$@"
}

start() {
  case "$mode" in
    pulseaudio) need pulseaudio pactl ;;
    pipewire|pipewire-alsa) need pipewire wireplumber pipewire-pulse pactl ;;
    *) usage ;;
  esac
  mkdir -p "$dir/run/pulse" "$dir/config/pulse" "$dir/config/alsa" "$dir/state"
  chmod 700 "$dir/run" "$dir/run/pulse"
  dir=$(cd "$dir" && pwd)
  socket="$dir/run/native"
  printf 'autospawn = no\n' >"$dir/config/pulse/client.conf"
  : >"$dir/pid"

  if [ "$mode" = pulseaudio ]; then
    write_alsa_config pulse
    write_pulseaudio_config
    launch server pulseaudio --daemonize=no --system=false --exit-idle-time=-1 --realtime=no \
      --high-priority=no -n -F "$dir/server.pa" --log-target=stderr
  else
    if [ "$mode" = pipewire ]; then write_alsa_config pulse; else write_alsa_config pipewire || { stop; return 1; }; fi
    write_pipewire_config
    launch server pipewire
    local i
    for i in $(seq 1 100); do
      [ -S "$dir/run/pipewire-0" ] && break
      sleep 0.05
    done
    launch session wireplumber
    launch pulse pipewire-pulse
  fi

  cat >"$dir/env" <<ENV
PULSE_SERVER=unix:$socket
PULSE_CLIENTCONFIG=$dir/config/pulse/client.conf
XDG_CONFIG_HOME=$dir/config
XDG_RUNTIME_DIR=$dir/run
PIPEWIRE_RUNTIME_DIR=$dir/run
ALSA_CONFIG_PATH=$dir/config/alsa/alsa.conf
ENV

  # Bounded by time, not by tries: on a busy machine every try takes longer.
  local pid deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if ready; then return 0; fi
    for pid in $(cat "$dir/pid"); do
      alive "$pid" || break 2
    done
    sleep 0.05
  done
  echo "sound-server: the $mode server did not start; its log:" >&2
  cat "$dir"/*.log >&2 2>/dev/null || true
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
    # The session manager and the pulse server first, the server they lean on last.
    for pid in $(tac "$dir/pid"); do
      kill "$pid" 2>/dev/null || true
      for i in $(seq 1 40); do
        alive "$pid" || break
        sleep 0.05
      done
      kill -9 "$pid" 2>/dev/null || true
    done
  fi
  rm -rf "$dir"
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
