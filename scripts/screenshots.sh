#!/usr/bin/env bash
# Makes the pictures of docs/ anew: the launcher's console window in its
# colours, and the message box of a missing file, each taken by the Windows
# tests from the .exe under Wine on a virtual display of their own.
#   screenshots.sh [DIR]   writes console.png and message-box.png to DIR
#                          (docs/ by default), with each window's title in
#                          a .title file beside the picture when DIR is not
#                          docs/
set -euo pipefail
# A folder given is the caller's, resolved before moving to the project.
out=${1:+$(realpath -m -- "$1")}
cd "$(dirname "$0")/.."
out=${out:-$PWD/docs}
scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows >/dev/null
work=$(mktemp -d /tmp/duvo-screenshots-XXXXXX)
trap 'tests/wine/wine-prefix stop "$work/prefix"; rm -rf "$work"' EXIT
tests/wine/wine-prefix start "$work/prefix"
build=$PWD/build/windows
if ! DUVO_WINE_ARCH=x64 DUVO_WINEPREFIX="$work/prefix" DUVO_ARTIFACTS="$work/pictures" \
  DUVO_LAUNCHER_EXE="$build/duvo-portmapper.exe" DUVO_STANDIN_EXE="$build/tests/standin_win.exe" \
  DUVO_CONSOLE_SCREEN_EXE="$build/tests/console_screen.exe" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e_wine_test.py \
  -k "console_run or real_display" >"$work/pytest.log" 2>&1; then
  cat "$work/pytest.log" >&2
  echo "screenshots: the picture-taking tests failed" >&2
  exit 1
fi
mkdir -p "$out"
for picture in console.png message-box.png; do
  cp "$work/pictures/$picture" "$out/"
  [ "$out" = "$PWD/docs" ] || cp "$work/pictures/$picture.title" "$out/"
  echo "$out/$picture"
done
