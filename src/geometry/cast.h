#pragma once
// The record that a chain of segment casts fills: casts against several meshes (and wheel
// shapes) share one record, which ends with the nearest hit of all.

#include <cstdint>

#include "foundation/mathtypes.h"

struct SegmentHit {
  vec3 start;     // segment start, world
  vec3 end;       // segment end, world
  vec3 normal;    // world normal of the face hit nearest so far
  float t;        // fraction of the segment at the nearest hit; the caller sets 1.0 to begin
  int32_t id1;    // caller's identifiers of the cast that made the nearest hit; -1 to begin
  int32_t id2;
  int32_t face;   // face index, written by pmesh::castSegment only
};
