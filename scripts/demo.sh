#!/usr/bin/env bash
# The launcher's main job against a real UPnP router: installs what is
# missing, builds, and runs tests/router/demo.py. As root; --windows runs the
# x64 Windows .exe under Wine instead of the native program, --windows-x86
# the 32-bit one under 32-bit Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "The demo builds network namespaces and a router firewall: run it as root." >&2
  exit 2
fi
scripts/install-deps.sh
case "${1:-}" in
  --windows) preset=windows arch=x64 ;;
  --windows-x86) preset=windows-x86 arch=x86 ;;
  "") preset="" ;;
  *)
    echo "usage: $0 [--windows | --windows-x86]" >&2
    exit 2
    ;;
esac
if [ -n "$preset" ]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >/dev/null
  # 32-bit Wine lives in an i386 root that qemu-user translates.
  [ "$arch" = x86 ] && scripts/x86-root.sh setup >/dev/null
  # The genuine Windows UPnP client of a player's game folder.
  scripts/genuine-upnp-client.sh "build/$preset/genuine-upnp-client" "$arch"
  DUVO_WINE_ARCH=$arch exec /usr/bin/python3 tests/router/demo.py --windows \
    "build/$preset/duvo-portmapper.exe" --windows-client "build/$preset/genuine-upnp-client"
fi
cmake --preset native >/dev/null
cmake --build --preset native >/dev/null
exec /usr/bin/python3 tests/router/demo.py build/native/duvo-portmapper
