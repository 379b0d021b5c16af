// The draw queue, slot building and mesh vertex generation.
#include "render/sceneslots.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/pelassert.h"
#include "geometry/meshdraw.h"
#include "geometry/pmesh.h"
#include "physics/host.h"
#include "physics/wheelshape.h"
#include "render/debugdraw.h"
#include "render/device.h"
#include "render/mirrors.h"
#include "render/staticmesh.h"
#include "render/textures.h"
#include "render/view.h"

// Turns the world seen from one camera into a single block of vertices and indices. buildSceneSlot
// sets the camera and runs drawWorldHook, whose meshes arrive in queueMesh to be culled and
// recorded. The keys are then sorted, planLightBands decides how many items fit and predicts the
// totals, and appendSlotMesh writes those items through the locked cursors. The queue, cursors and
// counters are globals shared by these steps, so only one slot can be under construction at a
// time. With shaders off, queueMesh bypasses the queue.
sceneslot sceneSlots[SLOT_COUNT];
int builtSlotCount;
int lightSampleCount = 32;
float shadowLength = 10.0f;

DrawItem drawItems[MAX_DRAW_ITEMS];
DrawKey drawKeys[MAX_DRAW_ITEMS];
int drawItemCount;

// indexBase is the number of vertices written so far, which is added to mesh-local indices;
// indexCount is the number of fan indices, and so the start of the next draw group.
int32_t indexBase, indexCount, vertCount, cappedShadowIndexCount;
SlotVertex *lockedVertices, *lockedCursor;
uint32_t *lockedIndices, *lockedIndexCursor;
uint32_t *lockedCappedShadowIndices, *lockedCappedShadowIndexCursor;
int32_t copy_indexcount, copy_vertcount, copy_cappedShadowIndexCount;

void (*drawWorldHook)(int pass);

bool shadersOff() { return detailLevel == 0 || noShaders; }

void resetDrawQueue() {
  drawItemCount = 0;
  indexBase = 0;
  indexCount = 0;
  vertCount = 0;
  cappedShadowIndexCount = 0;
}

// A positive plane distance means outside. A centre 3 units out is rejected with radius 2 but kept
// with radius 4, and a sphere that just touches the plane is kept. Near and far are not tested.
bool sphereInFrustum(const vec3& centre, float radius) {
  for (int i = 0; i < 4; i++)
    if (frustumPlanes[i].normal.dot(centre) - frustumPlanes[i].distance > radius) return false;
  return true;
}

// Compares instead of returning a difference: distances 0.4 apart would become 0 as an int and
// count as equal.
int compareDrawKeys(const DrawKey* a, const DrawKey* b) {
  if (a->distance < b->distance) return -1;
  if (a->distance > b->distance) return 1;
  return 0;
}

static int compareKeysQsort(const void* a, const void* b) {
  return compareDrawKeys((const DrawKey*)a, (const DrawKey*)b);
}

// The margin includes shadowLength, so an object out of sight can still cast a shadow into view:
// with the default 10, a mesh of radius 2 is kept up to 12 units outside a plane. This culling
// also applies when shaders are off.
void queueMesh(pmesh& mesh, const frame* at, float radius, uint8_t flag) {
  vec3 centre = at ? at->position : mesh.renderPoint;
  for (int i = 0; i < 4; i++)
    if ((float)(frustumPlanes[i].normal.dot(centre) - frustumPlanes[i].distance) > radius + shadowLength) return;
  if (shadersOff()) {
    if (at) mesh.worldFrame = *at;
    drawThroughMeshCache(mesh);
    return;
  }
  // Beyond the queue's capacity further meshes are dropped; the nearest-first cut follows.
  if (drawItemCount >= MAX_DRAW_ITEMS) return;
  DrawItem& item = drawItems[drawItemCount];
  item.mesh = &mesh;
  item.material = mesh.material;
  item.blend = flag;
  if (at) {
    item.at = *at;
  } else {
    // An all-zero frame is the marker hasFrame tests for; it makes the writer use the mesh's own
    // saved transform.
    memset(&item.at, 0, sizeof item.at);
  }
  // Distance to the near side of the bounding sphere, not to its centre. It is negative when the
  // eye is inside: radius 5 at 3 units gives -2, which sorts ahead of meshes that are merely
  // close.
  drawKeys[drawItemCount].distance = (float)((double)(centre - storedEye).length() - radius);
  drawKeys[drawItemCount].item = drawItemCount;
  drawItemCount++;
}

static float bandThreshold(int b, int n, int target) {
  if (n == 2 && b == 0) return 50.0f;
  if (target == RT_PREVIEW) return 16000.0f;
  double r = 0.78 * b + 3.0;
  return (float)(r * r);
}

// Each band stores the running totals up to its limit, so a band is a prefix of the sorted items.
// With n = 3, distances 5, 12 and 40 and 24 corners each, the limits 9 and 14.3 give vertex totals
// of 24, 48 and 72. The keys must already be sorted.
int planLightBands(const DrawKey* keys, int count, const DrawItem* items, int n, int target, LightBand* bands) {
  LightBand totals = {0, 0, 0};
  int b = 0;
  int taken = count;
  for (int i = 0; i < count; i++) {
    float d = keys[i].distance;
    // The last band never closes early: it holds every item taken.
    while (b < n - 1 && d > bandThreshold(b, n, target)) {
      bands[b + 1] = totals;
      b++;
    }
    const pmesh& m = *items[keys[i].item].mesh;
    // Stops at the first item that does not fit, even if a smaller one follows, so the taken items
    // remain an unbroken run from the nearest. Because of >=, a slot holds at most 65535 vertices.
    if (totals.vertexTotal + m.cornerCount >= SLOT_VERTICES || totals.indexTotal + m.fanIndexCount >= SLOT_INDICES ||
        totals.cappedShadowIndexTotal + m.renderIndexCount >= SLOT_SHADOW_INDICES) {
      // Over budget: the farther items are left out and every remaining band stops here.
      taken = i;
      break;
    }
    totals.vertexTotal += m.cornerCount;
    totals.indexTotal += m.fanIndexCount;
    totals.cappedShadowIndexTotal += m.renderIndexCount;
  }
  // Closes the bands still open, so bands[n] holds the totals of everything taken; with an empty
  // queue all bands are zero. buildSceneSlot relies on that last entry.
  while (b < n) {
    bands[b + 1] = totals;
    b++;
  }
  return taken;
}

void buildSceneSlot(int target, const frame& view, float focal, float aspect, float nearPlane) {
  PELASSERT(builtSlotCount < SLOT_COUNT, builtSlotCount, SLOT_COUNT);
  sceneslot& s = sceneSlots[builtSlotCount++];
  s.view = view;
  s.target = target;
  s.focal = focal;
  s.aspect = aspect;
  s.nearPlane = nearPlane;
  // The camera must be in place before the world hook runs, because queueMesh culls against
  // frustumPlanes and measures from storedEye.
  setProjection(focal, aspect, nearPlane);
  storeCameraFrame(view);
  applyStoredCamera();

  int n = lightSampleCount;
  // The upper limit protects s.bands, which has room for MAX_LIGHT_SAMPLES + 1 entries; the lower
  // one guarantees a band to hold the totals.
  if (n < 1) n = 1;
  if (n > MAX_LIGHT_SAMPLES) n = MAX_LIGHT_SAMPLES;
  s.sampleCount = n;
  s.groupCount = 0;
  resetDrawQueue();

  if (drawWorldHook) drawWorldHook(0);

  // Only the small keys are moved; each finds its item through its index. qsort promises no order
  // between equal distances.
  qsort(drawKeys, (size_t)drawItemCount, sizeof(DrawKey), compareKeysQsort);
  int count = drawItemCount < MAX_SLOT_ITEMS ? drawItemCount : MAX_SLOT_ITEMS;
  count = planLightBands(drawKeys, count, drawItems, n, target, s.bands);
  s.itemCount = count;
  const LightBand& all = s.bands[n];

  vertCount = all.vertexTotal;
  // Buffers are created at full size on a slot's first use and reused until releaseSceneSlots.
  if (!s.vertexBuffer) {
    s.vertexBuffer = gfx::createVertexBuffer((size_t)SLOT_VERTICES * sizeof(SlotVertex));
    s.indexBuffer = gfx::createIndexBuffer((size_t)SLOT_INDICES * 4, true);
    s.cappedShadowBuffer = gfx::createIndexBuffer((size_t)SLOT_SHADOW_INDICES * 4, true);
  }
  PELASSERT(s.vertexBuffer && s.indexBuffer && s.cappedShadowBuffer, 0, 0);
  // Empty views still lock one element so that every pointer is valid.
  lockedVertices = (SlotVertex*)gfx::lockVertexBuffer(
      s.vertexBuffer, 0, (size_t)(all.vertexTotal > 0 ? all.vertexTotal : 1) * sizeof(SlotVertex), gfx::LOCK_DISCARD);
  lockedIndices = (uint32_t*)gfx::lockIndexBuffer(s.indexBuffer, 0, (size_t)(all.indexTotal > 0 ? all.indexTotal : 1) * 4,
                                                  gfx::LOCK_DISCARD);
  lockedCappedShadowIndices = (uint32_t*)gfx::lockIndexBuffer(
      s.cappedShadowBuffer, 0, (size_t)(all.cappedShadowIndexTotal > 0 ? all.cappedShadowIndexTotal : 1) * 4,
      gfx::LOCK_DISCARD);
  lockedCursor = lockedVertices;
  lockedIndexCursor = lockedIndices;
  lockedCappedShadowIndexCursor = lockedCappedShadowIndices;
  // The predictions are saved before the counters restart at zero; the writing below must arrive
  // at exactly these numbers.
  copy_indexcount = all.indexTotal;
  copy_vertcount = all.vertexTotal;
  copy_cappedShadowIndexCount = all.cappedShadowIndexTotal;
  indexBase = 0;
  indexCount = 0;
  vertCount = 0;
  cappedShadowIndexCount = 0;

  // Items must be written in sorted order, as the band totals are prefixes of these buffers. Any
  // other order would put the wrong meshes in a band.
  for (int i = 0; i < count; i++) appendSlotMesh(drawItems[drawKeys[i].item], &s);
  vertCount = (int32_t)(lockedCursor - lockedVertices);

  int32_t temp = (int32_t)(lockedIndexCursor - lockedIndices);
  // indexBase advances by cornerCount and the cursor by the corners found in the face list, so
  // this catches a mesh where the two disagree.
  PELASSERT(indexBase == lockedCursor - lockedVertices, indexBase, lockedCursor - lockedVertices);
  PELASSERT(indexCount == copy_indexcount, indexCount, copy_indexcount);
  PELASSERT(vertCount == copy_vertcount, vertCount, copy_vertcount);
  PELASSERT(cappedShadowIndexCount == copy_cappedShadowIndexCount, cappedShadowIndexCount, copy_cappedShadowIndexCount);
  PELASSERT(temp == indexCount, temp, indexCount);
  PELASSERT(lockedCappedShadowIndexCursor - lockedCappedShadowIndices == cappedShadowIndexCount,
            lockedCappedShadowIndexCursor - lockedCappedShadowIndices, cappedShadowIndexCount);
  PELASSERT(lockedCursor - lockedVertices == vertCount, lockedCursor - lockedVertices, vertCount);

  gfx::unlockVertexBuffer(s.vertexBuffer);
  gfx::unlockIndexBuffer(s.indexBuffer);
  gfx::unlockIndexBuffer(s.cappedShadowBuffer);
}

// Clearing the pointers lets the next build create new buffers and makes a second call harmless.
void releaseSceneSlots() {
  for (sceneslot& s : sceneSlots) {
    if (s.vertexBuffer) gfx::releaseVertexBuffer(s.vertexBuffer);
    if (s.indexBuffer) gfx::releaseIndexBuffer(s.indexBuffer);
    if (s.cappedShadowBuffer) gfx::releaseIndexBuffer(s.cappedShadowBuffer);
    s.vertexBuffer = nullptr;
    s.indexBuffer = nullptr;
    s.cappedShadowBuffer = nullptr;
  }
  builtSlotCount = 0;
}

// ---- vertex generation ----

namespace {

bool hasFrame(const frame& f) { return f.rotation.m[0] != 0.0f || f.rotation.m[1] != 0.0f || f.rotation.m[2] != 0.0f; }

// Divides each row by its squared length, so (2,0,0) becomes (0.5,0,0). For axes at right angles
// this is the inverse transpose, which keeps normals perpendicular to unevenly scaled surfaces. A
// zero row is left as it is, avoiding a division by zero.
mat3 reciprocalAxes(const mat3& r) {
  mat3 out;
  for (int k = 0; k < 3; k++) {
    vec3 row = r.row(k);
    double l2 = row.lengthSq();
    out.setRow(k, l2 > 0 ? row * (float)(1.0 / l2) : row);
  }
  return out;
}

mat3 normalMatrixOf(const pmesh& m, const mat3& rotation) {
  mat3 nm = reciprocalAxes(rotation);
  // Removes the scale once for the whole mesh, judged by the first row. Under uniform scale unit
  // normals then stay unit length, so the mode 2 branch of appendSlotMesh does not normalise per
  // face.
  if (m.mappingMode == 2) {
    float l = nm.row(0).length();
    if (l > 0) nm = nm.scaled((float)(1.0 / l));
  }
  return nm;
}

const TextureInfo& tableRow(int32_t material) {
  // Rows past the table (never in a checked level) read the first row's sizes.
  return textureTable[material >= 0 && material < TEXTURE_COUNT ? material : 0];
}

// Box projection axes of a face: U along N x perpendicular(N), V = N x U, scaled.
void boxAxes(const pmesh& m, const vec3& n, const TextureInfo& row, vec3* u, vec3* v) {
  // The cross product lies in the face's plane, and the second one gives the other in-plane
  // direction, so the texture is laid flat on the face.
  vec3 a = n.cross(n.perpendicular()).normalized();
  vec3 b = n.cross(a);
  *u = a * (float)((double)m.texScale.x * row.sizeU);
  *v = b * (float)((double)m.texScale.y * row.sizeV);
}

// Groups, shadow indices and fan indices of one written item.
void appendTail(const DrawItem& item, const pmesh& m, sceneslot* slot) {
  PELASSERT(item.material < 1000, item.material, 1000);
  if (slot) {
    // Texture 12 with blending gives 0x800C. The assertion above keeps large indices from reaching
    // the blend bit.
    uint32_t word = (uint32_t)item.material | (item.blend ? GROUP_BLENDED : 0);
    // Only the previous group can be extended, since a group is one contiguous index range.
    // Textures A, A, B, A therefore give three groups, and the near-to-far order survives.
    if (slot->groupCount > 0 && slot->groups[slot->groupCount - 1].texture == word) {
      slot->groups[slot->groupCount - 1].indexCount += m.fanIndexCount;
    } else if (slot->groupCount < MAX_DRAW_GROUPS) {
      // indexCount is still the start of this item here, so the group must be recorded before the
      // count advances. An item opens at most one group, so the 2000 items of a slot cannot fill
      // the table.
      slot->groups[slot->groupCount++] = {word, indexCount, m.fanIndexCount};
    }
    indexCount += m.fanIndexCount;
    // Shadow indices count from the mesh's first corner: index 3 in a mesh that starts at vertex
    // 100 becomes 103. The uint16_t cast prevents sign extension.
    for (int r = 0; r < m.renderIndexCount; r++)
      *lockedCappedShadowIndexCursor++ = (uint32_t)(indexBase + (uint16_t)m.renderIndices[r]);
    cappedShadowIndexCount += m.renderIndexCount;
  } else {
    indexCount += m.fanIndexCount;
  }
  int32_t base = indexBase;
  const int length = m.faces.size();
  for (int at = 0; at < length;) {
    // A face is stored as a corner count, whose sign is ignored here, followed by that many vertex
    // indices.
    int n = std::abs(m.faces[at]);
    // Splits the face into a fan: a quad starting at vertex 100 gives 100, 101, 102 and 100, 102,
    // 103. Faces with fewer than three corners add no triangles.
    for (int k = 2; k < n; k++) {
      *lockedIndexCursor++ = (uint32_t)base;
      *lockedIndexCursor++ = (uint32_t)(base + k - 1);
      *lockedIndexCursor++ = (uint32_t)(base + k);
    }
    base += n;
    at += n + 1;
  }
  // Advanced last, because both index loops above need this mesh's starting vertex.
  indexBase += m.cornerCount;
}

}  // namespace

void appendSlotMesh(const DrawItem& item, sceneslot* slot) {
  pmesh& m = *item.mesh;
  // The queued frame is written into the mesh just before use. A template queued several times
  // shares one pmesh, so each item must bring its own placement.
  if (hasFrame(item.at)) {
    m.renderPoint = item.at.transform(m.localCentre);
    m.prevWorldFrame = item.at;
  }
  const frame& f = m.prevWorldFrame;
  mat3 nm = m.mappingMode != 0 ? normalMatrixOf(m, f.rotation) : mat3();
  const TextureInfo& row = tableRow(item.material);
  const int length = m.faces.size();
  int face = 0;
  // at steps through the packed face list while face counts the faces, so planes must be in the
  // same order as the list.
  for (int at = 0; at < length; face++) {
    int n = std::abs(m.faces[at]);
    const vec3 N = m.planes[face].normal;
    vec3 U, V, normal;
    if (m.mappingMode == 0) {
      boxAxes(m, N, row, &U, &V);
      normal = f.rotation.apply(N);
    } else if (m.mappingMode == 1) {
      normal = nm.apply(N).normalized();
    } else {
      normal = nm.apply(N);
    }
    for (int k = 0; k < n; k++) {
      const vec3& p = m.verts[m.faces[at + 1 + k]];
      SlotVertex& out = *lockedCursor++;
      if (m.mappingMode == 0) {
        vec3 q = p - m.texOrigin;
        // A corner at texOrigin lands on the middle of the texture, (0.5, 0.5).
        out.u = (float)(q.dot(U) + 0.5);
        out.v = (float)(q.dot(V) + 0.5);
      } else if (m.mappingMode == 1) {
        out.u = (float)(0.5 * p.y + 0.5);
        out.v = (float)(0.5 * p.z + 0.5);
      } else {
        // 0.15915494 is 1 / (2 pi), so a full turn around y spans 0 to 1: x = 1, z = 0 gives 0.75.
        // Height 1 maps to v = 0 and height -1 to v = 1.
        out.u = (float)(std::atan2((double)p.x, (double)p.z) * 0.15915494 + 0.5);
        out.v = (float)(0.5 - 0.5 * p.y);
      }
      vec3 w = f.transform(p);
      out.x = w.x;
      out.y = w.y;
      out.z = w.z;
      out.nx = normal.x;
      out.ny = normal.y;
      out.nz = normal.z;
    }
    at += n + 1;
  }
  appendTail(item, m, slot);
}

void appendWorldMesh(const DrawItem& item, sceneslot* slot) {
  pmesh& m = *item.mesh;
  if (hasFrame(item.at)) m.setTransform(item.at);
  // Without world planes nothing is written and the cursors and counters stay put, so they remain
  // in step.
  if (m.wplanes.size() == 0) return;
  const TextureInfo& row = tableRow(item.material);
  const int length = m.faces.size();
  int face = 0;
  for (int at = 0; at < length; face++) {
    int n = std::abs(m.faces[at]);
    vec3 U, V;
    // Texture axes come from the local plane and are applied to local corners, so the texture
    // stays fixed to the body as it moves.
    if (m.mappingMode == 0) boxAxes(m, m.planes[face].normal, row, &U, &V);
    const vec3 normal = m.wplanes[face].normal;
    for (int k = 0; k < n; k++) {
      int16_t vi = m.faces[at + 1 + k];
      const vec3& p = m.verts[vi];
      const vec3& w = m.wverts[vi];
      SlotVertex& out = *lockedCursor++;
      if (m.mappingMode == 0) {
        vec3 q = p - m.texOrigin;
        out.u = (float)(q.dot(U) + 0.5);
        out.v = (float)(q.dot(V) + 0.5);
      } else if (m.mappingMode == 1) {
        vec3 q = w - m.worldCentre;
        // Dot products from -1 to 1 give -1 to 0, one whole repeat below the 0 to 1 range in
        // appendSlotMesh; with wrapped addressing both pick the same texels.
        out.u = (float)(q.dot(m.normalRow1) * 0.5 - 0.5);
        out.v = (float)(q.dot(m.normalRow2) * 0.5 - 0.5);
      } else {
        out.u = (float)(std::atan2((double)p.x, (double)p.z) * 0.15915494 + 0.5);
        out.v = (float)(0.5 - 0.5 * p.y);
      }
      out.x = w.x;
      out.y = w.y;
      out.z = w.z;
      out.nx = normal.x;
      out.ny = normal.y;
      out.nz = normal.z;
    }
    at += n + 1;
  }
  appendTail(item, m, slot);
}

// ---- sinks ----

static void drawWheelShapeMesh(const WheelShape& shape, const frame& at, bool debug, uint32_t argb) {
  if (debug) {
    debugEllipsoid(at.rotation.row(0), at.rotation.row(1), at.rotation.row(2), at.position, argb);
    return;
  }
  pmesh& sphere = sphereTemplates[WHEEL_SPHERE_LEVEL];
  // The sphere template is shared by all wheels drawn here. Its material must be set before
  // queueMesh, which copies it into the item, because the next wheel may overwrite it.
  sphere.material = shape.material;
  queueMesh(sphere, &at, shape.radius, 0);
}

// Geometry and physics draw through these function pointers, so neither has to call the renderer
// directly.
void installRenderSinks() {
  meshdrawsink sink;
  sink.queueMesh = queueMesh;
  sink.debugLine = debugLine;
  sink.debugTriangle = debugTriangle;
  sink.debugAxes = debugAxes;
  setMeshDrawSink(sink);
  physicsHost.drawWheelShape = drawWheelShapeMesh;
}
