#pragma once
// Roads: the curve through the control dots, its resampling by chord length, the swept
// cross-section that turns a road into closed segment meshes, and the hand-over of those
// meshes to the scene when a level has loaded.

#include <cstdint>

#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"
#include "levels/bridge.h"

struct Scene;
struct SegmentHit;
struct pmesh;

constexpr float RoadSampleStep = 0.01f;
constexpr float RoadChordLimit = 2.0f;   // squared chord between samples
constexpr int RoadSegmentSamples = 32;
constexpr int RoadMaxSamples = 1024;
constexpr int RoadProfilePoints = 7;
constexpr float RoadDotPickRadius = 0.5f;

// Cubic Hermite curve through points (point i at t = i) and its derivative.
vec3 splinePoint(const vec3* points, int n, float t);
vec3 splineTangent(const vec3* points, int n, float t);

// Samples about sqrt(limit) apart along the curve, first and last exactly on the end dots;
// params[i] is the curve parameter of samples[i]. Fewer than 2 dots give no samples. With
// maxSamples the scan stops once it has more than that many (the last dot is then not added):
// the first maxSamples are the same either way.
void resampleBridge(pelvector<vec3>& samples, pelvector<float>& params, const vec3* dots, int n,
                    float step, float limit, int maxSamples = 0x7fffffff);

// Crossing test of the mesh builder: the segment p-q pierces the triangle; corners shared with
// the triangle never count.
bool segmentHitsTriangle(const vec3* triangle, const vec3& p, const vec3& q);

// The probe of the BSP verification (geometry/bsp.h): a wheel shape of radius 0.01 at p tested
// against the mesh without a holder; true when that test returns 1.0 (it touches the surface).
// Without a scene nothing can be tested, and true leaves every vertex unchecked.
bool roadProbeTouches(pmesh& mesh, const vec3& p);

// Every road's meshes become static scene objects of mainScene (large ones split first), their
// parts get face hashes and BSP trees, and road 0's dots become the scene's waypoints.
void finishLevelLoad();
// Memory taken by the BSP trees built for road pieces, 28 bytes a node.
extern int64_t bspMemoryCount;
// Called with each prepared part's share of the loading bar (may be null).
extern void (*roadLoadProgress)(float share);

// The editor's record of a road change: op 24 with the road's whole state, run through
// execEditOp.
void logBridgeOp(int road);
// Picking of road dots by the hit segment: ids -2 - road and dot.
void pickBridgeDots(Scene& scene, SegmentHit& hit);

// Editor drawing: every road's meshes (identity frame); the id (roadDotId) of the dot under
// the cursor, -1 none, drawn larger; the debug sphere of the dots, set by the renderer.
void drawBridges();
extern int32_t roadHoverId;
extern void (*roadDebugSphere)(const vec3& p, float r, uint32_t argb);

// Frees every road and the list (exit).
void bridgesFree();

// Sets the level hooks, the physics picking hook and the BSP verification's probe that this
// code serves.
void installRoadHooks();
