/*
 * Builds op streams by appending fields to a Buffer in the order the parser reads them. The
 * builder methods return *this, so a test can write an op as one chain, and the larger ones are
 * composed of the small ones. Values are not checked, which lets tests build malformed ops as
 * easily as valid ones. b stays open for field forms that have no method here.
 */
#pragma once
// Byte builders for level op streams in the tests.

#include <cstring>
#include <vector>

#include "foundation/buffer.h"
#include "geometry/pmesh.h"
#include "levels/levelops.h"

struct OpBytes {
    Buffer b;
    OpBytes& u(uint32_t v) {
        b.writeU32(v);
        return *this;
    }
    OpBytes& i(int32_t v) { return u((uint32_t)v); }
    OpBytes& f(float v) {
        b.writeFloat(v);
        return *this;
    }
    OpBytes& v(float x, float y, float z) {
        b.writeVec3(vec3(x, y, z));
        return *this;
    }
    OpBytes& byte(uint8_t v) {
        b.writeBytes(&v, 1);
        return *this;
    }
    OpBytes& ids(std::initializer_list<int32_t> list) {
        u((uint32_t)list.size());
        for (int32_t id : list)
            i(id);
        return *this;
    }
    OpBytes& zeros(int n) {
        for (int k = 0; k < n; k++)
            byte(0);
        return *this;
    }
    // A raw road of n dots.
    OpBytes& rawRoad(int n, float x0) {
        u((uint32_t)n);
        for (int k = 0; k < n; k++)
            v(x0 + 8.0f * k, 0.5f * k, 10.0f);
        for (int k = 0; k < n; k++)
            v(3, 0, 0.1f * k);
        for (int k = 0; k < n; k++)
            v(0.3f, 0.25f, 0.3f);
        return *this;
    }
    // A box mesh as op 30 stores a new mesh.
    OpBytes& boxMesh(float h) {
        pmesh m;
        frame at;
        at.setIdentity();
        m.makeBox(h, h, h, at);
        u((uint32_t)m.verts.size());
        for (int k = 0; k < m.verts.size(); k++)
            b.writeVec3(m.verts[k]);
        // The count is of 16-bit words, not of faces, since a face is stored as its vertex count
        // followed by its indices.
        u((uint32_t)m.faces.size());
        for (int k = 0; k < m.faces.size(); k++)
            b.writeBytes(&m.faces[k], 2);
        return *this;
    }
    // Record head of op 30.
    OpBytes& record(float x, uint8_t state, uint8_t material, int8_t parts) {
        // parts just announces how many parts follow; the caller must append that many mesh
        // references.
        v(x, 1, 2).v(0, 0.5f, 0).f(1.5f).f(0.25f);
        byte(3).byte(state).byte(material).byte((uint8_t)parts);
        return *this;
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(b.data.first, b.data.last); }
};

inline std::vector<uint8_t> bytesOf(const Buffer& b)
{
    return std::vector<uint8_t>(b.data.first, b.data.last);
}
