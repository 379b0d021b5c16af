#include "levelload.h"

#include "levels/levelfile.h"
#include "levels/leveledits.h"
#include "levels/levelops.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "levels/runscene.h"
#include "physics/scene.h"
#include "vehicles/driving.h"

namespace {

// The base scene object whose centre of mass lies nearest p.
int nearestObject(Scene& scene, const vec3& p) {
    int best = -1;
    double bestDist = 1e30;
    for (int i = 0; i < scene.objectCount(); i++) {
        vec3 d = scene.object(i).frame.position - p;
        double dist = (double)d.x * d.x + (double)d.y * d.y + (double)d.z * d.z;
        if (scene.object(i).isAlive() && dist < bestDist) {
            bestDist = dist;
            best = i;
        }
    }
    return best;
}

}  // namespace

void makeLargeLevel(Buffer& out) {
    out.resize(0);
    out.readPos = 0;
    LevelOp op;
    op.clear();
    op.code = OpHeader;
    op.word0 = LevelVersion;
    op.word1 = 0;
    writeLevelOp(out, op);

    // The sources: the stone plate by the parking area and the weak block of the base scene.
    buildBaseScene(1, LevelVersion);
    Scene& scene = *mainScene;
    int plate = nearestObject(scene, vec3(-20, 0, 30));
    int block = nearestObject(scene, vec3(-32, 2, 50));
    vec3 plateAt = scene.object(plate).frame.position;
    vec3 blockAt = scene.object(block).frame.position;
    int next = scene.objectCount();

    // 25 columns by 20 rows beyond the start, plates in the near rows, blocks behind them.
    for (int i = 0; i < LargeLevelCopies; i++) {
        int row = i / 25, col = i % 25;
        bool isPlate = row < 12;
        vec3 target(-115.0f + 9.6f * (float)col, 0, 60.0f + 3.0f * (float)row);
        vec3 from = isPlate ? plateAt : blockAt;
        target.y = from.y;
        op.clear();
        op.code = OpDuplicate;
        op.obj = isPlate ? plate : block;
        writeLevelOp(out, op);
        op.clear();
        op.code = OpTranslateList;
        op.vecs[0] = target - from;
        op.ids.push_back(next++);
        writeLevelOp(out, op);
    }

    // Four roads of twelve dots, winding over the ground to the left of the start.
    for (int r = 0; r < 4; r++) {
        op.clear();
        op.code = OpRoadRaw;
        op.word0 = (uint32_t)r;
        op.roads.resize(1);
        RoadRecord& road = op.roads[0];
        for (int d = 0; d < 12; d++) {
            float x = -110.0f + 8.0f * (float)d;
            float z = -60.0f + 25.0f * (float)r + ((d & 1) ? 4.0f : -4.0f);
            road.dots.push_back(vec3(x, 0.3f + 0.4f * (float)(d % 3), z));
            road.shape.push_back(vec3(3, 0, 0));
            road.bumps.push_back(vec3(0.3f, 0.3f, 0.3f));
        }
        writeLevelOp(out, op);
    }
}

Scene* loadLevelForRun(const uint8_t* bytes, int size) {
    installLevelEditHooks();
    // The level's truck drives in the steps that follow, whatever ran before in this process.
    installVehicleStep();
    // The game's own load of a level for a run: the editor's load, publishing, the published load
    // and the roads made into scene objects.
    if (!loadRunLevel(bytes, size) || !mainScene) return nullptr;
    setVehicleStart(levelStart);
    Scene* s = mainScene;
    // What a run start does to the loaded scene before its first step.
    physicsVersion = LevelVersion;
    s->physicsVersion = LevelVersion;
    for (int i = 0; i < s->objectCount(); i++)
        if (s->objs[i].drawFlag) s->objs[i].remove();
    addDefaultCargo(*s);
    s->rebuildPairSchedule();
    s->resetCellCacheAndTransforms();
    s->recomputeInertias();
    s->cellCache.clearAll();
    s->recomputeWheelInertias();
    return s;
}
