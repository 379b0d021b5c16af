// The draw queue without a device: culling margin, queue capacity, light bands and budget,
// vertex generation with texture mapping, groups and shadow indices, the light directions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/pmesh.h"
#include "render/device.h"
#include "render/mirrors.h"
#include "render/sceneslots.h"
#include "render/textures.h"
#include "render/view.h"

namespace {

pmesh unitBox() {
  pmesh m;
  frame at;
  at.setIdentity();
  m.makeBox(0.5f, 0.5f, 0.5f, at);
  m.finalize();
  return m;
}

// Every side plane is x = 0 facing +x, so a centre's distance outside is its x.
void planesAtXZero() {
  for (int i = 0; i < 4; i++) frustumPlanes[i] = {vec3(1, 0, 0), 0.0f};
  storedEye = vec3(0, 0, 0);
  detailLevel = 3;
  noShaders = false;
  // This is the extra margin for culling: a mesh of radius 1 stays queued up to 11 units outside a
  // plane.
  shadowLength = 10.0f;
  resetDrawQueue();
}

TEST(DrawQueue, CullsOnlyBeyondRadiusPlusShadowLengthAndStopsAtCapacity) {
  planesAtXZero();
  pmesh m = unitBox();
  frame at;
  at.setIdentity();
  at.position = vec3(11.0f, 0, 0);
  queueMesh(m, &at, 1.0f, 0);
  EXPECT_EQ(drawItemCount, 1) << "exactly radius + 10 outside is still queued";
  at.position = vec3(11.01f, 0, 0);
  queueMesh(m, &at, 1.0f, 0);
  EXPECT_EQ(drawItemCount, 1);
  // Without a frame the saved render point is the centre.
  m.renderPoint = vec3(-3, 4, 0);
  m.material = 7;
  queueMesh(m, nullptr, 1.0f, 1);
  ASSERT_EQ(drawItemCount, 2);
  EXPECT_FLOAT_EQ(drawKeys[1].distance, 4.0f);  // |centre - eye| - radius
  EXPECT_EQ(drawItems[1].material, 7);
  EXPECT_EQ(drawItems[1].blend, 1);
  // An identity rotation would have 1 here. The zero shows that a null frame is stored as an
  // all-zero one, which stands for the mesh's own transform.
  EXPECT_EQ(drawItems[1].at.rotation.m[0], 0.0f);
  // Offers more items than fit; the surplus calls must leave the count at the limit.
  for (int i = 0; i < MAX_DRAW_ITEMS + 100; i++) queueMesh(m, nullptr, 1.0f, 0);
  EXPECT_EQ(drawItemCount, MAX_DRAW_ITEMS);
}

// Bands are cumulative: each holds all items from the nearest one out to its own end, so the
// counts never fall from one band to the next and the last holds every item taken.
struct BandCase {
  const char* name;
  int n, target;
  std::vector<float> distances;
  std::vector<int> itemsPerBand;  // bands 1..n
};

// In the first case the counts agree with ends at t(0) = 9 and t(1) = 14.3. Distances 1 and 5 fall
// in band 1, 10 joins in band 2, and the last band takes all five. A band that ends before the
// nearest item stays at zero, as the final case shows.
TEST(DrawQueue, LightBandsFollowTheThresholds) {
  pmesh m = unitBox();
  const BandCase cases[] = {
      {"t(b) = (0.78 b + 3)^2", 3, -1, {1, 5, 10, 20, 100}, {2, 3, 5}},
      {"a single band holds everything", 1, -1, {1, 5, 10, 20, 100}, {5}},
      {"two samples end band 1 at 50", 2, -1, {1, 5, 10, 49, 51}, {4, 5}},
      {"previews: 16000 for every band", 3, RT_PREVIEW, {1, 100, 15999, 20000}, {3, 3, 4}},
      {"previews with two samples: 50", 2, RT_PREVIEW, {1, 40, 60}, {2, 3}},
      {"the last band never closes early", 3, -1, {20, 30, 1e6f}, {0, 0, 3}},
  };
  for (const BandCase& c : cases) {
    int count = (int)c.distances.size();
    std::vector<DrawItem> items(count);
    std::vector<DrawKey> keys(count);
    for (int i = 0; i < count; i++) {
      // A key is a distance and an index into items. The distances are listed in rising order,
      // nearest first.
      items[i].mesh = &m;
      keys[i] = {c.distances[i], i};
    }
    // Bands are numbered from 1, so the array needs at least n + 1 entries.
    LightBand bands[8];
    int taken = planLightBands(keys.data(), count, items.data(), c.n, c.target, bands);
    EXPECT_EQ(taken, count) << c.name;
    for (int b = 1; b <= c.n; b++) {
      int k = c.itemsPerBand[b - 1];
      EXPECT_EQ(bands[b].vertexTotal, k * m.cornerCount) << c.name << " band " << b;
      EXPECT_EQ(bands[b].indexTotal, k * m.fanIndexCount) << c.name << " band " << b;
      EXPECT_EQ(bands[b].cappedShadowIndexTotal, k * m.renderIndexCount) << c.name << " band " << b;
    }
  }
}

TEST(DrawQueue, BudgetOverflowDropsTheFartherItemsFromEveryBand) {
  pmesh big, small = unitBox();
  // The planner needs only the counts, so they are set by hand and the mesh has no geometry.
  big.cornerCount = 40000;
  big.fanIndexCount = 100;
  big.renderIndexCount = 100;
  DrawItem items[3] = {{&small, 0, 0, {}}, {&big, 0, 0, {}}, {&big, 0, 0, {}}};
  DrawKey keys[3] = {{1, 0}, {2, 1}, {100, 2}};
  LightBand bands[4];
  // The box and one big mesh fit the vertex budget, but the second one would bring it above 80000.
  // The result is the number of items kept, and the farthest goes first because items are taken in
  // order of distance.
  EXPECT_EQ(planLightBands(keys, 3, items, 3, -1, bands), 2);
  for (int b = 2; b <= 3; b++) EXPECT_EQ(bands[b].vertexTotal, small.cornerCount + 40000) << b;
  // Index limits count too.
  big.cornerCount = 10;
  // Now the vertices are few and the indices decide: one mesh of 60000 fits, two do not.
  big.fanIndexCount = 60000;
  EXPECT_EQ(planLightBands(keys, 3, items, 3, -1, bands), 2);
  EXPECT_EQ(bands[3].indexTotal, small.fanIndexCount + 60000);
}

// An item drawn at its mesh's own saved transform: the frame is all zero.
DrawItem ownItem(pmesh* m, int material, uint8_t blend) {
  DrawItem item;
  // Clearing the whole item is what makes the frame all zero, so callers that want a placed mesh
  // set the frame afterwards.
  memset(&item, 0, sizeof item);
  item.mesh = m;
  item.material = material;
  item.blend = blend;
  return item;
}

// Points the global write cursors at ordinary vectors, so appendSlotMesh can run without a locked
// device buffer. Each start pointer and its cursor begin equal, and their distance is the number
// of entries written. The object must live as long as meshes are appended.
struct Written {
  std::vector<SlotVertex> vertices = std::vector<SlotVertex>(4096);
  std::vector<uint32_t> indices = std::vector<uint32_t>(8192);
  std::vector<uint32_t> shadow = std::vector<uint32_t>(16384);
  Written() {
    lockedVertices = lockedCursor = vertices.data();
    lockedIndices = lockedIndexCursor = indices.data();
    lockedCappedShadowIndices = lockedCappedShadowIndexCursor = shadow.data();
    indexBase = indexCount = vertCount = cappedShadowIndexCount = 0;
  }
};

TEST(SlotMesh, BoxProjectionFlatNormalsAndWorldPositions) {
  // With texture sizes of 1, one unit of length on a face is one unit of U or V.
  for (int i = 0; i < TEXTURE_COUNT; i++) textureTable[i].sizeU = textureTable[i].sizeV = 1.0f;
  pmesh m = unitBox();
  m.texOrigin = vec3(0.5f, 0.5f, 0.5f);  // a corner of the box
  m.texScale = vec3(1, 1, 1);
  frame at;
  at.setIdentity();
  // A turned and shifted frame is used because an identity one would hide a missing transform.
  at.rotation.rotateY(0.7);
  at.position = vec3(3, 1, -2);
  m.prevWorldFrame = at;
  Written w;
  sceneslot* slot = new sceneslot();
  DrawItem item = ownItem(&m, 4, 0);
  appendSlotMesh(item, slot);
  ASSERT_EQ(lockedCursor - lockedVertices, m.cornerCount);
  int corner = 0, atOrigin = 0;
  // The face list is flat: a corner count followed by that many vertex indices. A box face takes 5
  // entries, so the second face starts at offset 5; f counts faces while off walks the entries.
  for (int f = 0, off = 0; off < m.faces.size(); f++) {
    int n = m.faces[off];
    // All corners of a face share its plane normal, so vertices cannot be shared between faces and
    // the 8 points of the box become 24 corners.
    vec3 normal = at.rotation.apply(m.planes[f].normal);
    for (int k = 0; k < n; k++, corner++) {
      const SlotVertex& v = w.vertices[corner];
      const vec3 p = m.verts[m.faces[off + 1 + k]];
      vec3 world = at.transform(p);
      EXPECT_NEAR(v.x, world.x, 1e-5);
      EXPECT_NEAR(v.z, world.z, 1e-5);
      EXPECT_NEAR(v.nx, normal.x, 1e-5);
      EXPECT_NEAR(v.ny, normal.y, 1e-5);
      EXPECT_NEAR(v.nz, normal.z, 1e-5);
      if (p == m.texOrigin) {
        // The faces through the origin map it to the middle of the texture.
        EXPECT_NEAR(v.u, 0.5f, 1e-6);
        EXPECT_NEAR(v.v, 0.5f, 1e-6);
        atOrigin++;
      }
      // U and V are unit axes of the face's plane (sizes 1 here): the distance from the
      // middle of the texture is the in-plane distance from the origin.
      vec3 q = p - m.texOrigin;
      double along = q.dot(m.planes[f].normal);
      // Pythagoras: the squared distance within the plane is the whole squared distance less the
      // part along the normal. For q = (-1, -1, 0) on a face with normal z this is 2 - 0 = 2.
      double inPlane = q.lengthSq() - along * along;
      double du = v.u - 0.5, dv = v.v - 0.5;
      EXPECT_NEAR(du * du + dv * dv, inPlane, 1e-5);
    }
    off += n + 1;
  }
  // Three faces meet at a corner of a box, so the check at the origin must have run three times.
  EXPECT_EQ(atOrigin, 3);
  // Fans of each face over its own corners; shadow indices are the mesh's, offset by its base.
  ASSERT_EQ(lockedIndexCursor - lockedIndices, m.fanIndexCount);
  EXPECT_EQ(w.indices[0], 0u);
  EXPECT_EQ(w.indices[1], 1u);
  EXPECT_EQ(w.indices[2], 2u);
  // A face of four corners makes two triangles, so its fan fills indices 0 to 5.
  EXPECT_EQ(w.indices[6], 4u);  // second face starts after the first's four corners
  ASSERT_EQ(cappedShadowIndexCount, m.renderIndexCount);
  // The same mesh again: its shadow indices must now start 24 vertices further on.
  appendSlotMesh(item, slot);
  for (int r = 0; r < m.renderIndexCount; r++)
    ASSERT_EQ(w.shadow[m.renderIndexCount + r], (uint32_t)(m.cornerCount + (uint16_t)m.renderIndices[r]));
  EXPECT_EQ(indexBase, 2 * m.cornerCount);
  delete slot;
}

TEST(SlotMesh, GroupsJoinRunsOfOneMaterialAndBlendFlag) {
  pmesh m = unitBox();
  m.prevWorldFrame.setIdentity();
  Written w;
  sceneslot* slot = new sceneslot();
  slot->groupCount = 0;
  const struct {
    int material;
    uint8_t blend;
  } items[] = {{4, 0}, {4, 0}, {4, 1}, {4, 0}, {9, 0}};
  for (auto it : items) appendSlotMesh(ownItem(&m, it.material, it.blend), slot);
  ASSERT_EQ(slot->groupCount, 4);
  // The blend flag is a bit in the same word as the material, so a change of either starts a new
  // group. The fourth item has material 4 again but does not join the first group, because only
  // neighbours are merged.
  const uint32_t words[] = {4, 4 | GROUP_BLENDED, 4, 9};
  const int counts[] = {2, 1, 1, 1};
  int first = 0;
  for (int g = 0; g < 4; g++) {
    EXPECT_EQ(slot->groups[g].texture, words[g]) << g;
    EXPECT_EQ(slot->groups[g].firstIndex, first) << g;
    EXPECT_EQ(slot->groups[g].indexCount, counts[g] * m.fanIndexCount) << g;
    // Groups follow each other without gaps. With 36 indices per box they start at 0, 72, 108 and
    // 144.
    first += slot->groups[g].indexCount;
  }
  delete slot;
}

TEST(SlotMesh, TemplatesArePlacedPerItemAndSphereNormalsStayUnit) {
  pmesh sphere;
  sphere.makeSphere(2);
  sphere.finalize();
  ASSERT_EQ(sphere.mappingMode, 1);
  frame at;
  at.setIdentity();
  // Unequal scaling would also stretch the normals if they were merely multiplied by this matrix,
  // so the unit length checked below is not a given.
  at.rotation = mat3(vec3(2, 0, 0), vec3(0, 0.5f, 0), vec3(0, 0, 1));  // an ellipsoid
  at.position = vec3(0, 5, 0);
  Written w;
  DrawItem placed = ownItem(&sphere, 2, 0);
  placed.at = at;
  appendSlotMesh(placed, nullptr);
  // A non-zero frame is stored in the mesh and also moves its render point, which later culling
  // without a frame relies on.
  EXPECT_TRUE(sphere.prevWorldFrame == at);
  EXPECT_FLOAT_EQ(sphere.renderPoint.y, at.transform(sphere.localCentre).y);
  for (int i = 0; i < sphere.cornerCount; i++) {
    const SlotVertex& v = w.vertices[i];
    EXPECT_NEAR(v.nx * v.nx + v.ny * v.ny + v.nz * v.nz, 1.0, 1e-4);
    EXPECT_GE(v.u, 0.0f);
    EXPECT_LE(v.u, 1.0f);
  }
  // Without shaders nothing but vertices and fan indices is written.
  EXPECT_EQ(cappedShadowIndexCount, 0);
  EXPECT_EQ(lockedIndexCursor - lockedIndices, sphere.fanIndexCount);
}

TEST(RenderTables, LightDirectionsPointDownAndKeepTheirRandomEntries) {
  lightSampleCount = 10;
  initRenderTables();
  vec3 fixed0 = vec3(0.2f, -1, 0.2f).normalized(), fixed8 = vec3(0.4f, -0.5f, 0.3f).normalized();
  EXPECT_TRUE(lightDirections[0] == fixed0);
  // The second fixed direction sits at index lightSampleCount - 2: 8 for 10 samples and 30 for 32.
  EXPECT_TRUE(lightDirections[8] == fixed8);
  for (int i = 0; i < LIGHT_DIRECTION_COUNT; i++) {
    EXPECT_LE(lightDirections[i].y, 0.0f) << i;
    EXPECT_NEAR(lightDirections[i].length(), 1.0f, 1e-5) << i;
  }
  vec3 entry9 = lightDirections[9];
  // The fixed entry follows the sample count of the moment; the random ones stay.
  lightSampleCount = 32;
  initRenderTables();
  EXPECT_FALSE(lightDirections[8] == fixed8);
  EXPECT_TRUE(lightDirections[30] == fixed8);
  EXPECT_TRUE(lightDirections[9] == entry9);
  for (int k = 1; k < SPHERE_TEMPLATE_COUNT; k++)
    EXPECT_GT(sphereTemplates[k].cornerCount, sphereTemplates[k - 1].cornerCount);
  // The radius reaches from the centre to a corner of a box with half sizes 0.19, 0.2 and 0.02,
  // about 0.277.
  EXPECT_NEAR(mirrorPanelMesh.radius, std::sqrt(0.19 * 0.19 + 0.2 * 0.2 + 0.02 * 0.02), 1e-3);
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(mirrorPanelMesh.verts[i].z, 0.02f);
}

}  // namespace
