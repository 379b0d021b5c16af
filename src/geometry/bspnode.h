#pragma once
// One node of a concave mesh's solid-leaf BSP tree. The tree itself is built and searched by
// the BSP code; the mesh only stores the nodes.

#include <cstdint>

#include "foundation/mathtypes.h"

struct bspnode {
  ::plane plane;        // splitting plane, world coordinates of the mesh when built
  int32_t faceOffset;   // offset in faces of the face whose plane this is; -1 for an axis split
  int32_t inside;       // child behind the plane: node index, -1 solid cell, -2 bad cell
  int32_t outside;      // child in front: node index, -1 empty cell
};
