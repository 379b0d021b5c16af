#pragma once
// Scenes and streams for the vehicle tests: a heap scene with a static ground, the built-in
// stream as a byte vector to cut and corrupt, and its known offsets.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "physics/scene.h"
#include "vehicles/cardesc.h"
#include "vehicles/truckstream.h"

inline std::unique_ptr<Scene> groundScene()
{
    std::unique_ptr<Scene> s(new Scene());
    s->reset();
    SceneObject* g = s->addObject();
    frame at;
    at.setIdentity();
    pmesh& part = g->parts.push_back();
    part.makeBox(3000, 0.5f, 3000, at);
    part.finalize();
    g->frame.position = vec3(0, -0.5f, 0);
    g->finalize(nullptr, true, true);
    return s;
}

// The built-in stream with its length word.
inline std::vector<uint8_t> builtinStream()
{
    return std::vector<uint8_t>(builtinTruckStream, builtinTruckStream + sizeof(builtinTruckStream));
}

inline void putU32(std::vector<uint8_t>& s, int at, uint32_t v) { memcpy(&s[at], &v, 4); }
inline void putF32(std::vector<uint8_t>& s, int at, float v) { memcpy(&s[at], &v, 4); }
inline void putI16(std::vector<uint8_t>& s, int at, int16_t v) { memcpy(&s[at], &v, 2); }
inline uint32_t getU32(const std::vector<uint8_t>& s, int at)
{
    uint32_t v;
    memcpy(&v, &s[at], 4);
    return v;
}
inline void fixLength(std::vector<uint8_t>& s) { putU32(s, 0, (uint32_t)(s.size() - 4)); }

// Offsets in the vector (length word included). The tractor's first part is the cab, a
// pentagonal prism: 10 vertices and 37 face words, its first face a pentagon.
constexpr int TractorPartCount = 4;
constexpr int CabDensity = 8;
constexpr int CabVertexCount = 12;
constexpr int CabVertices = 16;
constexpr int CabFaceWords = CabVertices + 10 * 12;
constexpr int CabFaces = CabFaceWords + 4;
constexpr int CabBytes = 4 + 4 + 10 * 12 + 4 + 37 * 2;
constexpr int BodyListEnd = 4 + BuiltinTruckStreamBytes - 12 - 4 - 5 * 12 - 4 - 4; // the 0
constexpr int WheelPairWord = BodyListEnd + 4;
