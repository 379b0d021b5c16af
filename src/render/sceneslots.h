// Scene slots: every mesh of a view goes through queueMesh, is culled, sorted near to far and
// written as world-space vertices into one of three slots (big vertex and index buffers that
// hold a whole view), grouped by texture for the main pass and cut into near-to-far bands for
// the light samples. Without shaders queueMesh draws at once through the static-mesh cache.
// Main thread only, inside worldLock while a slot is built.
#pragma once

#include <cstdint>

#include "foundation/mathtypes.h"
#include "platform/media/gfx.h"

struct pmesh;

// The one vertex format of scene geometry: position, normal, one texture coordinate pair.
struct SlotVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};
const unsigned SLOT_FVF = gfx::FVF_XYZ | gfx::FVF_NORMAL | gfx::FVF_TEX1;

struct DrawItem {
  pmesh* mesh;
  int32_t material;  // the mesh's material when it was queued (templates change theirs)
  uint8_t blend;
  frame at;          // all zero: drawn at the mesh's own prevWorldFrame
};

struct DrawKey {
  float distance;
  int32_t item;
};

// Low 15 bits of the word: texture index; bit 15: alpha-blended.
struct DrawGroup {
  uint32_t texture;
  int32_t firstIndex;
  int32_t indexCount;
};
const uint32_t GROUP_BLENDED = 0x8000;

// Counts of all objects before the first one beyond the band's distance.
struct LightBand {
  int32_t vertexTotal;
  int32_t cappedShadowIndexTotal;
  int32_t indexTotal;
};

const int SLOT_COUNT = 3;
const int SLOT_VERTICES = 65536;
const int SLOT_INDICES = 98304;
const int SLOT_SHADOW_INDICES = 294912;
const int MAX_DRAW_ITEMS = 8192;
const int MAX_SLOT_ITEMS = 2000;
const int MAX_DRAW_GROUPS = 8191;
const int MAX_LIGHT_SAMPLES = 256;

struct sceneslot {
  gfx::VertexBuffer* vertexBuffer;
  gfx::IndexBuffer* indexBuffer;
  gfx::IndexBuffer* cappedShadowBuffer;
  frame view;
  int32_t target;  // render target row, -1 the back buffer
  float focal, aspect, nearPlane;
  DrawGroup groups[MAX_DRAW_GROUPS];
  int32_t groupCount;
  LightBand bands[MAX_LIGHT_SAMPLES + 1];  // 1..sampleCount; band 0 unused
  int32_t sampleCount;
  int32_t itemCount;  // items written
};

extern sceneslot sceneSlots[SLOT_COUNT];
extern int builtSlotCount;
// Light samples of the slot being built, and the shadow-volume extrusion (10, 48 for previews).
extern int lightSampleCount;
extern float shadowLength;

// The draw queue of the view being built.
extern DrawItem drawItems[MAX_DRAW_ITEMS];
extern DrawKey drawKeys[MAX_DRAW_ITEMS];
extern int drawItemCount;

// Build counters, checked against the predictions after every slot.
extern int32_t indexBase, indexCount, vertCount, cappedShadowIndexCount;
extern SlotVertex *lockedVertices, *lockedCursor;
extern uint32_t *lockedIndices, *lockedIndexCursor;
extern uint32_t *lockedCappedShadowIndices, *lockedCappedShadowIndexCursor;
extern int32_t copy_indexcount, copy_vertcount, copy_cappedShadowIndexCount;

// Draws the world into the view being built; the pass argument goes to Scene::draw. Set by
// the game (the driving camera's world pass); null draws nothing.
extern void (*drawWorldHook)(int pass);

// The drawing entry of every mesh: `at` null draws it at its own saved transform.
void queueMesh(pmesh& mesh, const frame* at, float radius, uint8_t flag);
// Builds the next slot of this frame.
void buildSceneSlot(int target, const frame& view, float focal, float aspect, float nearPlane);
void releaseSceneSlots();
// Empties the queue and the counters, as every slot build and fixed-function frame does.
void resetDrawQueue();
// False when the centre lies more than radius outside a side plane of the frustum.
bool sphereInFrustum(const vec3& centre, float radius);
int compareDrawKeys(const DrawKey* a, const DrawKey* b);
// Band thresholds and the mesh budget over keys sorted near to far: fills bands 1..n and
// returns how many items are taken.
int planLightBands(const DrawKey* keys, int count, const DrawItem* items, int n, int target, LightBand* bands);
// Write one item's vertices and indices at the locked cursors; the first into a slot (world
// vertices from the local mesh and the saved frame), the second for the static-mesh cache
// (world data of the mesh). `slot` null: no groups or shadow indices (no shaders).
void appendSlotMesh(const DrawItem& item, sceneslot* slot);
void appendWorldMesh(const DrawItem& item, sceneslot* slot);
// True when frames draw through the fixed-function path.
bool shadersOff();
// Installs queueMesh and the debug entries as geometry's drawing sink, and the wheel-shape
// drawing of the physics host.
void installRenderSinks();
