#!/usr/bin/env bash
# determinism.sh [--regen-corpus | CONFIG...]
# Every build of the core must give the same bits: GCC at -O0 and -O3, Clang, the sanitizer
# build, AArch64, RISC-V 64 and POWER little-endian under qemu-user, 32-bit x86 and 64-bit
# Windows under Wine, beside the shipping build (GCC -O2, x86-64).
#  - The golden battery (tools/golden_main.cpp) of each build is compared with the shipping
#    build's, line for line; a divergence names the section, line and first differing value.
#  - The recorded-run corpus (tests/corpus) is replayed by hb-corpus in each build and compared
#    with the stored checksum streams and score keys; a divergence names the run and the first
#    tick whose checksum differs.
# The core-only builds are made here one after another (ccache keeps repeats cheap); release
# and asan are the test command's own builds, made if missing. The programs of every build then
# run side by side (each is one thread, most of them emulated) and are compared in order. Each
# configuration's line gives the seconds its build and its runs took.
#
# CONFIG... checks only those configurations (release is always the reference).
# --regen-corpus rewrites the corpus's streams, brake ticks and verdicts from the game's own
# headless runs (hb-headless of the release build) and its score keys from release hb-corpus,
# after a deliberate change of results.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/golden
corpus=$root/tests/corpus
mkdir -p "$out"
configs=(o0 o3 clang asan aarch64 riscv64 ppc64le i686 windows)
if [ $# -gt 0 ] && [ "$1" != --regen-corpus ]; then
  for config in "$@"; do
    if [[ " ${configs[*]} " != *" $config "* ]]; then
      echo "determinism: unknown configuration $config (known: ${configs[*]})" >&2
      exit 2
    fi
  done
  configs=("$@")
fi
export CCACHE_DIR=${CCACHE_DIR:-$root/build/.ccache}
# Wine's own prefix for the Windows build, made once (its first start takes a while); one
# wineserver serves every program of a check and is stopped at the end.
export WINEPREFIX=$root/build/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Builds the core tools of one configuration; its log goes to build/golden/CONFIG.build.log.
build_config() {
  local config=$1 log=$out/$1.build.log
  shift
  if [ "$config" = release ] || [ "$config" = asan ]; then
    if [ -f "$root/build/$config/build.ninja" ]; then
      cmake --build "$root/build/$config" -j "$(nproc)" --target hb-golden hb-corpus "$@" >"$log" 2>&1 && return 0
    else
      bash "$root/scripts/build.sh" "$config" >"$log" 2>&1 && return 0
    fi
  else
    bash "$root/scripts/build.sh" "$config" >"$log" 2>&1 && return 0
  fi
  echo "determinism: configuration $config failed to build (whole log: $log):"
  if grep -q -E 'error|FAILED' "$log"; then
    grep -m 12 -E 'error|FAILED' "$log" | sed 's/^/  /'
  else
    tail -n 15 "$log" | sed 's/^/  /'
  fi
  return 1
}

# Starts Wine's server for the Windows build, making the prefix the first time.
start_wine() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    DISPLAY= wineboot -i >"$out/wine.log" 2>&1 || { echo "determinism: Wine could not make its prefix ($out/wine.log)"; return 1; }
  fi
  wineserver -p 600 >>"$out/wine.log" 2>&1
  return 0
}

# Runs one program of a configuration: PROGRAM OUTPUT [arguments...].
run_tool() {
  local config=$1 tool=$2 output=$3
  shift 3
  local runner=() program=$root/build/$config/tools/$tool
  case "$config" in
    aarch64) runner=(qemu-aarch64) ;;
    riscv64) runner=(qemu-riscv64) ;;
    ppc64le) runner=(qemu-ppc64le) ;;
    windows) runner=(env DISPLAY= wine); program=$program.exe ;;
  esac
  if ! ASAN_OPTIONS=detect_leaks=1 "${runner[@]}" "$program" "$@" >"$output" 2>"$output.stderr"; then
    echo "determinism: $tool of $config did not finish (exit status, stderr in $output.stderr):"
    tail -n 10 "$output.stderr" | sed 's/^/  /'
    return 1
  fi
  # Windows' C runtime ends text lines with CR LF.
  if [ "$config" = windows ]; then
    sed -i 's/\r$//' "$output"
  fi
}

# The battery into build/golden/CONFIG.txt, the corpus replay into CONFIG.corpus.txt.
run_config() {
  local config=$1 ok=0
  run_tool "$config" hb-golden "$out/$config.txt" || ok=1
  run_tool "$config" hb-corpus "$out/$config.corpus.txt" "$corpus" || ok=1
  return $ok
}

# The stored corpus in hb-corpus's output form: "<run> <tick> <checksum>" lines in manifest
# order, then the score keys.
expected_corpus() {
  local kind name
  while read -r kind name _; do
    [ "$kind" = run ] || continue
    if [ ! -f "$corpus/$name.sums" ]; then
      echo "determinism: the corpus has no stream $corpus/$name.sums" >&2
      return 1
    fi
    awk -v n="$name" '{ print n, NR - 1, $1 }' "$corpus/$name.sums"
  done < "$corpus/runs.txt"
  [ -f "$corpus/fingerprints.sums" ] && awk '{ print "fingerprint", $0 }' "$corpus/fingerprints.sums"
  return 0
}

# Says where OTHER first leaves REF and how many lines of each section differ.
report_divergence() {
  local config=$1 ref=$2 other=$3
  awk -v other="$other" -v config="$config" '
    function section(line) { return (line ~ /\./) ? substr(line, 1, index(line, ".") - 1) : line }
    {
      if ((getline o < other) <= 0) o = "<no line>"
      if ($0 != o) {
        if (!first) { first = NR; refLine = $0; otherLine = o }
        s = section($0); if (!(s in count)) order[++sections] = s; count[s]++
      }
    }
    END {
      extra = 0
      while ((getline o < other) > 0) { extra++; if (!first) { first = NR + extra; refLine = "<no line>"; otherLine = o } }
      if (!first) exit
      key = (refLine == "<no line>") ? otherLine : refLine
      split(key, r, " ")
      printf "determinism: %s diverges from release in section %s at line %d (%s)\n", config, section(key), first, r[1]
      printf "  release: %s\n  %s: %s\n", refLine, config, otherLine
      summary = ""
      for (k = 1; k <= sections; k++) summary = summary sprintf("%s%s %d", k > 1 ? ", " : "", order[k], count[order[k]])
      if (summary != "") printf "  differing lines per section: %s\n", summary
      if (extra) printf "  %s printed %d lines more than release\n", config, extra
    }' "$ref" >&2
}

# Names the first run and tick where OTHER's corpus replay leaves REF (WHAT names REF), and how
# many ticks of each run differ.
report_corpus_divergence() {
  local config=$1 what=$2 ref=$3 other=$4
  awk -v other="$other" -v config="$config" -v what="$what" '
    function run(line,   f) { split(line, f, " "); return f[1] == "fingerprint" ? "fingerprint" : f[1] }
    {
      if ((getline o < other) <= 0) o = "<no line>"
      if ($0 != o) {
        if (!first) { first = NR; refLine = $0; otherLine = o }
        r = run($0); if (!(r in count)) order[++runs] = r; count[r]++
      }
    }
    END {
      extra = 0
      while ((getline o < other) > 0) { extra++; if (!first) { first = NR + extra; refLine = "<no line>"; otherLine = o } }
      if (!first) exit
      key = (refLine == "<no line>") ? otherLine : refLine
      split(key, f, " ")
      if (f[1] == "fingerprint")
        printf "determinism: %s diverges from %s in the score key of seed %s\n", config, what, f[2]
      else
        printf "determinism: %s diverges from %s in run %s at tick %s\n", config, what, f[1], f[2]
      printf "  %s: %s\n  %s: %s\n", what, refLine, config, otherLine
      summary = ""
      for (k = 1; k <= runs; k++) summary = summary sprintf("%s%s %d", k > 1 ? ", " : "", order[k], count[order[k]])
      if (summary != "") printf "  differing lines per run: %s\n", summary
      if (extra) printf "  %s printed %d lines more than %s\n", config, extra, what
    }' "$ref" >&2
}

# The streams, brake ticks and verdicts of every run from the game's own headless run: the
# judge's trace gives the first tick it brakes (the state of the tick before: complete, or
# failed for more than 140 ticks) and tells when a run would leave the driving screen.
regen_runs() {
  local headless=$1 tmp
  tmp=$(mktemp -d)
  local new=$tmp/runs.txt
  : > "$new"
  while IFS= read -r line; do
    local kind name level input ticks start vehicle tail
    read -r kind name level input ticks _ _ _ start vehicle _ <<<"$line"
    if [ "$kind" != run ]; then printf '%s\n' "$line" >> "$new"; continue; fi
    # The optional start (level or test) and vehicle package ("-" the built-in truck).
    local how=()
    [ "$start" = test ] && how+=(--test-drive)
    [ -n "$vehicle" ] && [ "$vehicle" != - ] && how+=(--vehicle "$corpus/$vehicle")
    tail=""
    [ -n "$start" ] && tail=" $start ${vehicle:--}"
    if ! "$headless" --level "$corpus/$level" "${how[@]}" --input "$corpus/$input" --ticks "$ticks" --trace 1 \
         --checksums "$tmp/$name.sums" > "$tmp/$name.trace" 2>&1; then
      echo "determinism: run $name did not play in hb-headless:"
      tail -n 5 "$tmp/$name.trace" | sed 's/^/  /'
      rm -rf "$tmp"
      return 1
    fi
    local status brake verdict completion
    read -r status brake verdict completion < <(awk '
      BEGIN { brake = -1; v = "none"; done = 0 }
      $1 == "tick" && $3 == "step" {
        if ($2 != $4 && !left) left = $2
        for (i = 5; i < NF; i++) { if ($i == "state") s = $(i + 1); if ($i == "counter") c = $(i + 1) }
        if (brake < 0 && (s == 1 || ((s == 2 || s == 3) && c > 140))) brake = $2
      }
      $1 == "verdict:" {
        v = ($2 == "complete" || $2 == "running") ? $2 : ($3 == "(PCB") ? "failed-board" : "failed-crash"
        for (i = 2; i < NF; i++) if ($i == "completion") done = $(i + 1)
      }
      END { print (left ? "left" : "ok"), (left ? left : brake), v, done }' "$tmp/$name.trace")
    if [ "$status" != ok ]; then
      echo "determinism: run $name leaves the driving screen at tick $brake; give it fewer ticks"
      rm -rf "$tmp"
      return 1
    fi
    awk '{ print $2 }' "$tmp/$name.sums" > "$tmp/$name.stream"
    printf 'run %s %s %s %s %s %s %s%s\n' "$name" "$level" "$input" "$ticks" "$brake" "$verdict" "$completion" \
      "$tail" >> "$new"
    echo "determinism: run $name: $ticks ticks, braked from tick $brake, $verdict at step $completion"
  done < "$corpus/runs.txt"
  for f in "$tmp"/*.stream; do
    [ -e "$f" ] && cp "$f" "$corpus/$(basename "$f" .stream).sums"
  done
  cp "$new" "$corpus/runs.txt"
  rm -rf "$tmp"
}

if [ "${1:-}" = --regen-corpus ]; then
  if ! build_config release hb-headless; then exit 1; fi
  regen_runs "$root/build/release/tools/hb-headless" || exit 1
  run_tool release hb-corpus "$out/release.corpus.txt" "$corpus" || exit 1
  awk '$1 == "fingerprint" { $1 = ""; sub(/^ /, ""); print }' "$out/release.corpus.txt" > "$corpus/fingerprints.sums"
  expected_corpus > "$out/expected.corpus.txt" || exit 1
  if ! cmp -s "$out/expected.corpus.txt" "$out/release.corpus.txt"; then
    report_corpus_divergence release "the game's headless runs" "$out/expected.corpus.txt" "$out/release.corpus.txt" 2>&1
    echo "determinism: hb-corpus does not replay the runs as the game does; the corpus is not usable"
    exit 1
  fi
  echo "determinism: corpus regenerated in $corpus; commit it with the change that moved it"
  exit 0
fi

fail=0
passed=0
failed=0
if ! expected_corpus > "$out/expected.corpus.txt"; then
  echo "determinism: 0 passed, $((${#configs[@]} + 1)) failed"
  exit 1
fi
if ! build_config release || ! run_config release; then
  echo "determinism: no reference output from the release build"
  echo "determinism: 0 passed, $((${#configs[@]} + 1)) failed"
  exit 1
fi
lines=$(wc -l < "$out/release.txt")
runs=$(grep -c '^run ' "$corpus/runs.txt")
ticks=$(wc -l < "$out/expected.corpus.txt")
if cmp -s "$out/expected.corpus.txt" "$out/release.corpus.txt"; then
  echo "determinism: release replays the corpus ($runs runs, $ticks lines)"
  passed=$((passed + 1))
else
  report_corpus_divergence release corpus "$out/expected.corpus.txt" "$out/release.corpus.txt" 2>&1
  echo "  (a deliberate change of results: bash scripts/determinism.sh --regen-corpus)"
  failed=$((failed + 1))
  fail=1
fi
declare -A built_in ran_in pids
for config in "${configs[@]}"; do
  start=$SECONDS
  build_config "$config" && built_in[$config]=$((SECONDS - start))
done
wine_up=0
if [ -n "${built_in[windows]:-}" ] && start_wine; then wine_up=1; fi
for config in "${configs[@]}"; do
  [ -n "${built_in[$config]:-}" ] || continue
  [ "$config" = windows ] && [ $wine_up = 0 ] && continue
  (start=$SECONDS; run_config "$config" >"$out/$config.run.log" 2>&1; rc=$?
   echo $((SECONDS - start)) > "$out/$config.seconds"; exit $rc) &
  pids[$config]=$!
done
for config in "${configs[@]}"; do
  if [ -z "${pids[$config]:-}" ]; then
    failed=$((failed + 1))
    fail=1
    continue
  fi
  if ! wait "${pids[$config]}"; then
    cat "$out/$config.run.log"
    failed=$((failed + 1))
    fail=1
    continue
  fi
  ok=1
  if ! cmp -s "$out/release.txt" "$out/$config.txt"; then
    report_divergence "$config" "$out/release.txt" "$out/$config.txt" 2>&1
    ok=0
  fi
  if ! cmp -s "$out/expected.corpus.txt" "$out/$config.corpus.txt"; then
    report_corpus_divergence "$config" corpus "$out/expected.corpus.txt" "$out/$config.corpus.txt" 2>&1
    if ! cmp -s "$out/release.corpus.txt" "$out/$config.corpus.txt"; then
      report_corpus_divergence "$config" release "$out/release.corpus.txt" "$out/$config.corpus.txt" 2>&1
    fi
    ok=0
  fi
  if [ $ok = 1 ]; then
    echo "determinism: $config matches release ($lines lines) and replays the corpus (build ${built_in[$config]} s, runs $(cat "$out/$config.seconds") s)"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    fail=1
  fi
done
[ $wine_up = 1 ] && wineserver -k >/dev/null 2>&1
echo "determinism: $passed passed, $failed failed"
exit $fail
