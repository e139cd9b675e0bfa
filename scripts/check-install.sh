#!/usr/bin/env bash
# Installs a build into a staging folder and checks it as a user would find it: the installed
# command line measures a simulated 1 mH coil and reads its value, the desktop entry is valid,
# and the Debian package builds with its dependencies and passes lintian without an error or a
# warning.
#
#   check-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
stage="$build/stage"
rm -rf "$stage"
cmake --install "$build" --prefix "$stage"

for f in bin/varnel bin/varnel-cli share/applications/varnel.desktop \
         share/icons/hicolor/scalable/apps/varnel.svg share/man/man1/varnel.1.gz \
         share/man/man1/varnel-cli.1.gz share/doc/varnel/copyright share/doc/varnel/changelog.gz; do
  [ -e "$stage/$f" ] || { echo "check-install: $f was not installed" >&2; exit 1; }
done
desktop-file-validate "$stage/share/applications/varnel.desktop"
# The manual page names every option that the program's help names.
page=$(zcat "$stage/share/man/man1/varnel-cli.1.gz" | sed 's/\\-/-/g')
for opt in $("$stage/bin/varnel-cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -qE -- "$opt([^a-z-]|$)" <<<"$page" || {
    echo "check-install: the manual page of varnel-cli does not describe $opt" >&2; exit 1
  }
done

# The installed programs keep their settings and report in the user's folders: keep those inside
# the stage.
HOME="$stage/home" XDG_CONFIG_HOME="$stage/home/.config" XDG_RUNTIME_DIR="$stage/run" \
  bash -c 'mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR" &&
           "$0/bin/varnel-cli" measure --sim --fixture 1mH --windows 1' "$stage" >"$stage/measure.txt" 2>"$stage/measure.log"
# The first window's fit, "Window 1 (N blocks): Lx= 1 mH  L = 0.001000387 H": on the simulated
# card's default converters it lies within 0.1 % of the fixture; 1 % leaves room, and "Lx, Cx= ?"
# or a capacitance fails.
henry=$(sed -n 's/^Window 1 .*: Lx= .*  L = \([0-9.eE+-]*\) H$/\1/p' "$stage/measure.txt")
if [ -z "$henry" ] || ! awk -v l="$henry" 'BEGIN { d = l / 1e-3 - 1; exit !(d <= 0.01 && d >= -0.01) }'; then
  echo "check-install: the installed varnel-cli did not read 1 mH within 1 %:" >&2
  cat "$stage/measure.txt" "$stage/measure.log" >&2
  exit 1
fi
[ "$(ls "$stage/bin")" = "$(printf 'varnel\nvarnel-cli')" ] || {
  echo "check-install: something was written beside the installed programs:" >&2; ls -l "$stage/bin" >&2
  exit 1
}

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/varnel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libasound2 libqcustomplot; do
  grep -q "$lib" <<<"$depends" || { echo "check-install: $deb does not depend on $lib" >&2; exit 1; }
done
# Errors and warnings fail; information tags (hardening notes of a build without Debian's build
# flags) do not.
lintian --fail-on error,warning "$deb" || {
  echo "check-install: lintian finds an error or a warning in $deb" >&2
  exit 1
}
echo "check-install: installed, measured L = $henry H, desktop entry valid, lintian clean;" \
  "$(basename "$deb") ($(stat -c %s "$deb") bytes) depends on: $depends"
