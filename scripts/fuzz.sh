#!/usr/bin/env bash
# fuzz.sh [--smoke] [--seconds N] [--parallel N] [--jobs N] [harness...]: builds the libFuzzer harnesses
# of tests/fuzz (clang, AddressSanitizer and UndefinedBehaviorSanitizer) into build/fuzz,
# writes the seed corpora, then
#   --smoke       replays the seeds and tests/fuzz/findings/ through every harness once and
#                 fails when any input crashes, leaks or runs past its time (the test command);
#   otherwise     fuzzes each harness for N seconds (default 300), at most --parallel at a time
#                 (default 4), each as one niced process that restarts itself after a find;
#                 --jobs N gives each harness N fuzzing processes (default 1), for the slow ones.
# Corpora (seeded) grow in build/fuzz/corpus/<harness>, finds land in build/fuzz/finds/<harness>,
# logs in build/fuzz/logs; the closing table gives per harness the executions, their rate, the
# coverage reached and the finds.
# A finding is kept in tests/fuzz/findings/ as <harness>-<name>; *.trk files there are level
# logs for the level harness.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/fuzz

# harness, largest input (-max_len), seconds one input may take (-timeout)
table="
fastlz        65536   10
bzip          65536   20
levelops      65536   60
vehicle       32768   30
jpeg          65536   10
rundownload  131072   20
serverframes  65536   20
clientframes 131072   20
sound        262144   20
settings        256   10
configfiles   65536   10
cachefiles   131072   30
replayfile   131072   10
admin         65536   20
verify        65536   60
"

smoke=0
seconds=300
parallel=4
jobs=1
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --seconds) seconds=$2; shift ;;
    --parallel) parallel=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) only+=("$1") ;;
  esac
  shift
done

export CCACHE_DIR=${CCACHE_DIR:-$root/build/.ccache}
CC=clang CXX=clang++ cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHB_FUZZ=ON -DHB_SANITIZE=ON "-DHB_OPT_FLAGS=-O1 -g" >/dev/null
cmake --build "$out" --target fuzzers -j "$(nproc)"

harnesses=()
while read -r name maxlen timeout; do
  [ -n "$name" ] || continue
  if [ ${#only[@]} -gt 0 ] && ! printf '%s\n' "${only[@]}" | grep -qx "$name"; then continue; fi
  harnesses+=("$name:$maxlen:$timeout")
done <<< "$table"
[ ${#harnesses[@]} -gt 0 ] || { echo "fuzz.sh: no such harness: ${only[*]}" >&2; exit 2; }

# Seeds: what the game's composers make, plus the sample levels for the level harness; each
# run writes its own, so that runs side by side leave each other's alone.
seeds=$out/seeds.$$
rm -rf "$seeds"
trap 'rm -rf "$seeds"' EXIT
"$out/tests/fuzz/fuzz_seeds" "$seeds" >/dev/null
mkdir -p "$seeds/levelops"
cp "$root"/levels/*.trk "$seeds/levelops/"

# The known finds of a harness.
findings() {
  local name=$1 dir=$root/tests/fuzz/findings
  [ -d "$dir" ] || return 0
  find "$dir" -maxdepth 1 -type f -name "$name-*"
  if [ "$name" = levelops ]; then find "$dir" -maxdepth 1 -type f -name '*.trk'; fi
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp

if [ $smoke = 1 ]; then
  mkdir -p "$out/logs"
  status=0
  pids=()
  for entry in "${harnesses[@]}"; do
    IFS=: read -r name maxlen timeout <<< "$entry"
    mapfile -t inputs < <( { [ -d "$seeds/$name" ] && find "$seeds/$name" -type f; findings "$name"; } | sort)
    log=$out/logs/smoke-$name.log
    if [ ${#inputs[@]} -eq 0 ]; then
      # Nothing to replay: a short run from an empty input still proves the harness starts.
      (cd "$out" && "$out/tests/fuzz/fuzz_$name" -runs=200 -max_len="$maxlen" -timeout="$timeout" \
         -artifact_prefix="$out/logs/smoke-$name-" >"$log" 2>&1) &
    else
      (cd "$out" && "$out/tests/fuzz/fuzz_$name" -timeout="$timeout" \
         -artifact_prefix="$out/logs/smoke-$name-" "${inputs[@]}" >"$log" 2>&1) &
    fi
    pids+=("$!:$name:${#inputs[@]}")
  done
  for p in "${pids[@]}"; do
    IFS=: read -r pid name count <<< "$p"
    if wait "$pid"; then
      echo "fuzz smoke: $name: $count inputs, ok"
    else
      echo "fuzz smoke: $name FAILED (log: build/fuzz/logs/smoke-$name.log)"
      grep -E "ERROR|SUMMARY|Running:|ALARM|deadly" "$out/logs/smoke-$name.log" | head -8 | sed 's/^/    /'
      status=1
    fi
  done
  exit $status
fi

# The campaign: one process per harness in fork mode with $jobs jobs, so a find is written and
# the run goes on; at most $parallel harnesses at once.
mkdir -p "$out/logs" "$out/corpus" "$out/finds"
run_one() {
  local name=${1:-} maxlen=${2:-} timeout=${3:-}
  [ -n "$name" ] || return 0
  local corpus=$out/corpus/$name finds=$out/finds/$name
  mkdir -p "$corpus" "$finds"
  # The seeds join the corpus, which outlives this run's seed folder.
  [ -d "$seeds/$name" ] && cp -n "$seeds/$name"/* "$corpus"/
  # A copy runs, so that a rebuild during the campaign leaves it alone (fork mode starts the
  # binary again for every job).
  mkdir -p "$out/campaign"
  local exe=$out/campaign/fuzz_$name.$$
  cp "$out/tests/fuzz/fuzz_$name" "$exe"
  local start=$(date +%s)
  # The processor time of the whole run (every job's process is waited for), which a busy
  # machine does not inflate as it does the wall clock.
  local TIMEFORMAT='%U %S'
  { time (cd "$out" && nice -n 19 "$exe" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 \
     -ignore_ooms=1 -max_total_time="$seconds" -max_len="$maxlen" -timeout="$timeout" \
     -rss_limit_mb=2048 -artifact_prefix="$finds/" "$corpus" \
     >"$out/logs/$name.log" 2>&1); } 2>"$out/logs/$name.times" || true
  echo $(( $(date +%s) - start )) > "$out/logs/$name.seconds"
  awk '{ printf "%d\n", $1 + $2 }' "$out/logs/$name.times" > "$out/logs/$name.cpu"
  rm -f "$exe"
}
export -f run_one
export out seeds seconds jobs
printf '%s\n' "${harnesses[@]}" | tr ':' ' ' | xargs -P "$parallel" -n 3 bash -c 'run_one "$@"' _

# exec/s is per second of processor time; cpu h the processor hours the harness had.
printf '%-14s %12s %9s %7s %6s %7s %6s\n' harness executions exec/s "cpu h" cov ft finds
for entry in "${harnesses[@]}"; do
  IFS=: read -r name maxlen timeout <<< "$entry"
  last=$(grep -E '^#[0-9]+: cov:' "$out/logs/$name.log" | tail -1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<< "$last")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<< "$last")
  ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<< "$last")
  cpu=$(cat "$out/logs/$name.cpu" 2>/dev/null || echo 0)
  rate=$([ -n "$execs" ] && [ "$cpu" -gt 0 ] && echo $(( execs / cpu )) || echo 0)
  hours=$(awk -v s="$cpu" 'BEGIN { printf "%.2f", s / 3600 }')
  nfinds=$(find "$out/finds/$name" -type f | wc -l)
  printf '%-14s %12s %9s %7s %6s %7s %6s\n' "$name" "${execs:-0}" "$rate" "$hours" "${cov:-0}" "${ft:-0}" "$nfinds"
done
