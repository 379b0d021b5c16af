#pragma once
// The scene objects of a vehicle, made from a parsed mesh stream and its description: the
// bodies with their parts and target masses, and the wheel objects of each axle. The car
// block's builder calls these in stream order and joins the objects as it goes.

#include <cstdint>

#include "foundation/mathtypes.h"

struct Buffer;
struct CarDesc;
struct CarWheelDesc;
struct Scene;
struct SceneObject;

// Reads the next body of the stream at in's cursor (its part count already read) into a new
// scene object. Body `index` < desc.bodyCount becomes a vehicle body: frame at the pose, mass
// scaled to the target mass, inertia, fall-apart threshold and impact sound from its record.
// A body beyond the description is read, made and dropped again (null). The stream must have
// passed parseMeshStream and the scene must have room (streamObjectsNeeded).
SceneObject* makeStreamBody(Scene& scene, Buffer& in, int32_t partCount, int index, const CarDesc& desc,
                            const frame& pose);

// Material of the parts of body `index`.
int32_t streamBodyMaterial(int index);

// The wheel of one side of an axle: `anchor` in vehicle axes with x already on this side,
// side -1 for the first wheel of the axle and +1 for the second (the twin shape sits inwards).
SceneObject* makeWheelObject(Scene& scene, const frame& pose, const vec3& anchor, int side,
                             const CarWheelDesc& wheel);

// Mid point of an axle in world coordinates: the anchor's height and length position at the
// pose's centre line, raised by the axle's mount height.
vec3 axleMidPoint(const frame& pose, const vec3& anchor, const CarWheelDesc& wheel);
