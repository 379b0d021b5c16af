#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs all tests: the suite in the
# shipping build (each case alone, then each test binary whole) and in the sanitizer build,
# the fuzz harnesses over their seeds and known finds, then the determinism check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$root/scripts/install-deps.sh"

bash "$root/scripts/build.sh" release
bash "$root/scripts/build.sh" asan
bash "$root/scripts/build.sh" o0

status=0
echo "== tests: release"
(cd "$root/build/release" && ctest -j "$jobs" --output-on-failure) || status=1
# The sanitizer build runs each case alone; the whole-binary runs ("whole") and the journeys
# through the real game are the release build's.
echo "== tests: asan+ubsan"
(cd "$root/build/asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
   LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp \
   ctest -j "$jobs" --output-on-failure -LE whole -E Journey) || status=1
echo "== fuzz: every harness over its seeds and the known finds"
bash "$root/scripts/fuzz.sh" --smoke || status=1
echo "== determinism: every build of the core against the shipping build"
bash "$root/scripts/determinism.sh" || status=1
exit $status
