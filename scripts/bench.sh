#!/usr/bin/env bash
# Measures the launcher: the address lookup against getifaddrs() (here, and
# with 200 extra links in a namespace of its own), whole runs against the
# bare cost of printing the lines and starting the same three programs
# (paired runs, median of the ratios), peak memory of a run, and
# the Windows .exe's size and imports. Not part of the tests: figures depend
# on the machine. Ends with 1 when a figure misses its goal. Needs root for
# the namespace.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --workflow --preset bench >/dev/null
cmake --preset windows >/dev/null && cmake --build --preset windows >/dev/null

bench=$(realpath build/bench/bench)
out=$(mktemp -d /tmp/duvo-bench-XXXXXX)
namespace=""
cleanup() {
  [ -n "$namespace" ] && ip netns del "$namespace" 2>/dev/null
  rm -rf "$out"
}
trap cleanup EXIT

lookup_ratio() {  # prints "GetIP µs, getifaddrs µs, ratio" from a benchmark JSON file
  /usr/bin/python3 - "$1" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
lookup, listing = median["BM_GetIP"] / 1000, median["BM_Getifaddrs"] / 1000
print("%.1f µs | %.1f µs | %.2f" % (lookup, listing, lookup / listing))
PY
}

run_lookup_bench() {  # [prefix...]
  "$@" "$bench/lookup_bench" --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null
}

echo "== address lookup (this machine's adapters)"
run_lookup_bench >"$out/lookup.json"
here=$(lookup_ratio "$out/lookup.json")
echo "   GetIP | getifaddrs | ratio: $here"

echo "== address lookup with 200 extra links (a namespace of its own)"
namespace="duvo-bench-$$"
ip netns add "$namespace"
{
  echo "link set lo up"
  for i in $(seq 0 99); do
    echo "link add a$i type veth peer name b$i"
    echo "addr add 10.$((i / 200)).$((i % 200)).1/24 dev a$i"
    echo "addr add 10.$((100 + i / 200)).$((i % 200)).1/24 dev b$i"
    echo "link set a$i up"
    echo "link set b$i up"
  done
} | ip -n "$namespace" -batch -
run_lookup_bench ip netns exec "$namespace" >"$out/lookup200.json"
many=$(lookup_ratio "$out/lookup200.json")
echo "   GetIP | getifaddrs | ratio: $many"
ip netns del "$namespace"
namespace=""

echo "== whole runs: launcher vs. bare starts of the same three programs (paired)"
game="$out/game"
/usr/bin/python3 tests/game_folder.py "$game" "$bench/exit_at_once" "$bench/exit_at_once"
launcher=$(realpath build/bench/duvo-portmapper)
# Runs alternate with the reference, and the median of the per-pair ratios
# is taken: drift on a shared machine hits both halves of a pair alike.
runs=$(cd "$game" && "$bench/paired_runs" 2000 "$launcher" "$(realpath "$bench/bare_starts")")
echo "   launcher | bare starts | ratio: $runs"
runs_static=$(cd "$game" && "$bench/paired_runs" 2000 "$launcher" "$(realpath "$bench/bare_starts_static")")
echo "   launcher | bare starts, linked statically | ratio: $runs_static"

echo "== peak resident memory of a run"
peak=0
for _ in 1 2 3 4 5; do
  kb=$(cd "$game" && /usr/bin/time -f %M "$launcher" </dev/null 2>&1 >/dev/null | tail -1)
  [ "$kb" -gt "$peak" ] && peak=$kb
done
echo "   ${peak} KB"

echo "== Windows .exe"
exe=build/windows/duvo-portmapper.exe
size=$(stat -c %s "$exe")
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}' | paste -sd' ')
echo "   size: $((size / 1024)) KB ($size bytes)"
echo "   imports: $imports"

cat <<EOF2

| figure | launcher | reference | ratio | goal |
| --- | --- | --- | --- | --- |
| one address lookup: GetIP vs. getifaddrs() | $here | ≤ 1 |
| the same, 200 extra links | $many | ≤ 1 |
| whole run vs. bare starts of the three programs (median of paired ratios) | $runs | ≤ 1.05 |
| the same, the bare starts linked statically too | $runs_static | |
| peak resident memory of a run | ${peak} KB | | | < 3 MB |
| Windows .exe size | $((size / 1024)) KB | | | < 300 KB |
| Windows .exe imports | $imports | | | system DLLs only |

Measured $(date -u +%Y-%m-%d) on $(nproc) cores, $(uname -r), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //').
EOF2

# The goals are the benchmark's to check: a figure that misses one fails it.
missed=0
goal() {  # FIGURE VALUE BOUND: VALUE must stay at or below BOUND
  if ! awk -v v="$2" -v b="$3" 'BEGIN { exit !(v <= b) }'; then
    echo "missed: $1 is $2, the goal is at most $3" >&2
    missed=1
  fi
}
goal "the lookup's ratio" "${here##* }" 1
goal "the lookup's ratio with 200 links" "${many##* }" 1
goal "the whole run's ratio" "${runs##* }" 1.05
goal "peak resident memory (KB)" "$peak" 3071
exit $missed
