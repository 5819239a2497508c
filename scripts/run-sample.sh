#!/usr/bin/env bash
# Builds the launcher and runs it once in a sample game folder whose duvo.exe
# and upnp.exe are stand-ins that only record how they were started, then
# shows what they recorded. Nothing is sent on the network.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only the native program and its stand-in: no root needed where the few
# packages of that build are there.
scripts/install-deps.sh sample
# A second run at once waits here: two configures of one build folder
# would break each other.
mkdir -p build
exec 9>build/.run-sample.lock
flock 9
cmake --preset native >/dev/null
cmake --build --preset native --target duvo-portmapper standin >/dev/null
exec 9>&-

folder=$(mktemp -d /tmp/duvo-sample-XXXXXX)
trap 'rm -rf "$folder"' EXIT
/usr/bin/python3 tests/game_folder.py "$folder" build/native/tests/standin build/native/tests/standin

echo "Sample game folder: $folder"
echo "------------------------------------------------------------------"
cd "$folder"
status=0
if [ -t 0 ]; then
  "$OLDPWD/build/native/duvo-portmapper" || status=$?
else
  echo | "$OLDPWD/build/native/duvo-portmapper" || status=$?
  echo "(Enter pressed for you)"
fi
echo "------------------------------------------------------------------"
echo "Launcher exit code: $status"

echo "Programs the launcher started (as recorded by the stand-ins):"
/usr/bin/python3 "$OLDPWD/tests/standin_records.py" "$folder" 3 || exit 1
exit "$status"
