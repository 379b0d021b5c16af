#pragma once
// Rear-view mirrors of a vehicle: where the two mirrors of a description sit on a frame.

#include "foundation/mathtypes.h"

struct CarDesc;
struct FullCar;
struct Scene;
struct pmesh;

// Mirror i (0 or 1): base's columns turned by the mirror's yaw, then its pitch, at the
// mirror's offset through base.
::frame mirrorFrame(const CarDesc& desc, const ::frame& base, int i);
// The followed description's mirror on base, or the identity when nothing is followed.
::frame playerMirrorFrame(const Scene& scene, const ::frame& base, int i);
// The housing mesh at both mirrors of the followed description, on body 0's render frame.
// The renderer provides the mesh; without one nothing is drawn.
void drawMirrors(Scene& scene, FullCar& car);
extern pmesh* mirrorHousingMesh;
