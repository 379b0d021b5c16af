#!/usr/bin/env bash
# The golden battery (tools/golden_main.cpp) must print the same bits from every build of the
# core: GCC at -O0 and -O3, Clang, the sanitizer build and AArch64 under qemu-aarch64, each
# compared with the shipping build (GCC -O2). The core-only builds are made here (ccache keeps
# repeats cheap); release and asan are the test command's own builds, made if missing.
# A divergence is reported with its configuration, section, line and first differing value.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/golden
mkdir -p "$out"
configs=(o0 o3 clang asan aarch64)

# Builds the battery of one configuration; its log goes to build/golden/CONFIG.build.log.
build_config() {
  local config=$1 log=$out/$1.build.log
  if [ "$config" = release ] || [ "$config" = asan ]; then
    if [ -f "$root/build/$config/build.ninja" ]; then
      CCACHE_DIR=${CCACHE_DIR:-$root/build/.ccache} cmake --build "$root/build/$config" -j "$(nproc)" --target hb-golden >"$log" 2>&1 && return 0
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

# Prints the battery of one configuration into build/golden/CONFIG.txt.
run_config() {
  local config=$1 exe=$root/build/$1/tools/hb-golden
  local runner=()
  [ "$config" = aarch64 ] && runner=(qemu-aarch64)
  if ! ASAN_OPTIONS=detect_leaks=1 "${runner[@]}" "$exe" >"$out/$config.txt" 2>"$out/$config.stderr"; then
    echo "determinism: the battery of $config did not finish (exit status, stderr in $out/$config.stderr):"
    tail -n 10 "$out/$config.stderr" | sed 's/^/  /'
    return 1
  fi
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

fail=0
passed=0
failed=0
if ! build_config release || ! run_config release; then
  echo "determinism: no reference output from the release build"
  echo "determinism: 0 passed, ${#configs[@]} failed"
  exit 1
fi
lines=$(wc -l < "$out/release.txt")
for config in "${configs[@]}"; do
  if build_config "$config" && run_config "$config"; then
    if cmp -s "$out/release.txt" "$out/$config.txt"; then
      echo "determinism: $config matches release ($lines lines)"
      passed=$((passed + 1))
      continue
    fi
    report_divergence "$config" "$out/release.txt" "$out/$config.txt" 2>&1
  fi
  failed=$((failed + 1))
  fail=1
done
echo "determinism: $passed passed, $failed failed"
exit $fail
