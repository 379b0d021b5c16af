/*
 * Places a mirror on a given frame, and falls back to the identity frame when no vehicle is
 * followed.
 */
#include "vehicles/mirrors.h"

#include "physics/cardesc.h"
#include "physics/scene.h"

::frame mirrorFrame(const CarDesc& desc, const ::frame& base, int i)
{
    ::frame f = base;
    f.rotation.rotateColumnsByVector(vec3(0, desc.mirrorYaw[i], 0));
    f.rotation.rotateColumnsByVector(vec3(desc.mirrorPitch[i], 0, 0));
    // Goes through base, not the turned f, so the mirror's angles leave its place unchanged.
    f.position = base.transform(desc.mirrorPosition[i]);
    return f;
}

::frame playerMirrorFrame(const Scene& scene, const ::frame& base, int i)
{
    if (!scene.followedCarDesc) {
        ::frame id;
        id.setIdentity();
        return id;
    }
    return mirrorFrame(*scene.followedCarDesc, base, i);
}
