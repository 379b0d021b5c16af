#!/usr/bin/env bash
# build.sh CONFIG [cmake options...]: configures and builds one configuration in build/CONFIG.
#   release  -O2, the shipping build
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer
#   o0       the simulation core and its tools at -O0 (determinism check)
# The other builds of the determinism check, each only the core and its tools:
#   o3       GCC at -O3
#   clang    Clang at -O2
#   aarch64  GCC's AArch64 cross compiler at -O2, static programs run under qemu-aarch64
#   riscv64  GCC's RISC-V 64 cross compiler at -O2, static, under qemu-riscv64
#   ppc64le  GCC's POWER little-endian cross compiler at -O2, static, under qemu-ppc64le
#   i686     GCC for 32-bit x86 at -O2 (SSE2 arithmetic, never x87), static, run directly
#   windows  mingw-w64 for 64-bit Windows at -O2, static, run under wine64
# The cross builds take no target library beyond their compiler's own (the core needs none).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
config=$1; shift
jobs=$(nproc)
core=(-DHB_ONLY_CORE=ON -DHB_TESTS=OFF)

case "$config" in
  release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHB_SANITIZE=ON -DHB_OPT_FLAGS="-O1 -g") ;;
  o0)      opts=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g" "${core[@]}") ;;
  o3)      opts=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3" -DCMAKE_C_FLAGS_RELEASE="-O3" "${core[@]}") ;;
  clang)   opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${core[@]}") ;;
  aarch64|riscv64|ppc64le|i686)
           opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$config.cmake" "${core[@]}") ;;
  windows) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" "${core[@]}") ;;
  *) echo "build.sh: unknown configuration $config" >&2; exit 2 ;;
esac
export CCACHE_DIR=${CCACHE_DIR:-$root/build/.ccache}
cmake -S "$root" -B "$root/build/$config" -G Ninja "${opts[@]}" "$@" >/dev/null
cmake --build "$root/build/$config" -j "$jobs"

# The core takes no maths from the C library, whose results differ between systems (glibc's
# from version to version, Windows' from glibc's): no core library or core tool object may
# call one. Checked in every core-only build with the build's own nm.
if grep -q '^HB_ONLY_CORE:BOOL=ON' "$root/build/$config/CMakeCache.txt"; then
  nm=$(sed -n 's/^CMAKE_NM:FILEPATH=//p' "$root/build/$config/CMakeCache.txt")
  libm='^_?(a?(sin|cos|tan)h?|atan2|exp(2|m1)?|log(2|10|1p|b)?|pow|sqrt|cbrt|hypot|floor|ceil|l?l?round|trunc|l?l?rint|nearbyint|fmod|remainder|remquo|modf|frexp|ldexp|scalbl?n|ilogb|fma|fmin|fmax|fdim|erfc?|[lt]gamma|nextafter)[fl]?$|_finite$'
  mapfile -t objects < <(find "$root/build/$config/src" -name '*.a'; find "$root/build/$config/tools" -name '*.o' -o -name '*.obj')
  calls=$("${nm:-nm}" -u "${objects[@]}" 2>/dev/null | awk '{ print $NF }' | grep -E "$libm" | sort -u | tr '\n' ' ' || true)
  if [ -n "$calls" ]; then
    echo "build.sh: the $config core calls the C library's maths: $calls" >&2
    exit 1
  fi
  # 32-bit x86 returns floats on the x87 stack, so its loads and stores appear; nothing else of
  # the x87 unit may (its arithmetic rounds to 80 bits).
  if [ "$config" = i686 ]; then
    objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$root/build/$config/CMakeCache.txt")
    x87=$("${objdump:-objdump}" -d --no-show-raw-insn "${objects[@]}" | awk -F'\t' '/^ *[0-9a-f]+:\t/ { split($2, w, " "); print w[1] }' \
      | grep -E '^f' | grep -v -E '^(fld[slt]?|fst[slt]?|fstp[slt]?|fldz|fld1|fxch)$' | sort -u | tr '\n' ' ' || true)
    if [ -n "$x87" ]; then
      echo "build.sh: the i686 core computes on the x87 unit: $x87" >&2
      exit 1
    fi
  fi
fi
