#pragma once
// Rear-view mirrors of a vehicle: where the two mirrors of a description sit on a frame.

#include "foundation/mathtypes.h"

struct CarDesc;
struct Scene;

// Mirror i (0 or 1): base's columns turned by the mirror's yaw, then its pitch, at the
// mirror's offset through base.
::frame mirrorFrame(const CarDesc& desc, const ::frame& base, int i);
// The followed description's mirror on base, or the identity when nothing is followed.
::frame playerMirrorFrame(const Scene& scene, const ::frame& base, int i);
