#!/usr/bin/env bash
# The golden battery must print the same bits from every build of the core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ref="$root/build/release/tools/hb-golden"
fail=0
"$ref" > "$root/build/golden-release.txt"
for config in o0 asan; do
  "$root/build/$config/tools/hb-golden" > "$root/build/golden-$config.txt"
  if ! diff -u "$root/build/golden-release.txt" "$root/build/golden-$config.txt"; then
    echo "determinism: build $config differs from release"
    fail=1
  fi
done
lines=$(wc -l < "$root/build/golden-release.txt")
if [ "$fail" -eq 0 ]; then
  echo "determinism: $lines golden lines identical in release, o0 and asan"
  echo "determinism: 1 passed, 0 failed"
else
  echo "determinism: 0 passed, 1 failed"
fi
exit $fail
