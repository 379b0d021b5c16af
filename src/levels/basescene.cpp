// The base scenes every level is replayed on, and the default cargo. Op logs address objects
// by their index, so every object here keeps its place in the build order.

#include <new>

#include "foundation/ranmar.h"
#include "levels/levels.h"
#include "physics/scene.h"
#include "vehicles/cardesc.h"
#include "vehicles/fullcarbuild.h"
#include "vehicles/meshstream.h"
#include "vehicles/truckstream.h"

namespace {

constexpr float Pi = 3.1415927f;
// Starting restCounter for rows marked asleep; other rows keep the counter as addObject left it.
constexpr int AsleepSteps = 200;

// Rows are filled by position, so the field order is part of every table below. Fields a row
// leaves out become zero or false, which means dynamic, awake, unturned and with the reset scales.
// position places the object and centre offsets the box inside it, so a vec3() position with a far
// centre gives an object at the origin whose body is elsewhere.
struct BoxRow {
    vec3 position;
    vec3 half;
    vec3 centre;
    int32_t material;
    bool isStatic;
    float k;       // densityScale; 0 keeps the reset value
    float shatter; // 0 keeps the reset value
    int32_t sound;
    bool asleep;
    bool negzero;
    bool boxTurned;  // the box's rows turned half about y
    bool texOrigin;  // texture origin at the box's first vertex
};

// Adds one box object as the rows describe it and returns it (null when the scene is full).
SceneObject* addBoxObject(Scene& scene, const BoxRow& row, float objectTurn)
{
    // Taken before anything else, since the order of these calls decides the object's index.
    SceneObject* obj = scene.addObject();
    if (!obj)
        return nullptr;
    obj->frame.position = row.position;
    // Turns the whole object, while boxTurned below turns only the box inside it. A zero turn
    // skips the call, so the rotation stays exactly as the reset left it.
    if (objectTurn != 0)
        obj->frame.rotation.rotateRowsByVector(vec3(0, objectTurn, 0));
    ::frame box;
    box.setIdentity();
    if (row.boxTurned)
        box.rotation.rotateRowsByVector(vec3(0, Pi, 0));
    box.position = row.centre;
    pmesh& part = obj->parts.push_back();
    part.makeBox(row.half.x, row.half.y, row.half.z, box);
    part.material = row.material;
    // Reads the first vertex, so it has to follow makeBox.
    if (row.texOrigin)
        part.texOrigin = part.verts[0];
    // Zero stands for "not given" here and for shatter, so a row cannot ask for a value of 0. The
    // sound is stored without such a test.
    if (row.k != 0)
        obj->densityScale = row.k;
    if (row.shatter != 0)
        obj->shatterThreshold = row.shatter;
    obj->breakSoundId = row.sound;
    if (row.asleep)
        obj->restCounter = AsleepSteps;
    // The product has -0.0 in x and +0.0 in y and z. It compares equal to a zero velocity but
    // differs in its bits, so a plain vec3() would not be the same state.
    if (row.negzero)
        obj->velocity = vec3(-0.1f, 0, 0) * 0.0f;
    obj->finalize(nullptr, row.isStatic, !row.isStatic);
    return obj;
}

void addGround(Scene& scene)
{
    // Half height 32 around y = -32 puts the top face at y = 0; the slab covers 256 by 256.
    BoxRow ground = {vec3(), vec3(128, 32, 128), vec3(0, -32, 0), MatGround, true};
    addBoxObject(scene, ground, 0);
}

// The parking area: texture scale y is 2 over its box's length; finalised static, then
// dynamic, then made static.
void addParkingArea(Scene& scene, const vec3& position, float halfLength)
{
    SceneObject* obj = scene.addObject();
    if (!obj)
        return;
    obj->frame.position = position;
    ::frame box;
    box.setIdentity();
    pmesh& part = obj->parts.push_back();
    part.makeBox(1.4f, 0.1f, halfLength, box);
    part.material = MatParkingArea;
    // Fills localMin and localMax, which the texture scale on the next line reads. A half length
    // of 6.3 gives 2 / 12.6, about 0.159; 9.5 gives 2 / 19, about 0.105.
    part.computeLocalBox();
    part.texScale = vec3(1, (float)(2.0 / ((double)part.localMax.z - part.localMin.z)), 1);
    obj->finalize(nullptr, true, false);
    obj->finalize(nullptr, false, false);
    obj->makeStatic();
}

// A prism of `sides` faces and inradius 1 cut from the box of a row.
void addDisc(Scene& scene, const BoxRow& row, int sides, float step)
{
    SceneObject* obj = scene.addObject();
    if (!obj)
        return;
    obj->frame.position = row.position;
    ::frame box;
    box.setIdentity();
    box.position = row.centre;
    pmesh& part = obj->parts.push_back();
    part.makeBox(row.half.x, row.half.y, row.half.z, box);
    part.material = row.material;
    vec3 n(1, 0, 0);
    // Each pass cuts at distance 1 from the local y axis, then turns the normal by step, so sides
    // * step has to make a full turn: 12 * 0.5235988 and 24 * 0.2617994 are both about 6.2832. The
    // box must reach beyond 1 in x and z (the rows use 1.2) for the flat sides to come from the
    // cuts. The normal is turned in place, so rounding carries from one side to the next.
    for (int i = 0; i < sides; i++) {
        part.cutLocal(plane(n, 1.0f), false);
        n.rotateBy(vec3(0, step, 0));
    }
    part.finalize();
    // Stored without the zero test of addBoxObject, so a disc's row has to give both values. The
    // static, asleep and turn fields are not read here.
    obj->densityScale = row.k;
    obj->shatterThreshold = row.shatter;
    obj->breakSoundId = row.sound;
    obj->finalize(nullptr, false, true);
}

// Allocates the scene once and reuses it afterwards, so pointers to mainScene stay valid across
// rebuilds while its contents are reset. Null only when the allocation fails.
Scene* freshScene()
{
    if (!mainScene)
        mainScene = new (std::nothrow) Scene;
    if (mainScene)
        mainScene->reset();
    return mainScene;
}

// Rows of the course shared by both scenes (road signs, table, walls).
const BoxRow signRows[] = {
    {vec3(-32, 0, 25), vec3(2.0f, 0.3f, 0.07f), vec3(0, 1.5f, 0), MatRoadClosed, false, 50.0f, 0.03f, 7, true},
    {vec3(-32, 0, 25), vec3(0.1f, 0.6f, 0.12f), vec3(1.8f, 0.6f, 0), MatRoadClosed, false, 50.0f, 0.03f, 8, true},
    {vec3(-32, 0, 25), vec3(0.1f, 0.6f, 0.12f), vec3(-1.8f, 0.6f, 0), MatRoadClosed, false, 50.0f, 0.03f, 8, true},
    {vec3(-32, 0, 30), vec3(1.0f, 0.5f, 0.03f), vec3(0, 1.6f, 0), MatConstruction, false, 50.0f, 0.03f, 9, true, false,
     true},
    {vec3(-32, 0, 30), vec3(0.07f, 0.55f, 0.07f), vec3(0, 0.55f, 0), MatConcrete, false, 50.0f, 0.03f, 9, true, false,
     true, true},
    {vec3(-32, 0, 40), vec3(2.0f, 0.1f, 2.8f), vec3(0, 1.0f, 0), MatWood, false, 2.0f, 0.013f, 7},
};

} // namespace

int builtinTruckObjects()
{
    static int count = -1;
    if (count < 0) {
        // Has to come first: both the parse and the object count read defaultCarDesc. The result
        // is kept, so later calls skip the parse.
        makeDefaultCarDesc();
        MeshStreamLayout layout;
        if (parseMeshStream(builtinTruckStream, (int)sizeof(builtinTruckStream), defaultCarDesc, &layout) == StreamOk)
            count = streamObjectsNeeded(layout, defaultCarDesc);
        else
            count = OBJPERSCENE; // never fits: nothing is built from a broken stream
    }
    return count;
}

// Appends to the current mainScene without a null test, so the caller must have created it. With
// room for all, it adds 3 + 1 + 5 + 6 + 2 + 18 = 35 objects; a row added or dropped shifts the
// index of everything after it.
void buildTestCourse()
{
    Scene& scene = *mainScene;
    // Rows 0 and 1 come from loops that run once with a zero step.
    float x0 = 32 + 0.0f, y0 = 0.1f;
    // The first two rows work out to z = 6.5 at x = 32, and z = 9 at x = 42.
    BoxRow head[] = {
        {vec3(x0, y0, (float)(1 * 1.5 + 5.0)), vec3(2.0f, 0.1f, 0.75f), vec3(), MatConcrete, true},
        {vec3(x0 + 10, y0, (float)(0 * 14 + 9)), vec3(4.0f, 0.25f, 6.0f), vec3(), MatConcrete, true},
        {vec3(-26, 0, 3), vec3(0.2f, 2.0f, 20.0f), vec3(), MatConcrete, true},
    };
    for (const BoxRow& r : head)
        addBoxObject(scene, r, 0);

    // Row 3: the parking area, which this scene textures with its own fixed length.
    addParkingArea(scene, vec3(0, 0, 0), 6.3f);

    BoxRow middle[] = {
        {vec3(10, 0.9f, 8), vec3(2.0f, 0.9f, 0.06f), vec3(), MatCircuitBoard, false, 10.0f, 0.005f, 0, true, true},
        {vec3(), vec3(32, 16, 32), vec3(0, 0, -128), MatGround, true},
        {vec3(), vec3(32, 16, 32), vec3(70, 0, -128), MatBackdrop, true},
        {vec3(), vec3(8.0f, 1.5f, 0.3f), vec3(-32, 1.5f, 0), MatConcrete, true},
        {vec3(), vec3(2.0f, 3.0f, 1.0f), vec3(-32, 0, 15), MatConcrete, true},
    };
    for (const BoxRow& r : middle)
        addBoxObject(scene, r, 0);
    for (const BoxRow& r : signRows)
        addBoxObject(scene, r, 0);
    BoxRow tail[] = {
        {vec3(-37, 0, 40), vec3(1.0f, 1.0f, 0.2f), vec3(0, 2.0f, 0), MatBlock, false, 10.0f, 1.3f},
        {vec3(-20, 0, 30), vec3(2.0f, 0.1f, 0.75f), vec3(), MatStone, true},
    };
    for (const BoxRow& r : tail)
        addBoxObject(scene, r, 0);
    // Spacer plates far off the course: they keep the object indices of later levels stable.
    for (int m = 1; m <= 35; m += 2) {
        // Odd m from 1 to 35 gives 18 plates, with z from 6.5 to 57.5 in steps of 3. The offset
        // sits in the box centre, so the object's own position stays at x = 48.
        BoxRow spacer = {vec3(48, 0.1f, (float)(5 + 1.5 * m)), vec3(2.0f, 0.1f, 0.75f), vec3(10000, 0, 0), MatPlain,
                         true};
        addBoxObject(scene, spacer, 0);
    }
}

// Builds the scene for version 8 and later; version changes only the parking area's length. The
// truck goes in straight after the ground, so the number of objects it takes shifts the index of
// every wall, sign and block below.
void buildBaseSceneV8(int32_t version)
{
    Scene* scene = freshScene();
    if (!scene)
        return;
    addGround(*scene);
    makeDefaultCarDesc();
    ::frame pose;
    pose.setIdentity();
    buildFullCar(*scene, pose, builtinTruckStream, (int)sizeof(builtinTruckStream), defaultCarDesc, -1);

    BoxRow walls[] = {
        {vec3(), vec3(8.0f, 1.5f, 0.3f), vec3(-32, 1.5f, 0), MatConcrete, true},
        {vec3(), vec3(0.3f, 1.5f, 8.0f), vec3(-50, 1.5f, 0), MatConcrete, true},
        {vec3(), vec3(2.0f, 2.0f, 1.0f), vec3(-32, 2.0f, 15), MatConcrete, true},
    };
    for (const BoxRow& r : walls)
        addBoxObject(*scene, r, 0);
    for (const BoxRow& r : signRows)
        addBoxObject(*scene, r, 0);
    BoxRow blocks[] = {
        {vec3(-32, 0, 50), vec3(1.0f, 1.0f, 0.2f), vec3(0, 2.0f, 0), MatBlock, false, 5.0f, 0.2f},
        {vec3(-35, 0, 50), vec3(1.0f, 1.0f, 0.2f), vec3(0, 2.0f, 0), MatStrong, false, 5.0f, 100.3f},
    };
    for (const BoxRow& r : blocks)
        addBoxObject(*scene, r, 0);
    BoxRow disc = {vec3(-39, 0, 50), vec3(1.2f, 0.2f, 1.2f), vec3(0, 2.0f, 0), MatStrong, false, 5.0f, 100.3f};
    addDisc(*scene, disc, 12, 0.5235988f);
    // Same row moved 4 further along -x; only the number of sides and the step differ.
    disc.position = vec3(-43, 0, 50);
    addDisc(*scene, disc, 24, 0.2617994f);
    BoxRow rest[] = {
        {vec3(-20, 0, 30), vec3(2.0f, 0.1f, 0.5f), vec3(), MatStone, true},
        {vec3(), vec3(32, 8, 32), vec3(0, 8, -128), MatGround, true},
        {vec3(), vec3(32, 8, 32), vec3(70, 8, -128), MatBackdrop, true},
    };
    for (const BoxRow& r : rest)
        addBoxObject(*scene, r, 0);
    addParkingArea(*scene, vec3(-20, 0, 0), version == 8 ? 6.3f : 9.5f);
    // Board and brick alternate in the index order. The pairs stand at x = -32, -37 and -42,
    // turned by 0, 45 and 90 degrees.
    for (int j = 0; j < 3; j++) {
        float turn = (float)j * 0.7853982f;
        float x = (float)(-32.0 - j * 5.0);
        BoxRow board = {vec3(x, 0.9f, 7), vec3(2.0f, 0.9f, 0.06f), vec3(), MatCircuitBoard, false, 10.0f, 0.005f, 0,
                        true, true};
        BoxRow brick = {vec3(x, 0.9f, 12), vec3(2.0f, 0.9f, 0.06f), vec3(), MatBrick, false, 30.0f, 0.038f, 0, true,
                        true};
        addBoxObject(*scene, board, turn);
        addBoxObject(*scene, brick, turn);
    }
}

bool buildBaseScene(uint8_t keepCamera, int32_t version)
{
    // Runs before the version test, so the camera is reset even when the version is then refused.
    if (!keepCamera && levelHooks.resetFlyCamera)
        levelHooks.resetFlyCamera(vec3(0, 1.75f, -3.0f));
    // Refused before freshScene, so the present scene is left untouched.
    if (version < 6)
        return false;
    if (version >= 8) {
        buildBaseSceneV8(version);
        // buildBaseSceneV8 returns nothing; a null mainScene is how its failed allocation shows.
        return mainScene != nullptr;
    }
    Scene* scene = freshScene();
    if (!scene)
        return false;
    addGround(*scene);
    BoxRow brick = {vec3(25, 0.9f, 6), vec3(2.0f, 0.9f, 0.09f), vec3(), MatBrick, false, 30.0f, 0.038f, 0, true, true};
    addBoxObject(*scene, brick, 0);
    buildTestCourse();
    // Here the truck comes after the whole course, unlike version 8, and the pair schedule is
    // rebuilt once all objects are in.
    addDefaultTruck(*scene);
    scene->rebuildPairSchedule();
    return true;
}

// Lines boxes up along z for each body, from cargoStart while z is below cargoEnd. All are placed
// in frame B, so the ranges of later bodies are read in that same frame. An empty range gives no
// boxes, and a full scene ends the whole fill.
void addCargoBoxes(Scene& scene, const ::frame& B, const CarDesc& desc)
{
    // One generator serves all bodies, so the sizes on a later body depend on how many boxes came
    // before it.
    ranmar rng;
    int bodies = desc.bodyCount < MaxCarBodies ? desc.bodyCount : MaxCarBodies;
    for (int e = 0; e < bodies; e++) {
        float start = desc.bodies[e].cargoStart;
        float end = desc.bodies[e].cargoEnd;
        // Beds shorter than 2.01 get smaller boxes. A range from 0 to 2 gives f = 0.8 and boxes
        // centred at 0, 0.8 and 1.6.
        float f = (double)end - start < (double)2.01f ? 0.8f : 1.0f;
        float z = start;
        while (z < end) {
            SceneObject* obj = scene.addObject();
            if (!obj)
                return;
            obj->frame = B;
            // The height is drawn before the width; swapping the two lines would change every box.
            // For draws from 0 to 1, hy runs from 0.1 to 0.3 times f squared and hx from 0.4 to
            // 0.7 times f.
            float hy = (float)((rng.next() * 0.2f + 0.1f) * f * f);
            float hx = (float)((rng.next() * 0.3f + 0.4f) * f);
            float hz = 0.4f;
            ::frame box;
            box.setIdentity();
            box.position = vec3(0, 1.2f, z);
            pmesh& part = obj->parts.push_back();
            part.makeBox(hx, hy, hz, box);
            part.material = MatRedCargo;
            obj->densityScale = 1.1f;
            obj->finalize(nullptr, false, false);
            scene.scheduleAgainstAll(obj);
            // The step matches the box length of 2 * 0.4, so neighbours meet end to end. The
            // constant is not the double value of 0.8f, and the sum is made in double before
            // narrowing, so writing 0.8f could change the positions.
            z = (float)((double)z + 0.800000002980232);
        }
    }
}

void addDefaultCargo(Scene& scene)
{
    if (scene.levelFlags & LevelNoDefaultCargo)
        return;
    // One live cargo object anywhere in the scene is enough to leave it as it is.
    for (int i = 0; i < scene.objectCount(); i++)
        if (scene.objs[i].isAlive() && scene.objs[i].isCargo())
            return;
    // The tests run in this order so that cars[0] and bodies[0] are read only once they are known
    // to exist. Only the first car gets cargo.
    if (scene.cars.size() == 0 || scene.cars[0].bodyCount < 1 || !scene.cars[0].bodies[0])
        return;
    addCargoBoxes(scene, scene.cars[0].bodies[0]->frame, scene.cars[0].cardesc);
}
