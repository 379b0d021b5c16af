#pragma once
// How meshes reach the renderer. The renderer sits above geometry, so it installs its entry
// points here once at start-up; until then, and in tools without a renderer, drawing does
// nothing. Tests install a recording sink.

#include <cstdint>

#include "foundation/mathtypes.h"

struct pmesh;

struct meshdrawsink {
  // Queue a mesh for the view being built: its own world data when `f` is null, otherwise
  // placed at f; `radius` for culling; flag 1 draws it half transparent.
  void (*queueMesh)(pmesh& mesh, const frame* f, float radius, uint8_t flag);
  void (*debugLine)(const vec3& a, const vec3& b, uint32_t argb);
  void (*debugTriangle)(const vec3& a, const vec3& b, const vec3& c, uint32_t argb);
  void (*debugAxes)(const vec3& p, uint32_t argb);
};

// Installs the sink (any entry may be null) and routes the pair test's debug hook to
// pmesh::debugDraw.
void setMeshDrawSink(const meshdrawsink& sink);
const meshdrawsink& meshDrawSink();
