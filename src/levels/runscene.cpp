// The scene side of a run's start, shared by every program that starts runs.
#include "levels/runscene.h"

#include <cstring>

#include "foundation/buffer.h"
#include "levels/extendedset.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "physics/fullcar.h"
#include "physics/scene.h"
#include "vehicles/cardesc.h"
#include "vehicles/fullcarbuild.h"
#include "vehicles/meshstream.h"

const char* const VehicleNotUsable = "This vehicle cannot be used here: driving the built-in truck";

namespace {

vec3 vec3At(const uint8_t* p)
{
    float v[3];
    memcpy(v, p, 12);
    return vec3(v[0], v[1], v[2]);
}

// Everything about the package is checked, the scene's room included, before block 0 goes.
bool buildPackageVehicle(const uint8_t* opened, int bytes)
{
    if (!opened || bytes < VehiclePackageStreamOffset + 4 || !mainScene)
        return false;
    static CarDesc desc;
    desc.fromBytes(opened + VehiclePackageDescOffset);
    if (!validateCarDesc(desc))
        return false;
    const uint8_t* stream = opened + VehiclePackageStreamOffset;
    int available = bytes - VehiclePackageStreamOffset;
    MeshStreamLayout layout;
    if (parseMeshStream(stream, available, desc, &layout) != StreamOk)
        return false;
    Scene& scene = *mainScene;
    // Removed objects keep their slots, so clearing block 0 makes no room.
    if (scene.objectCount() + streamObjectsNeeded(layout, desc) > OBJPERSCENE)
        return false;
    frame pose;
    pose.setIdentity();
    pose.rotation.rotateColumnsBy(vec3At(opened + 12));
    pose.position = vec3At(opened);
    if (scene.cars.size() > 0)
        scene.cars[0].clear();
    if (!buildFullCar(scene, pose, stream, available, desc, 0))
        return false;
    fitParkingLot(desc.length);
    return true;
}

} // namespace

bool applyOpenedVehicle(const uint8_t* opened, int bytes)
{
    if (bytes > 0 && buildPackageVehicle(opened, bytes))
        return true;
    makeDefaultCarDesc();
    fitParkingLot(defaultCarDesc.length);
    if (bytes == 0)
        return true;
    if (levelHooks.showMessage)
        levelHooks.showMessage(VehicleNotUsable, 600);
    return false;
}

bool hasRunVehicle(const Scene& s)
{
    return s.cars.size() > 0 && s.cars[0].bodyCount > 0 && s.cars[0].bodies[0];
}

bool placeRunVehicle(const LevelStart& start, const uint8_t* opened, int bytes)
{
    setVehicleStart(start);
    return applyOpenedVehicle(opened, bytes);
}

void prepareRunScene(Scene& s)
{
    s.physicsVersion = physicsVersion;
    for (int i = 0; i < s.objectCount(); i++)
        if (s.objs[i].drawFlag)
            s.objs[i].remove();
    addDefaultCargo(s);
    buildExtendedMechanisms(s);
    s.rebuildPairSchedule();
    s.resetCellCacheAndTransforms();
    s.recomputeInertias();
    s.cellCache.clearAll();
    s.recomputeWheelInertias();
}

bool loadPublishedLevel()
{
    bool built = serializeLevel();
    loadLevelOps(levelOps, opCount);
    finishLevelLoad();
    return built;
}

bool loadRunLevel(const uint8_t* bytes, int size)
{
    // As the editor holds a level it loaded, then publishes and loads it for the drive. Publishing
    // replays the editor's log over a fresh base scene and clears the roads before anything reads
    // their meshes, so the editor's load builds none.
    loadLevelOpsWithoutRoads(bytes, size, 0);
    return loadPublishedLevel();
}
