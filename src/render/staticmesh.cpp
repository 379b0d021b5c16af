// Red-black map of cached mesh buffers and the fixed-function draw of one mesh.
#include "render/staticmesh.h"

#include <atomic>
#include <cstdlib>

#include "foundation/detmath.h"
#include "geometry/pmesh.h"
#include "render/sceneslots.h"
#include "render/textures.h"
#include "render/view.h"

namespace {

// A node keeps its address until clearMeshCache, since blocks are never moved; the tree links and
// the pointers handed out by findCachedMesh rely on that.
struct MeshCacheNode {
  MeshCacheNode *left, *right, *parent;
  bool red;
  MeshCacheEntry entry;
  int32_t key;
};

// Nodes come from blocks that double in size; they are freed only by clearMeshCache.
constexpr int MaxPoolBlocks = 32;
MeshCacheNode* poolBlocks[MaxPoolBlocks];
int poolBlockCount;
MeshCacheNode* poolBlock;
int poolUsed, poolCapacity;
MeshCacheNode* root;
int nodeCount;
bool initialised;
gfx::Texture* lastTexture;
bool lastTextureSet;

// Block sizes run 1, 2, 4, 8 and so on, and a new block is taken only when the current one is
// full. Nodes are not returned singly. Running out of memory or of block slots ends the program.
MeshCacheNode* newNode() {
  if (poolUsed == poolCapacity) {
    int capacity = poolCapacity == 0 ? 1 : poolCapacity * 2;
    if (poolBlockCount == MaxPoolBlocks) abort();
    poolBlock = (MeshCacheNode*)calloc((size_t)capacity, sizeof(MeshCacheNode));
    if (!poolBlock) abort();
    poolBlocks[poolBlockCount++] = poolBlock;
    poolCapacity = capacity;
    poolUsed = 0;
  }
  return &poolBlock[poolUsed++];
}

// Needs a right child. y takes the place of x, x becomes its left child, and the subtree between
// them changes sides, so the key order holds.
void rotateLeft(MeshCacheNode* x) {
  MeshCacheNode* y = x->right;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  y->parent = x->parent;
  if (!x->parent) root = y;
  else if (x == x->parent->left) x->parent->left = y;
  else x->parent->right = y;
  y->left = x;
  x->parent = y;
}

void rotateRight(MeshCacheNode* x) {
  MeshCacheNode* y = x->left;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  y->parent = x->parent;
  if (!x->parent) root = y;
  else if (x == x->parent->right) x->parent->right = y;
  else x->parent->left = y;
  y->right = x;
  x->parent = y;
}

MeshCacheNode* find(int32_t key) {
  MeshCacheNode* n = root;
  while (n && n->key != key) n = key < n->key ? n->left : n->right;
  return n;
}

// Call only after find(key) has failed: an equal key would go to the right and make a duplicate. A
// new node starts red, which leaves the black heights alone, so only a red parent has to be
// mended. Inserting 10, 20, 30 in that order makes 20 the black root with red children 10 and 30.
MeshCacheNode* insert(int32_t key) {
  MeshCacheNode* parent = nullptr;
  MeshCacheNode** link = &root;
  while (*link) {
    parent = *link;
    link = key < parent->key ? &parent->left : &parent->right;
  }
  MeshCacheNode* z = newNode();
  *z = {nullptr, nullptr, parent, true, {nullptr, nullptr, 0, 0}, key};
  *link = z;
  nodeCount++;
  while (z->parent && z->parent->red) {
    MeshCacheNode* p = z->parent;
    // g cannot be null: p is red, and the root is black whenever a node below it is examined.
    MeshCacheNode* g = p->parent;
    if (p == g->left) {
      MeshCacheNode* u = g->right;
      if (u && u->red) {
        p->red = u->red = false;
        g->red = true;
        z = g;
        continue;
      }
      // An inner grandchild is first turned into the outer case; rotating g alone would leave two
      // reds in a row.
      if (z == p->right) {
        z = p;
        rotateLeft(z);
        p = z->parent;
      }
      p->red = false;
      g->red = true;
      rotateRight(g);
    } else {
      MeshCacheNode* u = g->left;
      if (u && u->red) {
        p->red = u->red = false;
        g->red = true;
        z = g;
        continue;
      }
      if (z == p->left) {
        z = p;
        rotateRight(z);
        p = z->parent;
      }
      p->red = false;
      g->red = true;
      rotateLeft(g);
    }
  }
  root->red = false;
  return find(key);
}

// The nulled pointers make drawThroughMeshCache rebuild the entry, and keep a second call from
// releasing the same buffers twice.
void releaseInOrder(MeshCacheNode* n) {
  if (!n) return;
  releaseInOrder(n->left);
  if (n->entry.vertexBuffer) gfx::releaseVertexBuffer(n->entry.vertexBuffer);
  if (n->entry.indexBuffer) gfx::releaseIndexBuffer(n->entry.indexBuffer);
  n->entry.vertexBuffer = nullptr;
  n->entry.indexBuffer = nullptr;
  releaseInOrder(n->right);
}

// Black height of the subtree, -1 when a rule is broken.
int checkSubtree(const MeshCacheNode* n, const int32_t* low, const int32_t* high) {
  if (!n) return 1;
  // The bounds come from the ancestors, and null means open. Comparing with the parent alone would
  // miss a key out of order further up.
  if ((low && n->key <= *low) || (high && n->key >= *high)) return -1;
  if (n->red && ((n->left && n->left->red) || (n->right && n->right->red))) return -1;
  int l = checkSubtree(n->left, low, &n->key);
  int r = checkSubtree(n->right, &n->key, high);
  if (l < 0 || r < 0 || l != r) return -1;
  return l + (n->red ? 0 : 1);
}

// Local-space geometry of the shape: a copy at the identity frame written as world data.
void upload(pmesh& mesh, MeshCacheEntry& e) {
  // An empty mesh gets no buffers, so its entry stays in the map and its draws end early.
  if (mesh.cornerCount <= 0 || mesh.fanIndexCount <= 0) return;
  e.vertexBuffer = gfx::createVertexBuffer((size_t)mesh.cornerCount * sizeof(SlotVertex));
  e.indexBuffer = gfx::createIndexBuffer((size_t)mesh.fanIndexCount * 4, true);
  if (!e.vertexBuffer || !e.indexBuffer) return;
  SlotVertex* vertices = (SlotVertex*)gfx::lockVertexBuffer(e.vertexBuffer, 0, 0, gfx::LOCK_DISCARD);
  uint32_t* indices = (uint32_t*)gfx::lockIndexBuffer(e.indexBuffer, 0, 0, gfx::LOCK_DISCARD);
  static pmesh copy;
  copy = mesh;
  frame identity;
  identity.setIdentity();
  copy.setTransform(identity);
  DrawItem item;
  item.mesh = &copy;
  item.material = mesh.material;
  item.blend = 0;
  memset(&item.at, 0, sizeof item.at);
  // appendWorldMesh writes through these shared cursors, so they must point at the locked memory
  // first; the distance they move gives the counts below.
  lockedVertices = lockedCursor = vertices;
  lockedIndices = lockedIndexCursor = indices;
  indexBase = 0;
  indexCount = 0;
  appendWorldMesh(item, nullptr);
  e.vertexCount = (int32_t)(lockedCursor - lockedVertices);
  e.indexCount = (int32_t)(lockedIndexCursor - lockedIndices);
  gfx::unlockVertexBuffer(e.vertexBuffer);
  gfx::unlockIndexBuffer(e.indexBuffer);
  copy.reset();
}

}  // namespace

void meshCacheInit() {
  if (initialised) return;
  initialised = true;
  root = nullptr;
  nodeCount = 0;
  poolUsed = poolCapacity = 0;
  // Allocates the first block, of one node, and hands that node straight back, so the first insert
  // needs no allocation.
  newNode();
  poolUsed = 0;
}

void resetMeshCacheTexture() {
  lastTexture = nullptr;
  lastTextureSet = false;
}

// Looks the shape up by checksum, builds its buffers when either is missing, then sets texture,
// view, lights and streams before the draw. Meshes with equal checksums share one entry; texture
// and placement are applied per draw.
void drawThroughMeshCache(pmesh& mesh) {
  meshCacheInit();
  int32_t key = (int32_t)mesh.vertexChecksum();
  MeshCacheNode* node = find(key);
  if (!node) node = insert(key);
  MeshCacheEntry& e = node->entry;
  // A buffer that could not be made is tried again at the next draw.
  if (!e.vertexBuffer || !e.indexBuffer) {
    if (e.vertexBuffer) gfx::releaseVertexBuffer(e.vertexBuffer);
    if (e.indexBuffer) gfx::releaseIndexBuffer(e.indexBuffer);
    e = {nullptr, nullptr, 0, 0};
    upload(mesh, e);
  }
  if (!e.vertexBuffer || !e.indexBuffer) return;

  int32_t material = mesh.material;
  gfx::Texture* texture = material >= 0 && material < TEXTURE_COUNT ? textureHandles[material] : nullptr;
  // The flag is needed because null is itself a texture value that must be set once. Only calls
  // made here are remembered, so after stage 0 is changed elsewhere resetMeshCacheTexture has to
  // run first.
  if (!lastTextureSet || texture != lastTexture) {
    gfx::setTexture(0, texture);
    bool mirror = material >= 0 && material < TEXTURE_COUNT && textureTable[material].mirror != 0;
    uint32_t mode = mirror ? gfx::TADDRESS_MIRROR : gfx::TADDRESS_WRAP;
    gfx::setSamplerState(0, gfx::SAMP_ADDRESSU, mode);
    gfx::setSamplerState(0, gfx::SAMP_ADDRESSV, mode);
    lastTexture = texture;
    lastTextureSet = true;
  }
  const frame& f = mesh.worldFrame;
  setViewFromFrame(f);

  // Light 0 in the mesh's own coordinates, since the view transform carries its placement.
  vec3 toLight = vec3(0.4f, -1.0f, 0.2f).normalized().toLocal(f.rotation);
  gfx::Light key0 = {};
  key0.diffuse = {0.6f, 0.5f, 0.4f, 1.0f};
  key0.specular = {0.25f, 0.2f, 0.15f, 1.0f};
  key0.direction[0] = toLight.x;
  key0.direction[1] = toLight.y;
  key0.direction[2] = toLight.z;
  gfx::setLight(0, key0);
  // Reversed direction with negative colour: faces turned away from the key light are darkened
  // instead of merely unlit. In red the pair gives +0.6 facing the key light and -0.6 facing away.
  gfx::Light fill = {};
  fill.diffuse = {-0.6f, -0.5f, -0.4f, 1.0f};
  fill.direction[0] = -toLight.x;
  fill.direction[1] = -toLight.y;
  fill.direction[2] = -toLight.z;
  gfx::setLight(1, fill);

  gfx::setFvf(SLOT_FVF);
  gfx::setStreamSource(e.vertexBuffer, 0, sizeof(SlotVertex));
  gfx::setIndices(e.indexBuffer);
  if (e.indexCount >= 3) gfx::drawIndexedPrimitive(gfx::PT_TRIANGLELIST, 0, 0, e.vertexCount, 0, e.indexCount / 3);
}

void releaseCachedMeshes() { releaseInOrder(root); }

// Set by the online loader off the graphics thread, taken by the renderer.
static std::atomic<bool> releaseDue{false};
void releaseCachedMeshesLater() { releaseDue.store(true); }
void releaseDueMeshes() {
  // exchange reads and clears the flag in one step, so a request that arrives during the release
  // is kept for the next call.
  if (releaseDue.exchange(false)) releaseCachedMeshes();
}

void clearMeshCache() {
  // Buffers go first, because they are reached through the nodes that the loop then frees.
  releaseInOrder(root);
  for (int i = 0; i < poolBlockCount; i++) free(poolBlocks[i]);
  poolBlockCount = 0;
  poolBlock = nullptr;
  poolUsed = poolCapacity = 0;
  root = nullptr;
  nodeCount = 0;
  initialised = false;
  resetMeshCacheTexture();
}

const MeshCacheEntry* findCachedMesh(int32_t key) {
  MeshCacheNode* n = find(key);
  return n ? &n->entry : nullptr;
}

int cachedMeshCount() { return nodeCount; }

bool meshCacheValid() { return !root || (!root->red && checkSubtree(root, nullptr, nullptr) > 0); }
