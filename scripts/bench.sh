#!/usr/bin/env bash
# bench.sh [--regen | hb-bench options...]: builds the shipping configuration (build/release)
# and runs the benchmarks on one pinned core, printing the table. Fails when a golden checksum
# differs, i.e. when the simulation's results changed.
#   --regen  rewrites bench/golden.h from this build's results (only when they changed on
#            purpose; commit it with the change)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" release
bench="$root/build/release/bench/hb-bench"
if [[ "${1:-}" == "--regen" ]]; then
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
  "$bench" --regen >"$out"
  mv "$out" "$root/bench/golden.h"
  echo "bench.sh: wrote bench/golden.h; rebuild and run again to check it"
  exit 0
fi
exec "$bench" "$@"
