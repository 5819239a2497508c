#!/usr/bin/env bash
# Checks a downloaded zip against the release that this checkout builds;
# --help says how.
set -euo pipefail
# Paths given stay the caller's: the scripts find the project themselves.
scripts=$(dirname "$0")
"$scripts/install-deps.sh" release
exec /usr/bin/python3 -I "$scripts/../download/verify.py" "$@"
