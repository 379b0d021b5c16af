// Vehicle blocks: bodies, wheels, axle joints and couplings from a checked stream.

#include "vehicles/fullcarbuild.h"

#include <cstring>

#include "foundation/buffer.h"
#include "foundation/pelassert.h"
#include "physics/scene.h"
#include "vehicles/cardesc.h"
#include "vehicles/truckstream.h"
#include "vehicles/vehiclebuild.h"

// Turns a checked mesh stream into one block of the scene. The description, the stream and the
// room for objects are tested before anything is made, so a refusal leaves the scene as it was.
// The stream is then read once, front to back, in the order parseMeshStream checked it, so a word
// must be consumed even where its value is unused. The built-in truck functions run the same build
// on a fixed stream, then lift the last block by walking the joints made here, so the lift must
// follow the build.
FullCar* buildFullCar(Scene& scene, const frame& pose, const uint8_t* stream, int available,
                      const CarDesc& desc, int slot, MeshStreamError* error)
{
    MeshStreamError dummy;
    MeshStreamError& e = error ? *error : dummy;
    // A rejected description returns with this reason, since validateCarDesc is used only as a yes
    // or no.
    e = StreamTooLarge;
    if (!validateCarDesc(desc))
        return nullptr;
    MeshStreamLayout layout;
    e = parseMeshStream(stream, available, desc, &layout);
    if (e != StreamOk)
        return nullptr;
    if (scene.objectCount() + streamObjectsNeeded(layout, desc) > OBJPERSCENE || slot < -1 ||
        slot > scene.cars.size()) {
        e = StreamTooLarge;
        return nullptr;
    }

    Buffer in;
    in.assign(stream + 4, layout.length);

    FullCar* car = slot == -1 || slot == scene.cars.size() ? &scene.cars.push_back() : &scene.cars[slot];
    car->reset();
    memcpy((void*)&car->cardesc, &desc, sizeof(CarDesc));
    const CarDesc& d = car->cardesc;
    bool allNoCargo = true;

    // Bodies.
    int b = 0;
    // A zero word ends the bodies. A negative count, which the parse accepts only beyond the
    // described bodies, is passed on as zero parts.
    for (int32_t n = (int32_t)in.readU32(); n != 0; n = (int32_t)in.readU32()) {
        int index = b < d.bodyCount ? b : d.bodyCount;
        SceneObject* o = makeStreamBody(scene, in, n > 0 ? n : 0, index, d, pose);
        if (!o)
            continue;
        car->bodies[car->bodyCount++] = o;
        if (d.bodies[b].cargoEnd > d.bodies[b].cargoStart)
            allNoCargo = false;
        b++;
    }

    // Axles: the first wheel at x = a.x, the second mirrored.
    uint32_t pairs = in.readU32();
    for (uint32_t k = 0; k < pairs; k++) {
        vec3 a = in.readVec3();
        // Surplus anchors are read before being skipped, so the reader still reaches the spare
        // word: with five pairs and three described axles, the last two are dropped.
        if ((int)k >= d.wheelCount)
            continue;
        const CarWheelDesc& w = d.wheels[k];
        for (int side = -1; side <= 1; side += 2) {
            vec3 mid = axleMidPoint(pose, a, w);
            SceneObject* wheel = makeWheelObject(scene, pose, a, side, w);
            car->addWheelJoint(car->bodies[w.body], wheel, mid, vec3(1, 0, 0), vec3(0, 0, 1), w.breakThreshold);
            scene.scheduleAgainstAll(wheel);
            // Flipped after the joint is made: an anchor at x = 1.2 gives the first wheel 1.2 and
            // the second -1.2, each with its own mid point.
            a.x = -a.x;
        }
    }
    in.readU32(); // spare word

    // Couplings between body j and body j + 1.
    for (int j = 0; j < d.jointCount; j++) {
        vec3 a = in.readVec3();
        Joint* joint = car->addJoint(car->bodies[j], car->bodies[j + 1], a, vec3(0, 1, 0), vec3(0, 1, 0),
                                     vec3(0, 0, 1), vec3(0, 0, 1), -2.0f, -2.0f, -1);
        if (joint && !(d.joints[j].flags & 1))
            joint->flags |= JointPassive;
    }

    car->driver = 0;
    car->centreOfMass();
    car->noCargo = allNoCargo ? 1 : 0;
    e = StreamOk;
    return car;
}

// Moves obj and every object joined to it, each once, by f (f after its frame).
static void moveJointGroup(Scene& scene, SceneObject* obj, const frame& f, uint8_t* moved)
{
    // Marked before the recursion, so a loop of joints ends when it comes back here.
    moved[scene.indexOf(obj)] = 1;
    obj->frame = f.compose(obj->frame);
    obj->updateTransforms();
    for (JointNode* n = obj->joints; n; n = n->next) {
        SceneObject* o = n->joint->otherObject(*obj);
        int i = scene.indexOf(o);
        if (i >= 0 && i < scene.objectCount() && !moved[i])
            moveJointGroup(scene, o, f, moved);
    }
}

static void liftLastBlock(Scene& scene)
{
    static uint8_t moved[OBJPERSCENE];
    // The marks outlive the call; left uncleared, objects moved by an earlier lift would stay
    // behind.
    memset(moved, 0, sizeof(moved));
    frame lift;
    lift.setIdentity();
    lift.position = vec3(0, 0.4f, 0);
    FullCar& last = scene.cars[scene.cars.size() - 1];
    moveJointGroup(scene, last.bodies[0], lift, moved);
}

FullCar* buildBuiltinTruck(Scene& scene, int slot)
{
    makeDefaultCarDesc();
    frame pose;
    pose.setIdentity();
    MeshStreamError e;
    FullCar* car = buildFullCar(scene, pose, builtinTruckStream, (int)sizeof(builtinTruckStream), defaultCarDesc,
                                slot, &e);
    if (e == StreamFewAxles)
        assertFailed("wheelPairCount >= fullcar->cardesc.wheelCount", "level2", 439, 0, defaultCarDesc.wheelCount);
    PELASSERT(car != nullptr, e, slot);
    return car;
}

void resetDefaultTruck(Scene& scene)
{
    // With no blocks yet, slot 0 equals the block count, so the build below appends instead of
    // rebuilding.
    if (scene.cars.size() > 0)
        scene.cars[0].clear();
    buildBuiltinTruck(scene, 0);
    liftLastBlock(scene);
}

void addDefaultTruck(Scene& scene)
{
    // Appending makes the new truck the last block, which is the one liftLastBlock moves.
    buildBuiltinTruck(scene, -1);
    liftLastBlock(scene);
}

void resetDefaultTruck()
{
    resetDefaultTruck(*mainScene);
}
