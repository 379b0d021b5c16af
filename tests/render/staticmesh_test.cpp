// The static-mesh cache of the fixed-function frame: shared entries, release and re-creation,
// the tree's order, and placement (scaling included) through the view transform.
#include <gtest/gtest.h>

#include "framefixture.h"
#include "render/staticmesh.h"

namespace {

using namespace framefixture;

// Two boxes of equal size at different places give the same vertex checksum, so the first frame
// adds one cache entry for both. The test then frees the buffers and draws again, which must fill
// that same entry instead of adding another.
TEST_F(FrameTest, IdenticalShapesShareOneEntryAndAreMadeAgainAfterRelease) {
  REQUIRE_GL_CONTEXT();
  startDevice(0);
  fixtureUiMode = 1;
  addBox(*mainScene, vec3(1.5f, 0, 6), vec3(0.5f, 0.5f, 0.5f), RED);
  addBox(*mainScene, vec3(-1.5f, 0, 6), vec3(0.5f, 0.5f, 0.5f), RED);
  placeScene();
  publish(lookAt(vec3(0, 0, 0), vec3(0, 0, 1)));
  int before = cachedMeshCount();
  renderFrame(false);
  ASSERT_EQ(cachedMeshCount(), before + 1);
  int32_t key = (int32_t)mainScene->object(0).parts[0].vertexChecksum();
  const MeshCacheEntry* e = findCachedMesh(key);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->vertexBuffer, nullptr);
  EXPECT_EQ(e->vertexCount, mainScene->object(0).parts[0].cornerCount);
  EXPECT_EQ(e->indexCount, mainScene->object(0).parts[0].fanIndexCount);

  // The release drops the two buffers but keeps the entry in the tree, so the pointer e stays good
  // across it and the count does not fall.
  releaseCachedMeshes();
  EXPECT_EQ(e->vertexBuffer, nullptr);
  EXPECT_EQ(e->indexBuffer, nullptr);
  EXPECT_EQ(cachedMeshCount(), before + 1);
  renderFrame(false);
  EXPECT_NE(e->vertexBuffer, nullptr);
  // One shared entry has to appear at both places, so both mirrored positions are sampled.
  EXPECT_TRUE(reddish(backPixel(0.329f, 0)));
  EXPECT_TRUE(reddish(backPixel(-0.329f, 0)));
}

TEST_F(FrameTest, ManyShapesKeepTheTreeOrderedAndBalanced) {
  REQUIRE_GL_CONTEXT();
  startDevice(0);
  fixtureUiMode = 1;
  // The first size component grows from 0.1 to 0.1 + 0.003 * 69 = 0.307, so no two shapes match.
  // The boxes stand in ten columns and seven rows.
  for (int i = 0; i < 70; i++) addBox(*mainScene, vec3((float)(i % 10) - 5, (float)(i / 10) - 3, 12), vec3(0.1f + 0.003f * i, 0.2f, 0.2f), RED);
  placeScene();
  publish(lookAt(vec3(0, 0, 0), vec3(0, 0, 1)));
  renderFrame(false);
  EXPECT_EQ(cachedMeshCount(), 70);
  EXPECT_TRUE(meshCacheValid());
}

pmesh* unitBox;
float boxScale = 1.0f;
// The scale sits in the rotation matrix, and the radius passed along grows by the same factor. The
// vertices are untouched, so 1.0 and 2.0 share one checksum and one entry.
void drawScaledBox(int pass) {
  (void)pass;
  frame at;
  at.setIdentity();
  at.rotation = mat3(vec3(boxScale, 0, 0), vec3(0, boxScale, 0), vec3(0, 0, boxScale));
  at.position = vec3(0, 0, 6);
  unitBox->material = RED;
  queueMesh(*unitBox, &at, unitBox->radius * boxScale, 0);
}

TEST_F(FrameTest, ScaledFramesDrawTheCachedShapeScaled) {
  REQUIRE_GL_CONTEXT();
  startDevice(0);
  fixtureUiMode = 1;
  pmesh box;
  frame identity;
  identity.setIdentity();
  box.makeBox(0.5f, 0.5f, 0.5f, identity);
  box.finalize();
  unitBox = &box;
  drawWorldHook = drawScaledBox;
  publish(lookAt(vec3(0, 0, 0), vec3(0, 0, 1)));
  boxScale = 1.0f;
  renderFrame(false);
  EXPECT_TRUE(reddish(backPixel(0.05f, 0)));
  EXPECT_TRUE(bluish(backPixel(0.2f, 0)));
  boxScale = 2.0f;
  renderFrame(false);
  EXPECT_TRUE(reddish(backPixel(0.2f, 0))) << std::hex << backPixel(0.2f, 0);
  EXPECT_TRUE(bluish(backPixel(0.4f, 0)));
  EXPECT_EQ(cachedMeshCount(), 1) << "one shape, one entry";
}

}  // namespace
