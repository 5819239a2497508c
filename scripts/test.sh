#!/usr/bin/env bash
# Installs what is missing, checks the format, builds every configuration and
# runs all tests, the release's reproducibility last.
#
# The workflows run in four lanes side by side, each lane's one after
# another: most tests wait (on Wine, terminals, timers, a router) far more
# than they compute, so one lane's tests fill the time another's wait. No
# two lanes share a build folder, a Wine prefix, a display or a terminal.
# Each lane's output goes to build/test-logs/LANE.log and is shown when
# every lane has ended; a table of each step's time comes last.
set -euo pipefail
cd "$(dirname "$0")/.."

logs=$PWD/build/test-logs
mkdir -p "$logs"
rm -f "$logs"/*.log "$logs"/*.times

# timed NAME TABLE COMMAND...: runs COMMAND, adding its wall time and
# outcome to the file TABLE; its exit status is COMMAND's.
timed() {
  local name=$1 table=$2 start=$SECONDS status=0
  shift 2
  "$@" || status=$?
  printf '%-22s %5d s  %s\n' "$name" $((SECONDS - start)) \
    "$([ $status -eq 0 ] && echo ok || echo "FAILED ($status)")" >>"$table"
  return $status
}

# workflow PRESET TABLE: what `cmake --workflow --preset PRESET` does, with
# the build and the tests timed apart, then the label check. The release's
# tests are a selection of the native build.
workflow() {
  local preset=$1 table=$2 build=${1/release/native}
  echo "=== $preset"
  timed "$preset build" "$table" \
    sh -c 'cmake --preset "$1" && cmake --build --preset "$1"' sh "$build" || return
  timed "$preset tests" "$table" ctest --preset "$preset" || return
  tools/checks/check-labels.py "build/$build"
}

# lane NAME PRESET...: the presets one after another, each only if the one
# before passed, as a background job writing to its own log.
lanes=()
lane() {
  local name=$1 begun=$SECONDS
  shift
  (
    status=0
    for preset in "$@"; do
      workflow "$preset" "$logs/$name.times" || { status=1; break; }
    done
    printf '%-22s %5d s\n' "the whole lane" $((SECONDS - begun)) >>"$logs/$name.times"
    exit $status
  ) >"$logs/$name.log" 2>&1 </dev/null &
  lanes+=("$name:$!")
}

table=$logs/main.times
timed install "$table" scripts/install-deps.sh
echo "=== format"
timed format "$table" sh -c '
  git ls-files -z "*.c" "*.cpp" "*.h" "*.inc" | xargs -0 clang-format --dry-run --Werror &&
  # What each folder includes, and no #if for the system (CONTRIBUTING.md).
  /usr/bin/python3 tools/checks/check-sources.py &&
  # The generated character tables are what their script makes now.
  /usr/bin/python3 tools/generators/character-tables.py --check'

start=$SECONDS
lane native native release
lane windows windows
lane windows-x86 windows-x86
lane sanitizers asan fuzz
failed=()
for entry in "${lanes[@]}"; do
  wait "${entry#*:}" || failed+=("${entry%%:*}")
done
all=$((SECONDS - start))

for entry in "${lanes[@]}"; do
  echo "##### lane ${entry%%:*} (build/test-logs/${entry%%:*}.log)"
  cat "$logs/${entry%%:*}.log"
done
echo "##### time of each step (wall clock; the lanes ran side by side)"
sed 's/^/            /' "$table"
for entry in "${lanes[@]}"; do
  sed "s/^/$(printf '%-12s' "${entry%%:*}")/" "$logs/${entry%%:*}.times" 2>/dev/null || true
done
printf '            %-22s %5d s\n' "all lanes" "$all" "all of test.sh" "$SECONDS"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: lane ${failed[*]}" >&2
  exit 1
fi
