// The OBJ export read back: every face names vertices and texture coordinates that exist, the
// numbering runs on across meshes and objects, removed slots leave gaps in the names, z is
// mirrored, and each group names its material.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gameplay/sceneexport.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "physics/scene.h"
#include "render/textures.h"

namespace {

struct objfile {
  std::vector<vec3> v;
  int vt = 0;
  std::vector<std::string> vtLines;
  std::vector<std::string> groups, materials;
  std::vector<std::vector<std::pair<int, int>>> faces;
  bool bad = false;
};

objfile readObj(const std::string& path) {
  objfile f;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key == "v") {
      vec3 p;
      s >> p.x >> p.y >> p.z;
      f.v.push_back(p);
    } else if (key == "vt") {
      f.vt++;
      f.vtLines.push_back(line);
    } else if (key == "g") {
      std::string g;
      s >> g;
      f.groups.push_back(g);
    } else if (key == "usemtl") {
      std::string m;
      s >> m;
      f.materials.push_back(m);
    } else if (key == "f") {
      std::vector<std::pair<int, int>> face;
      std::string corner;
      while (s >> corner) {
        int a, b;
        if (sscanf(corner.c_str(), "%d/%d", &a, &b) != 2) f.bad = true;
        face.push_back({a, b});
      }
      f.faces.push_back(face);
    }
  }
  return f;
}

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/hb-export-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { EXPECT_EQ(system(("rm -rf '" + path + "'").c_str()), 0); }
};

void expectWellFormed(const objfile& f) {
  EXPECT_FALSE(f.bad);
  ASSERT_FALSE(f.faces.empty());
  int lastT = 0;
  for (const auto& face : f.faces) {
    EXPECT_GE(face.size(), 3u);
    for (auto [v, t] : face) {
      ASSERT_GE(v, 1);
      ASSERT_LE(v, (int)f.v.size());
      ASSERT_GE(t, 1);
      ASSERT_LE(t, f.vt);
      // Texture coordinates are used once each, in order.
      EXPECT_EQ(t, lastT + 1);
      lastT = t;
    }
  }
  EXPECT_EQ(lastT, f.vt);
}

TEST(SceneExport, SampleLevelReadsBackWithEveryIndexInRange) {
  installLevelEditHooks();
  std::string path = std::string(HB_SOURCE_DIR) + "/levels/road.trk";
  ASSERT_TRUE(loadLevelFile(path.c_str()));
  ASSERT_TRUE(serializeLevel());
  loadLevelOps(levelOps, 0);
  TempDir dir;
  std::string obj = dir.path + "/s.obj", mtl = dir.path + "/s.mtl";
  ASSERT_TRUE(exportSceneObjTo(*mainScene, obj.c_str(), mtl.c_str(), "s.mtl"));
  objfile f = readObj(obj);
  expectWellFormed(f);
  int alive = 0;
  for (int i = 0; i < mainScene->objectCount(); i++)
    alive += mainScene->objs[i].isAlive() && mainScene->objs[i].triggerBlock == 0;
  EXPECT_EQ((int)f.groups.size(), alive);
  EXPECT_EQ(f.materials.size(), f.groups.size());
  std::ifstream m(mtl);
  std::string all((std::istreambuf_iterator<char>(m)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("newmtl tex0\nKd 1.0 1.0 1.0\nKa 0.5 0.5 0.5\nmap_Kd "), std::string::npos);
  EXPECT_NE(all.find("newmtl tex29\n"), std::string::npos);
}

TEST(SceneExport, PartsThenShapesAndGapsForRemovedSlots) {
  delete mainScene;
  mainScene = new Scene;
  Scene& s = *mainScene;
  frame at;
  at.setIdentity();
  // Slot 0: one box; slot 1: removed; slot 2: two boxes and a wheel shape.
  for (int i = 0; i < 3; i++) {
    SceneObject* o = s.addObject();
    pmesh& a = o->parts.push_back();
    a.makeBox(0.5f, 0.5f, 0.5f, at);
    a.material = 13;
    a.finalize();
    if (i == 2) {
      frame off = at;
      off.position = vec3(0, 2, 0);
      pmesh& b = o->parts.push_back();
      b.makeBox(0.25f, 0.25f, 0.25f, off);
      b.finalize();
      WheelShape& w = o->wheelShapes.push_back();
      w.local.setIdentity();
      w.local.position = vec3(0, -2, 0);
      w.material = 2;
    }
    o->frame.position = vec3(0, 0, 3.0f * i + 1);
    o->finalize(nullptr, false, true);
    o->updateTransforms();
  }
  s.objs[1].remove();
  TempDir dir;
  std::string obj = dir.path + "/s.obj", mtl = dir.path + "/s.mtl";
  ASSERT_TRUE(exportSceneObjTo(s, obj.c_str(), mtl.c_str(), "s.mtl"));
  objfile f = readObj(obj);
  expectWellFormed(f);
  EXPECT_EQ(f.groups, (std::vector<std::string>{"b0000", "b0002"}));
  // The first wheel shape's material wins over the parts'.
  std::vector<std::string> materials = {"tex13", "tex2"};
  EXPECT_EQ(f.materials, materials);
  pmesh sphere;
  sphere.makeSphere(4);
  int box = 8;
  ASSERT_EQ((int)f.v.size(), box + box + box + sphere.verts.size());
  // z mirrored: object 0's box lies around z = -1 in the file.
  for (int i = 0; i < box; i++) EXPECT_NEAR(f.v[i].z, -1.0f, 0.51f);
  // Object 2's second box sits 2 above its first; the sphere's vertices come last.
  float top = -1e9f;
  for (int i = 2 * box; i < 3 * box; i++) top = std::max(top, f.v[i].y);
  EXPECT_GT(top, 1.5f);
  // Faces of the second mesh of object 2 name its own vertices, numbered on from the first.
  int facesBox = 6;
  ASSERT_EQ((int)f.faces.size(), 3 * facesBox + sphere.faceCount());
  for (const auto& face : std::vector<std::vector<std::pair<int, int>>>(f.faces.begin() + 2 * facesBox,
                                                                         f.faces.begin() + 3 * facesBox))
    for (auto [v, t] : face) {
      EXPECT_GT(v, 2 * box);
      EXPECT_LE(v, 3 * box);
    }
  for (size_t k = 3 * facesBox; k < f.faces.size(); k++)
    for (auto [v, t] : f.faces[k]) EXPECT_GT(v, 3 * box);
}

// A wheel shape is drawn as the sphere mesh, so its texture coordinates follow the sphere
// mesh's own material row, not the shape's (which only names the group's material).
TEST(SceneExport, WheelSphereTexturesFollowTheSphereMeshRow) {
  ASSERT_NE(textureTable[2].sizeU, textureTable[4].sizeU);
  std::vector<std::string> runs[2];
  for (int k = 0; k < 2; k++) {
    delete mainScene;
    mainScene = new Scene;
    Scene& s = *mainScene;
    SceneObject* o = s.addObject();
    WheelShape& w = o->wheelShapes.push_back();
    w.local.setIdentity();
    w.material = k == 0 ? 2 : 4;
    o->frame.setIdentity();
    o->finalize(nullptr, false, true);
    o->updateTransforms();
    TempDir dir;
    std::string obj = dir.path + "/s.obj", mtl = dir.path + "/s.mtl";
    ASSERT_TRUE(exportSceneObjTo(s, obj.c_str(), mtl.c_str(), "s.mtl"));
    objfile f = readObj(obj);
    expectWellFormed(f);
    EXPECT_EQ(f.materials, std::vector<std::string>{k == 0 ? "tex2" : "tex4"});
    runs[k] = f.vtLines;
  }
  ASSERT_FALSE(runs[0].empty());
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
