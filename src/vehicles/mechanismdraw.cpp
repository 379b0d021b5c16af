// Drawing of mechanism joints and mirror housings. The renderer supplies the debug ellipsoid
// and the housing mesh; meshes go through geometry's drawing sink.

#include "foundation/mathtypes.h"
#include "geometry/meshdraw.h"
#include "geometry/pmesh.h"
#include "physics/fullcar.h"
#include "physics/scene.h"
#include "vehicles/actuators.h"
#include "vehicles/mirrors.h"

// Draws markers at the joints of two mechanism kinds and a pair of mirror housings on a block's
// first body. Both passes take their poses from the objects' prevFrame and change no physics
// state. Each returns at once while its hook or mesh is unset, so the pointers here must be filled
// in before anything appears.
void (*jointDebugEllipsoid)(const vec3& axis0, const vec3& axis1, const vec3& axis2, const vec3& centre,
                            uint32_t argb);
pmesh* mirrorHousingMesh;

namespace {

constexpr uint32_t JointColour = 0xffffff00u;
constexpr float HingeScale = 0.15f;
constexpr float JointScale = 0.2f;

// A zero stretch gives a ball of radius scale on the axes of R. Otherwise stretch must be a unit
// vector: at scale 0.15 the long half axis is 0.3 and the two across it 0.15.
void ellipsoid(const mat3& R, float scale, const vec3& stretch, const vec3& centre)
{
    vec3 a0 = R.row(0) * scale, a1 = R.row(1) * scale, a2 = R.row(2) * scale;
    // A hinge's ellipsoids are drawn out along its axis.
    if (stretch.lengthSq() > 0) {
        a2 = stretch * (scale * 2.0f);
        a0 = a2.perpendicular().normalized() * scale;
        a1 = a2.normalized().cross(a0);
    }
    jointDebugEllipsoid(a0, a1, a2, centre, JointColour);
}

} // namespace

void drawJoints(Scene&, FullCar& car)
{
    if (!jointDebugEllipsoid || (car.MechanismKind != BlockCylinder && car.MechanismKind != BlockPinGroup))
        return;
    // A cylinder block's joint 0 gets no marker.
    int first = car.MechanismKind == BlockCylinder ? 1 : 0;
    for (int i = first; i < car.jointCount; i++) {
        Joint& j = car.joints[i];
        if ((j.flags & JointBroken) || !j.objs[0] || !j.objs[1])
            continue;
        const ::frame& f0 = j.objs[0]->prevFrame;
        const ::frame& f1 = j.objs[1]->prevFrame;
        ::frame F;
        F.interpolate(f0, f1, 0.5f);
        F.rotation.orthonormalize();
        // Each body places the anchor by its own frame; if the two have drifted apart, the marker
        // sits halfway between.
        vec3 mid = (f0.transform(j.anchors[0]) + f1.transform(j.anchors[1])) * 0.5f;
        if (j.flags & JointHinge) {
            vec3 axis = (f0.rotation.apply(j.axisA) + f1.rotation.apply(j.axisB)).normalized();
            // The two markers sit at the ends of the axle: a length of 0.8 puts them 0.4 either
            // side of mid.
            vec3 half = axis * (j.axleLength * 0.5f);
            ellipsoid(F.rotation, HingeScale, axis, mid + half);
            ellipsoid(F.rotation, HingeScale, axis, mid - half);
        } else {
            ellipsoid(F.rotation, JointScale, vec3(0, 0, 0), mid);
        }
    }
}

void drawMirrors(Scene& scene, FullCar& car)
{
    pmesh* housing = mirrorHousingMesh;
    if (!housing || !meshDrawSink().queueMesh || car.bodyCount < 1 || !car.bodies[0])
        return;
    housing->material = 0;
    for (int i = 0; i < 2; i++) {
        ::frame at = playerMirrorFrame(scene, car.bodies[0]->prevFrame, i);
        // The distance to the mesh's centre plus its radius covers the mesh as seen from its own
        // origin: 0.1 and 0.3 give 0.4.
        meshDrawSink().queueMesh(*housing, &at, housing->localCentre.length() + housing->radius, 0);
    }
}
