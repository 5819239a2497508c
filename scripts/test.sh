#!/usr/bin/env bash
# Installs what is missing, checks the format, builds every configuration and
# runs all tests, the release's reproducibility last.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
echo "=== format"
git ls-files -z '*.c' '*.cpp' '*.h' '*.inc' | xargs -0 clang-format --dry-run --Werror
# What each folder includes, and no #if for the system (CONTRIBUTING.md).
/usr/bin/python3 scripts/check-sources.py
# The generated character tables are what their script makes now.
/usr/bin/python3 scripts/character-tables.py --check
for preset in native asan windows windows-x86 fuzz release; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
  # The release preset tests the native build.
  scripts/check-labels.py "build/${preset/release/native}"
done
