#!/usr/bin/env bash
# bench.sh [--regen | --against REV [--rounds N] | hb-bench options...]: builds the shipping
# configuration (build/release) and runs the benchmarks on one pinned core, printing the table.
# Fails when a golden checksum differs, i.e. when the simulation's results changed.
#   --regen        rewrites bench/golden.h from this build's results (only when they changed on
#                  purpose; commit it with the change)
#   --against REV  also builds REV (a detached worktree in build/against/SHA, release build
#                  without tests) and runs both builds' rows interleaved, each row REV then this
#                  build, the next round the other way round; prints each row's figure for both
#                  and the ratio. Figures are the best of the rounds (default 2), since other work
#                  on the machine only ever slows a run down. --only TEXT picks the rows; other
#                  options go to both hb-benchs.
#   --server       the high-score server under load instead (bench/server_load.sh; hb-load
#                  options after it)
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
if [[ "${1:-}" == "--server" ]]; then
  shift
  exec bash "$root/bench/server_load.sh" "$root/build/release" "$@"
fi
if [[ "${1:-}" != "--against" ]]; then
  exec "$bench" "$@"
fi

rev=${2:?bench.sh: --against needs a revision}
shift 2
rounds=2
if [[ "${1:-}" == "--rounds" ]]; then
  rounds=${2:?bench.sh: --rounds needs a count}
  shift 2
fi
sha=$(git -C "$root" rev-parse --verify "$rev^{commit}")
other=$root/build/against/${sha:0:12}
if [ ! -e "$other/.git" ]; then
  mkdir -p "$root/build/against"
  git -C "$root" worktree add --detach "$other" "$sha" >/dev/null
fi
echo "bench.sh: building ${sha:0:12} in $other"
bash "$other/scripts/build.sh" release -DHB_TESTS=OFF >"$other.build.log" 2>&1 ||
  { echo "bench.sh: the build of $rev failed (log: $other.build.log)" >&2; exit 1; }
old="$other/build/release/bench/hb-bench"

# The figures of one row of an hb-bench table as "metric value" lines: ms per step and the
# peer ratio of step rows, real-time multiples of the replays, memory and load times from the
# counters; "status FAIL" for a failed row.
figures() {
  awk -v want="$1" '
    {
      # The name column is 26 wide and longer names push it out: the row is the line that
      # starts with the name and then a figure or a dash.
      if (substr($0, 1, length(want) + 1) != want " ") next
      rest = substr($0, length(want) + 1); n = split(rest, f, " ")
      if (f[1] !~ /^([0-9]+|-)$/) next
      if (rest ~ /FAIL/) { print "status FAIL"; exit }
      if (match(rest, /p50 [0-9.]+ ms a frame/)) {
        split(substr(rest, RSTART, RLENGTH), w, " ")
        printf "ms/frame %s\n", w[2]
        exit
      }
      if (f[1] != "-") {
        printf "ms/step %.4f\n", 1000.0 / f[5]
        if (f[5] + 0 > 0 && want ~ /^truck/) printf "x-real %.1f\n", f[6]
        if (f[7] != "-") printf "vs-peer %s\n", f[7]
        exit
      }
      if (match(rest, /replay wall [0-9.]+ s/)) {
        split(substr(rest, RSTART, RLENGTH), w, " ")
        printf "seconds %s\n", w[3]
        if (want ~ /180s/) printf "x-real %.1f\n", 180.0 / w[3]
      }
      if (match(rest, /peak RSS [0-9.]+ MiB/)) { split(substr(rest, RSTART, RLENGTH), w, " "); printf "MiB %s\n", w[3] }
      if (match(rest, /p50 [0-9.]+ ms/)) { split(substr(rest, RSTART, RLENGTH), w, " "); printf "ms %s\n", w[2] }
      exit
    }'
}

# One binary's run of one row: its figures, appended to FILE as "round metric value".
runRow() {
  local binary=$1 row=$2 round=$3 file=$4 table
  shift 4
  table=$(nice "$binary" --only "$row" "$@" 2>/dev/null || true)
  figures "$row" <<<"$table" | sed "s/^/$round /" >>"$file"
}

# --only TEXT picks the rows (names holding TEXT) rather than going to every row's run; --rounds
# may come after it too.
filter=
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = --only ] && [ $# -gt 1 ]; then filter=$2; shift 2; continue; fi
  if [ "$1" = --rounds ] && [ $# -gt 1 ]; then rounds=$2; shift 2; continue; fi
  args+=("$1")
  shift
done
set -- "${args[@]}"

# Rows with a peer are run with it and reported beside it.
mapfile -t rows < <("$bench" --list | grep -v ' bullet$' | grep -F -- "$filter")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf "%-34s %-8s %12s %12s %8s\n" "row" "figure" "${sha:0:12}" "this" "ratio"
for row in "${rows[@]}"; do
  : >"$work/old" && : >"$work/new"
  for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then
      runRow "$old" "$row" "$r" "$work/old" "$@"
      runRow "$bench" "$row" "$r" "$work/new" "$@"
    else
      runRow "$bench" "$row" "$r" "$work/new" "$@"
      runRow "$old" "$row" "$r" "$work/old" "$@"
    fi
  done
  # Best of the rounds per figure: the largest real-time multiple, the smallest of the rest.
  awk -v row="$row" '
    function better(m, a, b) { return m == "x-real" ? a > b : a < b }
    { side = FILENAME ~ /old$/ ? 1 : 2 }
    $2 == "status" { fail[side] = 1; next }
    {
      key = $2
      if (!(key in order)) { order[key] = ++count; names[count] = key }
      if (!((side, key) in best) || better(key, $3, best[side, key])) best[side, key] = $3
    }
    END {
      if (count == 0) {
        printf "%-34s %-8s %12s %12s %8s\n", row, "-", fail[1] ? "FAIL" : "-", fail[2] ? "FAIL" : "-", "-"
      }
      for (i = 1; i <= count; i++) {
        k = names[i]
        o = ((1, k) in best) ? best[1, k] : "-"
        n = ((2, k) in best) ? best[2, k] : "-"
        if (fail[1]) o = "FAIL"
        if (fail[2]) n = "FAIL"
        ratio = (o + 0 > 0 && n + 0 > 0 && o != "FAIL" && n != "FAIL") ? sprintf("%.2f", n / o) : "-"
        printf "%-34s %-8s %12s %12s %8s\n", row, k, o, n, ratio
      }
    }' "$work/old" "$work/new"
done
echo "ratio = this / ${sha:0:12}; best of $rounds interleaved rounds; x-real: higher is faster, the rest lower"
