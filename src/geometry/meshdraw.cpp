// pmesh::draw and pmesh::debugDraw through the renderer's installed sink.
#include "geometry/meshdraw.h"

#include <cstdlib>

#include "geometry/pmesh.h"

namespace {

// Static storage zeroes every entry, so the null tests below hold even before a sink is set.
meshdrawsink installed;

void debugDrawHook(const pmesh& mesh, uint32_t argb) { mesh.debugDraw(argb); }

}  // namespace

void setMeshDrawSink(const meshdrawsink& sink) {
  installed = sink;
  meshDebugDraw = debugDrawHook;
}

const meshdrawsink& meshDrawSink() { return installed; }

void pmesh::draw(uint8_t flag) {
  if (installed.queueMesh) installed.queueMesh(*this, nullptr, radius, flag);
}

void pmesh::debugDraw(uint32_t argb) const {
  int length = faces.size();
  for (int at = 0; at < length;) {
    // A negative count still spans that many indices, so its magnitude is used for drawing and
    // stepping.
    int n = std::abs(faces[at]);
    const int16_t* idx = &faces[at + 1];
    if (installed.debugTriangle)
      for (int i = 2; i < n; i++)
        installed.debugTriangle(wverts[idx[0]], wverts[idx[i - 1]], wverts[idx[i]], argb);
    // Each corner joins the one before it; with n = 4, corner 0 pairs with (0 + 3) % 4 = 3,
    // closing the outline.
    if (installed.debugLine)
      for (int i = 0; i < n; i++) installed.debugLine(wverts[idx[i]], wverts[idx[(i + n - 1) % n]], argb);
    at += n + 1;
  }
}
