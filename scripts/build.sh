#!/usr/bin/env bash
# build.sh CONFIG [cmake options...]: configures and builds one configuration in build/CONFIG.
#   release  -O2, the shipping build
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer
#   o0       the simulation core and its tools at -O0 (determinism check)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
config=$1; shift
jobs=$(nproc)
case "$config" in
  release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHB_SANITIZE=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g") ;;
  o0)      opts=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g" -DHB_ONLY_CORE=ON -DHB_TESTS=OFF) ;;
  *) echo "build.sh: unknown configuration $config" >&2; exit 2 ;;
esac
export CCACHE_DIR=${CCACHE_DIR:-$root/build/.ccache}
cmake -S "$root" -B "$root/build/$config" -G Ninja "${opts[@]}" "$@" >/dev/null
cmake --build "$root/build/$config" -j "$jobs"
