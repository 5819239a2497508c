#!/usr/bin/env bash
# Builds the players' download in dist/: the x64 and x86 .exe, each zipped
# with a guide for players and the licence, and SHA256SUMS. Two runs from
# the same commit give the same bytes, wherever and whenever they run.
set -euo pipefail
# Paths given stay the caller's: the scripts find the project themselves.
scripts=$(dirname "$0")
"$scripts/install-deps.sh" release
exec /usr/bin/python3 -I "$scripts/../download/release.py" "$@"
