// Vehicle bodies and wheel objects from the mesh stream.

#include "vehicles/vehiclebuild.h"

#include "foundation/buffer.h"
#include "physics/scene.h"
#include "vehicles/cardesc.h"

// Cycles through three materials, so body 4 gets entry 4 % 3 = 1, material 27; index must not be
// negative.
int32_t streamBodyMaterial(int index)
{
    static const int32_t materials[3] = {0, 27, 28};
    return materials[index % 3];
}

SceneObject* makeStreamBody(Scene& scene, Buffer& in, int32_t partCount, int index, const CarDesc& desc,
                            const frame& pose)
{
    SceneObject* o = scene.addObject();
    for (int i = 0; i < partCount; i++) {
        pmesh& p = o->parts.push_back();
        p.reset();
        p.density = in.readFloat();
        int v = (int)in.readU32();
        for (int k = 0; k < v; k++)
            p.wverts.push_back(in.readVec3());
        int f = (int)in.readU32();
        p.faces.resize((size_t)f);
        // Face words are i16, hence 2 * f bytes; the resize must come first, as the bytes land
        // straight in the array.
        in.readBytes(p.faces.data(), 2 * f);
        p.setLocalFromWorld(pose);
        p.finalize();
        p.material = streamBodyMaterial(index);
    }
    // A surplus body leaves only here, with all its parts read, so that in's cursor stands at the
    // next part count. The pop_back relies on the new object still being last.
    if (index >= desc.bodyCount) {
        o->remove();
        scene.objs.pop_back();
        return nullptr;
    }
    const CarBodyDesc& b = desc.bodies[index];
    o->frame = pose;
    o->finalize(nullptr, false, false);
    o->updateTransforms();
    // The first finalize supplies the mass at the current scale: at mass 2000 and target 5000 the
    // scale grows by 2.5, and the second finalize applies it.
    o->densityScale = (float)((double)b.targetMass / o->mass * o->densityScale);
    o->finalize(nullptr, false, true);
    o->fallApartThreshold = b.fallApart;
    o->impactSoundId = b.impactSound;
    return o;
}

vec3 axleMidPoint(const frame& pose, const vec3& anchor, const CarWheelDesc& wheel)
{
    vec3 mid = pose.position + pose.rotation.apply(vec3(0, anchor.y, anchor.z));
    // The height is added along world y, even when the pose is tilted.
    mid.y = (float)((double)mid.y + wheel.mountHeight);
    return mid;
}

SceneObject* makeWheelObject(Scene& scene, const frame& pose, const vec3& anchor, int side,
                             const CarWheelDesc& wheel)
{
    SceneObject* o = scene.addObject();
    o->frame.rotation = pose.rotation;
    o->frame.position = pose.position + pose.rotation.apply(anchor);
    o->velocity = vec3();
    o->angularVelocity = vec3();
    int shapes = wheel.twinSpacing != 0 ? 2 : 1;
    for (int i = 0; i < shapes; i++) {
        WheelShape& s = o->wheelShapes.push_back();
        s.scaleAxes(wheel.radii.x, wheel.radii.y, wheel.radii.z);
        s.material = 2;
        // With spacing 0.3, side -1 shifts the twin by +0.3 and side +1 by -0.3, both towards the
        // centre line.
        if (i == 1)
            s.local.position.x = (float)((double)s.local.position.x - side * (double)wheel.twinSpacing);
    }
    o->densityScale = wheel.densityScale;
    o->finalize(nullptr, false, true);
    o->wheelStrength = wheel.strength;
    return o;
}
