#pragma once
// pmesh: the one geometric type. A closed polyhedron of convex faces kept in local and world
// coordinates with everything derived from it that collision, drawing and editing need.
//
// Faces wind counter-clockwise seen from outside, so plane normals point out of the solid and an
// inside point has negative distance to every face plane. `faces` is packed: a count n, then n
// signed 16-bit vertex indices. Negative counts appear only in combined results (cut caps, BSP
// pieces) and weigh -1 in the volume pass.
//
// Derived data is valid only after the call that builds it: planes after computeLocalPlanes,
// topology after buildTopology, world data after setTransform. Mesh building, cutting and
// collision keep their scratch per thread (geometry/threadscratch.h), so they may run on several
// threads at once as long as no two threads touch the same mesh or scene.

#include <cstdint>

#include "foundation/hashspace.h"
#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"
#include "geometry/bspnode.h"
#include "geometry/contact.h"

constexpr int MaxMeshVertices = 32767;    // vertex indices are i16
constexpr int MaxConvexFaces = 2048;      // plane heap of the pair test
constexpr int MaxSphereLevel = 4;         // the sphere builder's scratch holds level 4 at most

struct SegmentHit;  // geometry/cast.h
struct bspquery;    // geometry/bsp.h

struct pmesh {
  pelvector<vec3> verts;            // local vertices
  pelvector<vec3> wverts;           // world vertices; cut, clip and collision results live here
  pelvector<int16_t> faces;         // packed polygons: count, then indices
  pelvector<int16_t> edges;         // two vertex indices per undirected edge
  pelvector<plane> planes;          // one local plane per face
  pelvector<plane> wplanes;         // one world plane per face
  pelvector<int16_t> edgeQuads;     // six corner indices per edge (shadow-volume edge quads)
  pelvector<int16_t> renderIndices; // fan triangles of all faces, then the filled edge quads
  pelvector<bspnode> bspNodes;      // BSP tree, read only when concave
  uint8_t concave;                  // 1 when buildTopology found the mesh not convex
  vec3 areaVector;                  // weighted fan cross sum of the last volume pass
  int32_t ownFaceLength;            // leading i16 of faces that are own faces; the rest are caps
  int32_t cornerCount;              // sum of face counts
  int32_t fanIndexCount;            // sum of 3n - 6
  int32_t quadIndexCount;           // 3 * cornerCount
  int32_t renderIndexCount;         // used length of renderIndices
  int32_t renderEdgeCount;          // cornerCount / 2
  int32_t edgeCount;                // undirected edges of a closed mesh
  int32_t material;                 // row of the texture table
  float density;                    // mass per volume
  vec3 localMin, localMax;          // box of verts
  vec3 worldMin, worldMax;          // box of wverts
  vec3 worldCentre;                 // localCentre through worldFrame
  vec3 renderPoint;                 // world centre saved for drawing
  vec3 localCentre;                 // centre of the bounding sphere
  frame worldFrame;                 // the frame given to setTransform
  frame prevWorldFrame;             // worldFrame at the last savePreviousTransform
  float radius;                     // bounding-sphere radius about localCentre
  vec3 normalRow1, normalRow2;      // rows 1 and 2 of the inverse-transposed world rotation
  vec3 texOrigin;                   // accumulated translation, for texture projection
  uint8_t mappingMode;              // 0 box projection, 1 generated sphere
  vec3 texScale;
  pelvector<int16_t> faceOffsets;   // offset of each face's count word in faces
  hashspace faceHash;               // faces and vertices hashed in local space
  float cutMinDistance;             // smallest distance above the plane of a removed vertex
  float topHeight;                  // highest world y of the last overlap in top-height mode
  uint32_t checksum;                // cached vertexChecksum; 0 means stale

  pmesh();
  pmesh(const pmesh& other);
  pmesh& operator=(const pmesh& other);

  void reset();

  // Faces.
  void addQuad(int a, int b, int c, int d);
  void addTriangle(int a, int b, int c);
  void buildFaceOffsets();
  int32_t faceOffset(int k) const;
  int32_t faceCount() const;        // number of packed faces (|count| steps)

  // Derived data; each rebuilds its target from scratch.
  void computeLocalPlanes();
  void computeWorldPlanes();
  void computeRenderCounts();
  void buildTopology();
  void computeRadius();
  void computeBoundingSphere();
  void computeLocalBox();
  void computeWorldBox();
  void setTransform(const frame& f);
  void setLocalFromWorld(const frame& f);
  void finalize();
  uint32_t vertexChecksum();

  // Checks a mesh that comes from outside (files, the server) before finalize: every count at
  // least 3, every index within verts, at most MaxMeshVertices vertices, faces short enough for
  // i16 offsets, at most maxFaces faces, finite coordinates of sane size. Callers refuse a mesh
  // that fails; nothing from outside then reaches an assertion.
  bool validate(int32_t maxFaces) const;

  // Builders and edits.
  void makeBox(float hx, float hy, float hz, const frame& f);
  void makeSphere(int level);
  void translate(const vec3& v);
  void scale(const vec3& s);

  // Mass properties.
  float volumeAndCentroid(vec3& centroid, const pelvector<vec3>& list);
  void addInertia(mat3& inertia) const;

  // Cutting and clipping; this is the target and must differ from the source.
  float cutByPlane(const pmesh& source, const plane& p, bool tessellated);
  float clipByPlane(const pmesh& source, const plane& p, int side);
  void clipByConvex(const pmesh& source, const pmesh& cutter, float offset, bool capped);
  void cutLocal(const plane& p, bool tessellated);

  // Collision. A null cursor selects top-height mode (scene may then be null too).
  float collide(pmesh& b, ContactSink* scene, const CollideBody& objA, const CollideBody& objB,
                ContactCacheRecord** cursor);
  // What collide writes in contact mode, for callers that need no more: a convex pair shown
  // apart before any cut answers 1e-6 (apart, gap not measured) instead of its gap.
  float collideContacts(pmesh& b, ContactSink* scene, const CollideBody& objA, const CollideBody& objB,
                        ContactCacheRecord** cursor);
  bool collideConcave(pmesh& b, ContactSink* scene, const CollideBody& objA,
                      const CollideBody& objB, ContactCacheRecord** cursor);
  float overlapConvex(pmesh& b, bool debugDraw);
  void makeContacts(ContactSink* scene, const CollideBody& objA, const CollideBody& objB,
                    ContactCacheRecord* record);

  // BSP tree of a concave mesh (bsp.cpp); buildBsp needs world data and the face hash.
  void buildBsp();
  void bspDescend(bspquery& query, int32_t node, const pmesh& x, int32_t depth);
  void appendMesh(const pmesh& piece);
  // Vertices in front of world plane i times those behind it. Stops early once the score is
  // sure to be at least `atLeast`, returning a value no smaller than it.
  void dropFacesOnPlane(const plane& p);

  // Segment casts and point tests on world data (cast.cpp).
  void castSegment(SegmentHit& hit, int32_t id1, int32_t id2, float sign);
  void castSegmentHashed(SegmentHit& hit, int32_t id1, int32_t id2, float sign);
  bool containsPoint(const vec3& p) const;
  bool containsPointMargin(const vec3& p, float margin) const;
  bool containsPointNormal(const vec3& p, float margin, vec3* normal) const;

  // Welding, face editing and edge planes (weld.cpp, faceedit.cpp).
  void weldEdges(float minLength);
  bool moveFaceToPlane(const plane& p, int32_t face);
  float shortestEdge() const;
  bool hasReflexCorner() const;
  void edgePlane(plane& out, int i, int j) const;

  // Face hash and drawing (facehash.cpp, meshdraw.cpp).
  void buildFaceHash();
  // Bucket heads and entries buildFaceHash would make; a face whose box the hash refuses counts
  // more than any box it takes.
  int64_t faceHashSize();
  void draw(uint8_t flag);
  void debugDraw(uint32_t argb) const;
};

// A mesh holds no pointer into itself, so arrays of meshes may move it by byte copies.
template <>
struct pelRelocatable<pmesh> {
  static constexpr bool value = true;
};

// Two scratch meshes used alternately as the targets of successive plane cuts; the calling
// thread's own pair.
pmesh* threadClipScratch();

// Forgets the inertia sums the calling thread keeps for meshes it summed lately (see
// addInertia), so that the next level load sums every mesh as a first load does.
void forgetInertiaSums();

// The concave path of the pair test goes through the BSP descent, which lives with the BSP
// builder. It is reached through this pointer so that the pair test links without it; while it
// is null a concave mesh makes no contacts, as one without a tree. The search resets its result
// mesh, pushes `convex` through `concave`'s tree and returns the collected pieces (world
// vertices, B's own faces with negated counts, faces cut along the splitting planes as they are).
extern pmesh* (*bspSearch)(pmesh& concave, pmesh& convex);

// Debug drawing of a mesh in an ARGB colour; set by the drawing code, null draws nothing.
extern void (*meshDebugDraw)(const pmesh& mesh, uint32_t argb);
