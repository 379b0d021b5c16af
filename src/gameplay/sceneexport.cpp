/*
 * Writes the scene as a Wavefront OBJ file with a material file beside it. For each object it
 * makes three passes over the same meshes, parts first and wheel shapes after: positions, texture
 * coordinates, then faces. The faces refer to the earlier lines only by running number, so the
 * passes must visit meshes and corners in the same order.
 */
#include "gameplay/sceneexport.h"

#include <stdio.h>
#include <stdlib.h>

#include "geometry/pmesh.h"
#include "physics/scene.h"
#include "render/textures.h"

namespace {

// The unit sphere a wheel shape is drawn as, built once.
pmesh& unitSphere() {
  static pmesh* sphere = nullptr;
  if (!sphere) {
    sphere = new pmesh;
    sphere->makeSphere(4);
    sphere->finalize();
  }
  return *sphere;
}

// Multiplies v as a row vector, so x takes m[0], m[3] and m[6]; the sums run in double and are
// rounded to float once.
vec3 shapePoint(const WheelShape& w, const vec3& v) {
  const mat3& R = w.world.rotation;
  return vec3((float)((double)v.x * R.m[0] + (double)v.y * R.m[3] + (double)v.z * R.m[6] + w.world.position.x),
              (float)((double)v.x * R.m[1] + (double)v.y * R.m[4] + (double)v.z * R.m[7] + w.world.position.y),
              (float)((double)v.x * R.m[2] + (double)v.y * R.m[5] + (double)v.z * R.m[8] + w.world.position.z));
}

// Calls f(mesh, world vertices or null, shape or null) for the parts, then the shapes.
template <class F>
void eachMesh(SceneObject& o, F f) {
  for (int k = 0; k < o.parts.size(); k++) f(o.parts[k], (const WheelShape*)nullptr);
  for (int k = 0; k < o.wheelShapes.size(); k++) f(unitSphere(), &o.wheelShapes[k]);
}

void writeVertices(FILE* out, pmesh& m, const WheelShape* shape) {
  // A part's wverts are used as they stand; the shared sphere has only local verts, which
  // shapePoint places for each shape.
  int n = shape ? m.verts.size() : m.wverts.size();
  for (int i = 0; i < n; i++) {
    vec3 p = shape ? shapePoint(*shape, m.verts[i]) : m.wverts[i];
    fprintf(out, "v %g %g %g\n", (double)p.x, (double)p.y, -(double)p.z);
  }
}

void writeTexCoords(FILE* out, pmesh& m, int material) {
  int row = material >= 0 && material < TEXTURE_COUNT ? material : 0;
  double su = (double)textureTable[row].sizeU, sv = (double)textureTable[row].sizeV;
  int face = 0;
  for (int at = 0; at < m.faces.size(); face++) {
    // faces is a flat list of a corner count followed by that many vertex indices. The count's
    // sign is dropped here, and n + 1 steps to the next face.
    int n = abs(m.faces[at]);
    vec3 nrm = face < m.planes.size() ? m.planes[face].normal : vec3(0, 1, 0);
    vec3 U = nrm.cross(nrm.perpendicular()).normalized();
    vec3 V = nrm.cross(U);
    U = U * (float)(su * m.texScale.x);
    V = V * (float)(sv * m.texScale.y);
    // A corner lying at texOrigin comes out as u 0.5 and v -0.5.
    double uo = m.texOrigin.dot(U) - 0.5, vo = m.texOrigin.dot(V) - 0.5;
    for (int c = 0; c < n; c++) {
      const vec3& p = m.verts[m.faces[at + 1 + c]];
      fprintf(out, "vt %f %f\n", p.dot(U) - uo, -(p.dot(V) - vo));
    }
    at += n + 1;
  }
}

void writeFaces(FILE* out, pmesh& m, int firstVertex, int& texCoord) {
  for (int at = 0; at < m.faces.size();) {
    int n = abs(m.faces[at]);
    fprintf(out, "f ");
    // OBJ numbers start at 1: with 8 vertices already written, index 0 becomes 9. Each corner uses
    // up one vt number, even where corners share a vertex.
    for (int c = 0; c < n; c++) fprintf(out, "%d/%d ", m.faces[at + 1 + c] + firstVertex + 1, texCoord++);
    fprintf(out, "\n");
    at += n + 1;
  }
}

}  // namespace

bool exportSceneObjTo(Scene& scene, const char* objPath, const char* mtlPath, const char* mtlName) {
  FILE* mtl = fopen(mtlPath, "w");
  if (!mtl) return false;
  // An empty name ends the table early.
  for (int i = 0; i < TEXTURE_COUNT && textureTable[i].name[0]; i++)
    fprintf(mtl, "newmtl tex%d\nKd 1.0 1.0 1.0\nKa 0.5 0.5 0.5\nmap_Kd %s\n", i, textureTable[i].name);
  bool ok = fclose(mtl) == 0;

  FILE* out = fopen(objPath, "w");
  if (!out) return false;
  fprintf(out, "# Wavefront OBJ file exported by Haulbeck\n\n");
  // v and vt numbers run across the whole file.
  int vertices = 0, texCoords = 0;
  for (int i = 0; i < scene.objectCount(); i++) {
    SceneObject& o = scene.objs[i];
    if (!o.isAlive() || o.triggerBlock != 0) continue;
    fprintf(out, "#\n# obj: %s%04d\n#\n\n", "b", i);
    eachMesh(o, [&](pmesh& m, const WheelShape* w) { writeVertices(out, m, w); });
    // A wheel shape is the sphere mesh: its coordinates follow that mesh's own row.
    eachMesh(o, [&](pmesh& m, const WheelShape*) { writeTexCoords(out, m, m.material); });
    fprintf(out, "\ng %s%04d\ns off\n", "b", i);
    fprintf(out, "mtllib %s\n", mtlName);
    int material = o.wheelShapes.size() > 0 ? o.wheelShapes[0].material : o.parts.size() > 0 ? o.parts[0].material : 0;
    fprintf(out, "usemtl tex%d\n", material);
    int tc = texCoords + 1;
    eachMesh(o, [&](pmesh& m, const WheelShape* w) {
      writeFaces(out, m, vertices, tc);
      // Raised only after the mesh's faces are written, by the same count writeVertices used.
      vertices += w ? m.verts.size() : m.wverts.size();
    });
    // tc ends one past the last number used: 24 corners from 1 leave it at 25, so 24 is kept.
    texCoords = tc - 1;
  }
  return fclose(out) == 0 && ok;
}

bool exportSceneObj(Scene& scene) { return exportSceneObjTo(scene, "hb_scene.obj", "hb_scene.mtl", "hb_scene.mtl"); }
