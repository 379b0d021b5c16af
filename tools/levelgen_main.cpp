// hb-levelgen: writes the sample levels as ".trk" op logs, through the level code's own op
// writer, each op applied to the base scene as it is written so that later ops can name the
// objects earlier ones made.
//
//   hb-levelgen OUTDIR
//
// The levels are built on the version 25 base scene: the truck starts at the origin facing +z,
// the parking area lies at (-20, 0, 0), circuit boards and bricks stand at x -32 to -42.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "physics/scene.h"

namespace {

// Where the levels put things. The truck's first body starts near z 2.2 and a drive of 300
// ticks at full throttle, then braking, stops it near z 17.
float ParkZ = 14.0f;
float RoadParkZ = 26.0f;
// The basket: 6 x 5 m, its top 0.01 above the ground so the crate slides onto it and, once
// on it, touches nothing else. The crate: a 1 m cube of the strong material, which no push
// breaks; the plain drive leaves it short of the basket.
float BasketSpotZ = 22.0f;
vec3 BasketScale(1.5f, 0.3f, 5.0f);
float BasketLift = -0.02f;
float BasketCargoZ = 7.0f;
vec3 CargoScale(0.5f, 0.5f, 2.5f);
float CargoDrop = -0.5f;
float BasketCargoDensity = 0.5f;
float PinkZ = 12.0f;
float BoardsX = 6.0f;
// The trigger plate from (-21, 1, -25) to across the way at z 7, the cylinder to (7, 1.4, 10)
// and the wall to (7, 0.9, 10.9).
vec3 MechanismPlateShift(21.0f, 0.05f, 32.0f);
vec3 MechanismCylinderShift(23.8f, -0.6f, 30.0f);
vec3 MechanismWallShift(39.0f, 0.0f, -1.1f);

// The level being written: editorOps holds every op applied so far.
struct author {
  LevelOp op;

  void begin(uint32_t flags) {
    editorOps.resize(0);
    opCount = 0;
    bridges.resize(0);
    buildBaseScene(1, LevelVersion);
    start(OpHeader);
    op.word0 = LevelVersion;
    op.word1 = flags;
    apply();
  }
  void start(uint32_t code) {
    op.clear();
    op.code = code;
  }
  // Runs the op as the editor would; false when the interpreter refused it.
  bool apply() {
    Buffer one;
    writeLevelOp(one, op);
    one.readPos = 0;
    int before = editorOps.size();
    applyEditOps(one, 0, false);
    if (editorOps.size() == before) {
      fprintf(stderr, "op %u was refused\n", op.code);
      return false;
    }
    return true;
  }
  bool remove(const std::vector<int>& ids) {
    start(OpRemoveList);
    for (int id : ids) op.ids.push_back(id);
    return apply();
  }
  bool translate(const std::vector<int>& ids, vec3 t) {
    start(OpTranslateList);
    op.vecs[0] = t;
    for (int id : ids) op.ids.push_back(id);
    return apply();
  }
  // Turns object id about its own centre by the rotation vector r.
  bool rotate(int id, vec3 r) {
    start(OpRotateGroup);
    op.obj = id;
    op.vecs[0] = r;
    return apply();
  }
  bool scale(int id, vec3 s) {
    start(OpScaleList);
    op.vecs[0] = s;
    op.ids.push_back(id);
    return apply();
  }
  bool density(int id, float k) {
    start(OpDensity);
    op.obj = id;
    op.value = k;
    return apply();
  }
  bool material(const std::vector<int>& ids, int m) {
    start(OpSetMaterial);
    op.word0 = (uint32_t)m;
    for (int id : ids) op.ids.push_back(id);
    return apply();
  }
  // A copy of object src moved by t; its index, or -1.
  int duplicate(int src, vec3 t) {
    start(OpDuplicate);
    op.obj = src;
    if (!apply()) return -1;
    int copy = ed_selectedObjIndex;
    if (copy < 0 || copy == src || !translate({copy}, t)) return -1;
    return copy;
  }
  // A road through the dots, every dot of the same width and bump heights.
  bool road(int index, const std::vector<vec3>& dots, float width) {
    start(OpRoadRaw);
    op.word0 = (uint32_t)index;
    RoadRecord& r = op.roads.push_back();
    for (const vec3& d : dots) {
      r.dots.push_back(d);
      r.shape.push_back(vec3(width, 0, 0));
      r.bumps.push_back(vec3(0.3f, 0.3f, 0.3f));
    }
    return apply();
  }
  bool save(const std::string& path) {
    if (!editorOps.save(path.c_str())) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return false;
    }
    printf("%s: %d ops, %d bytes\n", path.c_str(), opCount, editorOps.size());
    return true;
  }
};

std::vector<int> withMaterial(int material) {
  std::vector<int> ids;
  for (int i = 0; i < mainScene->objectCount(); i++) {
    SceneObject& o = mainScene->objs[i];
    if (o.isAlive() && !o.joints && o.parts.size() > 0 && o.parts[0].material == material) ids.push_back(i);
  }
  return ids;
}

int parkingArea() {
  std::vector<int> lots = withMaterial(MatParkingArea);
  return lots.empty() ? -1 : lots[0];
}

// The parking area straight ahead: its centre moves from (-20, 0, 0) to (0, 0, z), turned
// half round, since a truck parks the right way round when it faces against the area's z axis.
bool lotAhead(author& a, float z) {
  int lot = parkingArea();
  return lot >= 0 && a.translate({lot}, vec3(20, 0, z)) && a.rotate(lot, vec3(0, 3.14159265f, 0));
}

// Boards and bricks off the course.
bool clearProps(author& a) {
  std::vector<int> ids = withMaterial(MatCircuitBoard);
  std::vector<int> bricks = withMaterial(MatBrick);
  ids.insert(ids.end(), bricks.begin(), bricks.end());
  return a.remove(ids);
}

// Drive ahead onto the parking area, without cargo.
bool parkingLevel(author& a) {
  a.begin(LevelNoDefaultCargo);
  return clearProps(a) && lotAhead(a, ParkZ);
}

// A road over a low hump on the way to the parking area; the truck keeps its default cargo.
bool roadLevel(author& a) {
  a.begin(0);
  if (!clearProps(a) || !lotAhead(a, RoadParkZ)) return false;
  return a.road(0, {vec3(0, -0.3f, 4), vec3(0, 0.2f, 7), vec3(0, 0.5f, 9), vec3(0, 0.2f, 11), vec3(0, -0.3f, 13)},
                4.0f);
}

// A crate of green cargo on the ground ahead and the basket, the spot it must be delivered
// to, a wide static plate just proud of the ground beyond it. The crate counts as delivered
// while it rests on the basket alone: the truck pushes it and brakes, and the crate slides
// on clear of the truck.
bool basketLevel(author& a) {
  a.begin(LevelNoDefaultCargo);
  // No parking area: the level is done once the crate has rested on the basket for a while.
  if (!clearProps(a) || !a.remove({parkingArea()})) return false;
  std::vector<int> strong = withMaterial(MatStrong);
  std::vector<int> stones = withMaterial(MatStone);
  if (strong.empty() || stones.empty()) return false;
  // The stone pad, a static plate at (-20, 0, 30) of half size (2, 0.1, 0.5), becomes the basket.
  int spot = stones[0];
  if (!a.scale(spot, BasketScale) ||
      !a.translate({spot}, vec3(20, BasketLift, BasketSpotZ - 30)) || !a.material({spot}, MatBasket))
    return false;
  // The strong square at (-35, 0, 50), a 2 x 2 x 0.4 slab standing 2 above its frame, becomes a
  // crate of green cargo in front of the truck.
  int cargo = strong[0];
  return a.scale(cargo, CargoScale) &&
         a.translate({cargo}, vec3(35, CargoDrop, BasketCargoZ - 50)) && a.density(cargo, BasketCargoDensity) &&
         a.material({cargo}, MatGreenCargo);
}

// Pink plates across the way: drive through them. They are the fragile circuit-board
// plates, turned pink, so breaking them is what the level asks.
bool pinkLevel(author& a) {
  a.begin(LevelNoDefaultCargo);
  std::vector<int> bricks = withMaterial(MatBrick);
  std::vector<int> boards = withMaterial(MatCircuitBoard);
  bricks.push_back(parkingArea());
  if (boards.size() < 3 || !a.remove(bricks)) return false;
  // No parking area: the level is done once nothing pink is left whole. The boards stand at
  // x -32, -37, -42, z 7.
  for (int k = 0; k < 3; k++)
    if (!a.translate({boards[k]}, vec3(32.0f + 5.0f * k, 0, PinkZ - 7 + 3.0f * k))) return false;
  return a.material(boards, 20);
}

// Circuit boards beside the way to the parking area: they must stay whole.
bool boardsLevel(author& a) {
  a.begin(0);
  std::vector<int> boards = withMaterial(MatCircuitBoard);
  std::vector<int> bricks = withMaterial(MatBrick);
  if (boards.size() < 3 || !a.remove(bricks) || !lotAhead(a, ParkZ)) return false;
  // The boards stand at x -32, -37, -42, z 7; put them in a row to the right of the lot.
  for (int k = 0; k < 3; k++)
    if (!a.translate({boards[k]}, vec3(32.0f + 5.0f * k + BoardsX, 0, 4.0f * k)))
      return false;
  return true;
}


// A pneumatic cylinder beside the way to the parking area, its piston against a brick, and a
// trigger plate across the way: the truck passes through the plate, the cylinder pushes the
// wall over. The run start removes the palette's templates (the pin, touching nothing, goes
// too); the cylinder is none, and the plate stops being one once duplicated.
bool mechanismLevel(author& a) {
  a.begin(LevelNoDefaultCargo);
  std::vector<int> bricks = withMaterial(MatBrick);
  std::vector<int> boards = withMaterial(MatCircuitBoard);
  if (bricks.empty() || !a.remove(boards) || !lotAhead(a, ParkZ)) return false;
  int base = mainScene->objectCount();
  a.start(OpExtendedSet);
  if (!a.apply() || mainScene->objectCount() != base + 8) return false;
  int cylinder = base + 5, plate = base + 7;
  // The cylinder (centre (-16.8, 2, -20), axis +z) and the first brick wall (a 4 x 1.8 m
  // slab 0.12 thick standing at (-32, 0.9, 12)) move beside the lot, the piston's end just
  // short of the wall's face, high enough that the push tips the wall over.
  int wall = bricks[0];
  bricks.erase(bricks.begin());
  if (!a.remove(bricks) || !a.translate({cylinder}, MechanismCylinderShift) ||
      !a.translate({wall}, MechanismWallShift))
    return false;
  // Op 10 leaves the copy a template and makes the plate itself a lasting object.
  a.start(OpDuplicateList);
  a.op.ids.push_back(plate);
  return a.apply() && !mainScene->objs[plate].drawFlag && a.translate({plate}, MechanismPlateShift);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: hb-levelgen OUTDIR\n");
    return 2;
  }
  installLevelEditHooks();
  std::string dir = argv[1];
  struct {
    const char* name;
    bool (*build)(author&);
  } levels[] = {{"parking", parkingLevel}, {"road", roadLevel}, {"basket", basketLevel},
                {"pink", pinkLevel},       {"boards", boardsLevel},
                {"mechanism", mechanismLevel}};
  author a;
  for (auto& l : levels) {
    if (!l.build(a)) {
      fprintf(stderr, "level %s could not be built\n", l.name);
      return 1;
    }
    if (!a.save(dir + "/" + l.name + ".trk")) return 1;
  }
  return 0;
}
