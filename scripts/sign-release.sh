#!/usr/bin/env bash
# Signs both .exe files of this checkout's release and writes their detached
# signatures to release-signatures/<version>/; --help says how.
set -euo pipefail
# Paths given stay the caller's: the scripts find the project themselves.
scripts=$(dirname "$0")
"$scripts/install-deps.sh" release
exec /usr/bin/python3 -I "$scripts/../download/sign.py" "$@"
