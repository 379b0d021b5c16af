#!/usr/bin/env bash
# build.sh CONFIG [cmake options...]: configures and builds one configuration in build/CONFIG.
#   release  -O2, the shipping build
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer
#   o0       the simulation core and its tools at -O0 (determinism check)
# The other builds of the determinism check, each only the core and its tools:
#   o3       GCC at -O3
#   clang    Clang at -O2
#   aarch64  GCC's AArch64 cross compiler at -O2, static programs run under qemu-aarch64
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
config=$1; shift
jobs=$(nproc)
core=(-DHB_ONLY_CORE=ON -DHB_TESTS=OFF)

# The AArch64 build's target libraries: Debian's arm64 packages named by the "#arm64" lines of
# packages.txt, unpacked (not installed) into build/sysroot-arm64, so the host's own libraries
# stay as they are.
arm64_sysroot() {
  local sysroot=$root/build/sysroot-arm64
  mapfile -t pkgs < <(sed -n 's/^#arm64[[:space:]]\+\([^[:space:]]\+\).*/\1:arm64/p' "$root/scripts/packages.txt")
  local want="${pkgs[*]}"
  if [ -f "$sysroot/.packages" ] && [ "$(cat "$sysroot/.packages")" = "$want" ]; then return; fi
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
    apt-get update -qq
  elif ! apt-cache show "${pkgs[0]}" >/dev/null 2>&1; then
    apt-get update -qq
  fi
  local debs
  debs=$(mktemp -d)
  # apt fetches as its own user where that user can write the folder.
  chown _apt "$debs" 2>/dev/null || true
  (cd "$debs" && apt-get download -qq "${pkgs[@]}")
  rm -rf "$sysroot"
  mkdir -p "$sysroot"
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
  rm -rf "$debs"
  echo "$want" > "$sysroot/.packages"
}

case "$config" in
  release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHB_SANITIZE=ON -DHB_OPT_FLAGS="-O1 -g") ;;
  o0)      opts=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g" "${core[@]}") ;;
  o3)      opts=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3" -DCMAKE_C_FLAGS_RELEASE="-O3" "${core[@]}") ;;
  clang)   opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${core[@]}") ;;
  aarch64) arm64_sysroot
           opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64.cmake" "${core[@]}") ;;
  *) echo "build.sh: unknown configuration $config" >&2; exit 2 ;;
esac
export CCACHE_DIR=${CCACHE_DIR:-$root/build/.ccache}
cmake -S "$root" -B "$root/build/$config" -G Ninja "${opts[@]}" "$@" >/dev/null
cmake --build "$root/build/$config" -j "$jobs"
