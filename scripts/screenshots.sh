#!/usr/bin/env bash
# Regenerates the pictures in docs/: the launcher's console window in its
# colours, and the message box of a missing file. Both are taken by the
# Windows tests, from the .exe under Wine on a virtual display of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows >/dev/null
rm -f build/windows/artifacts/console.png build/windows/artifacts/message-box.png
ctest --preset windows -R '^(wine_prefix_start|e2e_wine|wine_prefix_stop)$' >/dev/null
mkdir -p docs
cp build/windows/artifacts/console.png build/windows/artifacts/message-box.png docs/
echo "docs/console.png docs/message-box.png"
