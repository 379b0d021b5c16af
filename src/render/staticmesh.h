// The static-mesh cache of the fixed-function path: each distinct mesh shape (keyed by its
// vertex checksum) gets its own vertex and index buffer of local-space geometry, drawn with a
// view transform that carries the mesh's world frame. Main thread only.
#pragma once

#include <cstdint>

#include "platform/media/gfx.h"

struct pmesh;

struct MeshCacheEntry {
  gfx::VertexBuffer* vertexBuffer;
  gfx::IndexBuffer* indexBuffer;
  int32_t vertexCount;
  int32_t indexCount;
};

// An empty map with its first pool block (program start; also done on first use).
void meshCacheInit();
// Draws the mesh at its worldFrame; queueMesh has culled it already.
void drawThroughMeshCache(pmesh& mesh);
// Drops every entry's buffers (the entries stay); the next draw makes them again.
void releaseCachedMeshes();
// The same from a thread that has no graphics context: done by the renderer's next frame
// (releaseDueMeshes), before it draws anything.
void releaseCachedMeshesLater();
void releaseDueMeshes();
// Drops every entry's buffers and frees every entry: the state before meshCacheInit.
void clearMeshCache();
// Forgets the texture last set on stage 0, at the start of every fixed-function frame.
void resetMeshCacheTexture();

// For checks: the entry of a key, or null.
const MeshCacheEntry* findCachedMesh(int32_t key);
int cachedMeshCount();
// True when the tree keeps its red-black rules (red nodes have black children, every path has
// the same number of black nodes, keys in order).
bool meshCacheValid();
