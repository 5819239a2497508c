#!/usr/bin/env bash
# The launcher's main job against a real UPnP router: installs what is
# missing, builds, and runs scripts/demo.py. As root; --windows runs the
# Windows .exe under Wine instead of the native program.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "The demo builds network namespaces and a router firewall: run it as root." >&2
  exit 2
fi
scripts/install-deps.sh
if [ "${1:-}" = "--windows" ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows >/dev/null
  # The genuine Windows UPnP client of a player's game folder.
  scripts/genuine-upnp-client.sh build/windows/genuine-upnp-client
  exec /usr/bin/python3 scripts/demo.py --windows build/windows/duvo-portmapper.exe \
    --windows-client build/windows/genuine-upnp-client
fi
cmake --preset native >/dev/null
cmake --build --preset native >/dev/null
exec /usr/bin/python3 scripts/demo.py build/native/duvo-portmapper
