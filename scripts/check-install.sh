#!/usr/bin/env bash
# Installs a build into a staging folder and checks it as a user would find it: the installed
# command line measures on the simulated card, the desktop entry is valid, and the Debian package
# builds with its dependencies.
#
#   check-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
stage="$build/stage"
rm -rf "$stage"
cmake --install "$build" --prefix "$stage"

for f in bin/varnel bin/varnel-cli share/applications/varnel.desktop \
         share/icons/hicolor/scalable/apps/varnel.svg; do
  [ -e "$stage/$f" ] || { echo "check-install: $f was not installed" >&2; exit 1; }
done
desktop-file-validate "$stage/share/applications/varnel.desktop"

# The installed program writes its settings and report beside itself or in the user's folders:
# keep both inside the stage.
HOME="$stage/home" XDG_CONFIG_HOME="$stage/home/.config" XDG_RUNTIME_DIR="$stage/run" \
  bash -c 'mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR" &&
           "$0/bin/varnel-cli" measure --sim --windows 1' "$stage" >"$stage/measure.txt" 2>"$stage/measure.log"
grep -q '[LC]x=' "$stage/measure.txt" || {
  echo "check-install: the installed varnel-cli gave no reading:" >&2; cat "$stage/measure.txt" "$stage/measure.log" >&2
  exit 1
}

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/varnel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libasound2 libqcustomplot; do
  grep -q "$lib" <<<"$depends" || { echo "check-install: $deb does not depend on $lib" >&2; exit 1; }
done
echo "check-install: installed, measured, desktop entry valid; $(basename "$deb") depends on: $depends"
