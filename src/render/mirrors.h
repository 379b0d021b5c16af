// The truck's two convex rear-view mirrors, the light directions of the shadow volumes and
// the template meshes the renderer provides (mirror panel, four spheres).
#pragma once

#include <cstdint>

#include "foundation/mathtypes.h"
#include "geometry/pmesh.h"

struct MirrorView {
  vec3 x, y, z;  // camera axes: right, up, forward
  vec3 eye;
  int32_t target;
  vec3 normal;   // the mirror's facing direction
  frame at;      // the mirror panel's frame
  bool drawn;    // visible this frame; its surface is painted
};

const int MIRROR_VIEW_COUNT = 8;
const int LIGHT_DIRECTION_COUNT = 1024;
const int SPHERE_TEMPLATE_COUNT = 4;
// Wheel shapes are drawn with this sphere; the head mesh uses sphere 3.
const int WHEEL_SPHERE_LEVEL = 2;

extern MirrorView mirrorViews[MIRROR_VIEW_COUNT];
// The mirror the driving camera looks into: -1 none, 0 or 1. Written by the camera without a
// lock; a stale value only changes one mirror's image size for one frame.
extern int focusedMirror;
extern vec3 lightDirections[LIGHT_DIRECTION_COUNT];
extern pmesh mirrorPanelMesh;
extern pmesh sphereTemplates[SPHERE_TEMPLATE_COUNT];

// Light directions and template meshes; at every device creation.
void initRenderTables();
// Places mirror m at panel frame F and builds its slot when it is visible and due.
void buildMirrorView(int m, const frame& F);
// Paints the drawn mirrors' surfaces with their images (inside the driving view's slot).
void drawMirrorSurfaces();
