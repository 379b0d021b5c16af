#pragma once
// The last result of a pure function of a rotation, kept per thread with the rotation's bits and
// the float control state it was made in (the function's only inputs) and given again while both
// match: the parts of one body, and one wheel shape against several parts, take the same rotation
// one after another.

#include <cstdint>
#include <cstring>

#include "foundation/mathtypes.h"
#include "foundation/pelassert.h"
#include "geometry/threadscratch.h"
#include "platform/fpu.h"

template <mat3 (*F)(const mat3&)>
struct RotationMemo {
  bool made;
  uint32_t control;
  mat3 rotation, result;
};

template <mat3 (*F)(const mat3&)>
mat3 lastOfRotation(const mat3& rotation) {
  RotationMemo<F>& memo = threadScratch<RotationMemo<F>>();
  // The sticky exception flags are status, not input.
  const uint32_t control = plat::fpuControl() & ~plat::fpuFlags;
  if (memo.made && memo.control == control && memcmp(memo.rotation.m, rotation.m, sizeof rotation.m) == 0) {
#ifndef __OPTIMIZE__
    // Unoptimised builds (the determinism matrix) make it afresh and compare.
    const mat3 check = F(rotation);
    PELASSERT(memcmp(check.m, memo.result.m, sizeof check.m) == 0, control, memo.control);
#endif
    return memo.result;
  }
  memo.made = false;
  memo.rotation = rotation;
  memo.result = F(rotation);
  memo.control = control;
  memo.made = true;
  return memo.result;
}
