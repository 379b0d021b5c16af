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

// The built-in stream made for another pose: body vertices and coupling anchors moved to it
// (the axle anchors stay in vehicle axes).
inline std::vector<uint8_t> builtinStreamAt(const frame& pose)
{
    std::vector<uint8_t> s = builtinStream();
    auto move = [&](int at) {
        vec3 v;
        memcpy(&v, &s[at], 12);
        v = pose.transform(v);
        memcpy(&s[at], &v, 12);
    };
    int at = 4;
    for (uint32_t n = getU32(s, at); n != 0; n = getU32(s, at)) {
        at += 4;
        for (uint32_t p = 0; p < n; p++) {
            at += 4; // density
            uint32_t v = getU32(s, at);
            at += 4;
            for (uint32_t k = 0; k < v; k++, at += 12)
                move(at);
            at += 4 + 2 * (int)getU32(s, at);
        }
    }
    move((int)s.size() - 12);
    return s;
}
