// Parsing and writing of level ops and their road and object records.

#include <cmath>
#include <cstring>

#include "levels/levelops.h"
#include "physics/scene.h"

// A level made of one header op, as three little-endian words: the code 23, LevelVersion and 0.
// The version is given a single byte here, so it must fit in 0 to 255.
const uint8_t emptyLevel[12] = {23, 0, 0, 0, LevelVersion, 0, 0, 0, 0, 0, 0, 0};

// Codes the parser does not know also give false, so this cannot serve as a validity check.
bool isTransientOp(uint32_t code)
{
    switch (code) {
    case OpMovePending:
    case OpRoadOldRaw:
    case OpScalePending:
    case OpNewRoad:
    case OpRotateSelection:
    case OpMoveSelection:
    case OpRoadRaw:
        return true;
    default:
        return false;
    }
}

// Looks at the first op alone. The size test comes first in the condition because u32 does no
// bounds check of its own; for emptyLevel the result is LevelVersion.
int32_t levelVersionOf(const uint8_t* bytes, int size)
{
    ByteReader in{bytes, size, 0};
    // Only a whole header op counts: one cut short is not applied, so the level it leaves
    // must not be built as its version either.
    if (!in.fits(12) || in.u32() != OpHeader)
        return 7;
    return in.i32();
}

// The readers from here to u8 do not check bounds: the caller must have asked fits for the bytes
// first. memcpy is used because pos need not be aligned for the type, and the bytes are taken in
// the machine's own order.
uint32_t ByteReader::u32()
{
    uint32_t v;
    memcpy(&v, p + pos, 4);
    pos += 4;
    return v;
}

// Any bit pattern is accepted, NaN and infinity included, so callers test the value themselves.
float ByteReader::f32()
{
    float v;
    memcpy(&v, p + pos, 4);
    pos += 4;
    return v;
}

vec3 ByteReader::v3()
{
    // Separate statements fix the reading order; as arguments of one constructor call the three
    // reads could happen in any order.
    vec3 v;
    v.x = f32();
    v.y = f32();
    v.z = f32();
    return v;
}

// A float stored without its lowest mantissa byte, which comes back as zero. 1.0f is 0x3F800000,
// so it is stored as the bytes 00 80 3F. The shifts start at 8 to leave room for the missing byte.
float ByteReader::f24()
{
    uint32_t bits = (uint32_t)p[pos] << 8 | (uint32_t)p[pos + 1] << 16 | (uint32_t)p[pos + 2] << 24;
    pos += 3;
    float v;
    memcpy(&v, &bits, 4);
    return v;
}

vec3 ByteReader::v3f24()
{
    vec3 v;
    v.x = f24();
    v.y = f24();
    v.z = f24();
    return v;
}

int16_t ByteReader::i16()
{
    int16_t v;
    memcpy(&v, p + pos, 2);
    pos += 2;
    return v;
}

uint8_t ByteReader::u8()
{
    return p[pos++];
}

static bool finite3(const vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// NaN fails the comparisons, but positive infinity passes them, hence the finite test as well.
static bool positive3(const vec3& v)
{
    return v.x > 0 && v.y > 0 && v.z > 0 && finite3(v);
}

// ---- roads ----

int roadRecordDotBytes(RoadForm form)
{
    // A vector takes 12 bytes raw and 9 as a delta. The newer forms hold three arrays (dots,
    // shape, bumps) and the old ones two, which gives 3 * 12, 2 * 12, 3 * 9 and, for the old delta
    // form, 2 * 9. readRoadRecord sizes its bounds check by this, so it must match what readArray
    // consumes.
    switch (form) {
    case RoadRaw: return 36;
    case RoadOldRaw: return 24;
    case RoadDelta: return 27;
    default: return 18;
    }
}

// A road with no dots is just its count word, whatever the form.
int roadRecordMinBytes(RoadForm form)
{
    return 4;
}

// In delta form the first entry is the absolute value and the rest are steps: 10, 2, -1 reads as
// 10, 12, 11. The caller has already checked that n entries fit.
static bool readArray(ByteReader& in, bool delta, int n, pelvector<vec3>& out)
{
    out.resize((size_t)n);
    vec3 sum;
    for (int i = 0; i < n; i++) {
        if (delta) {
            sum = sum + in.v3f24();
            out[i] = sum;
        } else {
            out[i] = in.v3();
        }
        // The sum is tested, not the step, since finite steps can still add up to infinity.
        if (!finite3(out[i]))
            return false;
    }
    return true;
}

bool readRoadRecord(ByteReader& in, RoadForm form, RoadRecord& out, bool convertOld)
{
    if (!in.fits(4))
        return false;
    uint32_t n = in.u32();
    // This one check covers all the arrays of the record. The count is compared unsigned before it
    // is cast to int, and the product is taken in 64 bits so that it cannot wrap.
    if (n > (uint32_t)MaxRoadDots || !in.fits((int64_t)n * roadRecordDotBytes(form)))
        return false;
    bool delta = form == RoadDelta || form == RoadOldDelta;
    bool old = form == RoadOldRaw || form == RoadOldDelta;
    if (!readArray(in, delta, (int)n, out.dots) || !readArray(in, delta, (int)n, out.shape))
        return false;
    if (!old)
        return readArray(in, delta, (int)n, out.bumps);
    // The old forms carry no bumps; their height sits in shape.y. Converting spreads it over the
    // three bump weights: a shape of (8, 0.5, 0) becomes (8, 0, 0) with bumps (0.5, 0.5, 0.5).
    // Without conversion the shape stays as stored and bumps is emptied, so the record can be
    // written back in its old form.
    out.bumps.resize(convertOld ? n : 0);
    if (convertOld) {
        for (uint32_t i = 0; i < n; i++) {
            float b = out.shape[i].y;
            out.bumps[i] = vec3(b, b, b);
            out.shape[i].y = 0;
        }
    }
    return true;
}

// Clears the byte that f24 fills with zero, so the result is exactly the value a reader will get
// back. This rounds towards zero.
static float truncate24(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, 4);
    bits &= 0xFFFFFF00u;
    memcpy(&f, &bits, 4);
    return f;
}

static void writeArray(Buffer& out, bool delta, int n, const pelvector<vec3>& a)
{
    vec3 prev;
    for (int i = 0; i < n; i++) {
        if (!delta) {
            out.writeVec3(a[i]);
            continue;
        }
        // prev follows the reader's running sum, not the true previous point, so truncation errors
        // do not pile up. If the reader stands at 9.999 where 10 was meant and the next value is
        // 12, the step before truncation is 2.001.
        vec3 d = a[i] - prev;
        d = vec3(truncate24(d.x), truncate24(d.y), truncate24(d.z));
        out.writeVec3Float24(d);
        prev = prev + d;
    }
}

// The count comes from dots, so shape, and bumps in the newer forms, must hold at least as many
// entries. The old forms leave bumps out: a record whose heights were moved there by conversion
// would lose them here.
void writeRoadRecord(Buffer& out, RoadForm form, const RoadRecord& road)
{
    int n = road.dots.size();
    bool delta = form == RoadDelta || form == RoadOldDelta;
    out.writeU32((uint32_t)n);
    writeArray(out, delta, n, road.dots);
    writeArray(out, delta, n, road.shape);
    if (form == RoadRaw || form == RoadDelta)
        writeArray(out, delta, n, road.bumps);
}

// ---- ops ----

void LevelOp::clear()
{
    code = 0;
    obj = obj2 = -1;
    word0 = word1 = 0;
    value = 0;
    for (vec3& v : vecs)
        v = vec3();
    // The lists have to start empty because the object record reader appends to them and uses
    // their sizes as indices.
    ids.resize(0);
    roads.resize(0);
    records.resize(0);
    partRefs.resize(0);
    partMeshes.resize(0);
    newMeshes.resize(0);
}

static bool readIds(ByteReader& in, LevelOp& op)
{
    if (!in.fits(4))
        return false;
    uint32_t n = in.u32();
    // The bytes left are the only limit on the count, so the product must be 64-bit: 0x40000000 *
    // 4 would wrap to 0 in 32 bits and let a huge resize through. Whether the ids name anything is
    // not checked here.
    if (!in.fits((int64_t)n * 4))
        return false;
    op.ids.resize(n);
    for (uint32_t i = 0; i < n; i++)
        op.ids[(int)i] = in.i32();
    return true;
}

static bool readObj(ByteReader& in, int32_t& obj)
{
    if (!in.fits(4))
        return false;
    obj = in.i32();
    return true;
}

// n must not exceed the size of op.vecs; the callers pass 1 or 4.
static bool readVecs(ByteReader& in, LevelOp& op, int n)
{
    if (!in.fits(12 * n))
        return false;
    for (int i = 0; i < n; i++) {
        op.vecs[i] = in.v3();
        if (!finite3(op.vecs[i]))
            return false;
    }
    return true;
}

static bool readRoadList(ByteReader& in, LevelOp& op, RoadForm form, bool convertOld)
{
    if (!in.fits(4))
        return false;
    uint32_t count = in.u32();
    // Every road needs at least its dot count: refuse before resizing anything.
    if (count > (uint32_t)MaxRoadIndex || !in.fits((int64_t)count * roadRecordMinBytes(form)))
        return false;
    op.roads.resize(count);
    for (uint32_t i = 0; i < count; i++)
        if (!readRoadRecord(in, form, op.roads[(int)i], convertOld))
            return false;
    return true;
}

// One new mesh of op 30: vertex count, vertices, face-word count, face words.
static bool readRecordMesh(ByteReader& in, pmesh& m)
{
    m.reset();
    if (!in.fits(4))
        return false;
    uint32_t nv = in.u32();
    if (nv > (uint32_t)MaxMeshVertices || !in.fits((int64_t)nv * 12))
        return false;
    m.verts.resize(nv);
    for (uint32_t i = 0; i < nv; i++) {
        m.verts[(int)i] = in.v3();
        if (!finite3(m.verts[(int)i]))
            return false;
    }
    if (!in.fits(4))
        return false;
    // This counts 16-bit words, not faces: a triangle takes four words and a quad five.
    uint32_t nf = in.u32();
    if (!in.fits((int64_t)nf * 2))
        return false;
    m.faces.resize(nf);
    for (uint32_t i = 0; i < nf; i++)
        m.faces[(int)i] = in.i16();
    // Every face: a count of at least 3 whose indices fit in the words and name vertices.
    uint32_t at = 0;
    while (at < nf) {
        // For the words 3 0 1 2 4 0 2 3 1 the walk goes from 0 to 4 to 9 and ends exactly at nf.
        // The count is tested for being at least 3 before it is cast to unsigned, so a negative
        // word cannot pass as a large length.
        int c = m.faces[(int)at];
        if (c < 3 || at + 1 + (uint32_t)c > nf)
            return false;
        for (int k = 1; k <= c; k++) {
            int v = m.faces[(int)(at + k)];
            if (v < 0 || (uint32_t)v >= nv)
                return false;
        }
        at += 1 + (uint32_t)c;
    }
    // An empty face list gets through the loop above, so it is refused here. validate comes after
    // the loop, when the indices are known to name vertices.
    if (nf == 0 || !m.validate(MaxConvexFaces))
        return false;
    m.finalize();
    return true;
}

// Without a scene, or for a slot beyond its end, the answer is false and the reader expects a
// record for that slot.
static bool slotHasJoints(const Scene* scene, int slot)
{
    if (!scene || slot >= scene->objectCount())
        return false;
    return scene->objs[slot].joints != nullptr;
}

// Slots whose object has joints have no record in the stream, so the bytes can be read correctly
// only against a scene with the same jointed slots as when they were written. With a count of 3
// and joints on slot 1, two records follow, for slots 0 and 2; a mismatch would put the rest of
// the op out of step.
static bool readObjectRecordList(ByteReader& in, LevelOp& op, const Scene* scene)
{
    if (!in.fits(4))
        return false;
    uint32_t count = in.u32();
    if (count > (uint32_t)OBJPERSCENE)
        return false;
    op.word0 = count;
    for (int slot = 0; slot < (int)count; slot++) {
        if (slotHasJoints(scene, slot))
            continue;
        if (!in.fits(ObjectRecordBytes))
            return false;
        ObjectRecord r;
        r.slot = slot;
        r.position = in.v3();
        r.rotation = in.v3();
        r.densityScale = in.f32();
        r.shatterThreshold = in.f32();
        r.breakSound = (int8_t)in.u8();
        r.state = in.u8();
        r.material = in.u8();
        // Signed, so a byte of 128 or more becomes negative and the part loops run zero times.
        r.partCount = (int8_t)in.u8();
        r.firstPart = op.partRefs.size();
        // Stored before the removal test, since readObjectRecords needs the record to remove the
        // slot. A removal has no part list in the stream even if its partCount is not zero, so
        // users of the record must look at the material first.
        op.records.push_back(r);
        if (r.material == MatRemoveRecord)
            continue;
        if (!isMaterialRow(r.material) || !finite3(r.position) || !finite3(r.rotation) ||
            !std::isfinite(r.densityScale) || !std::isfinite(r.shatterThreshold))
            return false;
        for (int p = 0; p < r.partCount; p++) {
            if (!in.fits(4))
                return false;
            int32_t ref = in.i32();
            op.partRefs.push_back(ref);
            // -1 means a new mesh follows; any other reference must name one already read in this
            // op. The references -1, -1, 0 give partMeshes 0, 1, 0. partRefs keeps the raw values
            // for the writer and grows in step with partMeshes, so firstPart indexes both.
            if (ref == -1) {
                pmesh& m = op.newMeshes.push_back();
                if (!readRecordMesh(in, m))
                    return false;
                op.partMeshes.push_back(op.newMeshes.size() - 1);
            } else {
                if (ref < 0 || ref >= op.newMeshes.size())
                    return false;
                op.partMeshes.push_back(ref);
            }
        }
    }
    return true;
}

// Reads the code and then the fields that op has; the && chains also fix the order in which fields
// are read. On failure op may be partly filled and the position is wherever reading stopped, which
// the two wrappers below put right.
static bool parseOp(ByteReader& in, LevelOp& op, const Scene* scene, bool convertOld)
{
    op.clear();
    if (!in.fits(4))
        return false;
    op.code = in.u32();
    switch (op.code) {
    case OpMovePending:
    case OpRotateGroup:
        return readObj(in, op.obj) && readVecs(in, op, 1);
    case OpScalePending:
        // A zero factor would flatten the object and a negative one would mirror it, so both are
        // refused.
        return readObj(in, op.obj) && readVecs(in, op, 1) && positive3(op.vecs[0]);
    case OpDuplicate:
    case OpRemove:
    case OpClearTemplate:
        return readObj(in, op.obj);
    case OpRoadOldRaw:
    case OpRoadRaw: {
        if (!in.fits(4))
            return false;
        op.word0 = in.u32();
        // Limits the index but does not tell whether that road exists.
        if (op.word0 >= (uint32_t)MaxRoadIndex)
            return false;
        op.roads.resize(1);
        return readRoadRecord(in, op.code == OpRoadRaw ? RoadRaw : RoadOldRaw, op.roads[0], convertOld);
    }
    case OpNewRoad:
        return readVecs(in, op, 1);
    case OpRotateSelection:
    case OpMoveSelection:
    case OpTranslateList:
        return readVecs(in, op, 1) && readIds(in, op);
    case OpScaleList:
        return readVecs(in, op, 1) && positive3(op.vecs[0]) && readIds(in, op);
    case OpDuplicateList:
    case OpRemoveList:
        return readIds(in, op);
    case OpSubtract:
        return readObj(in, op.obj) && readIds(in, op);
    case OpTransformList:
        return readVecs(in, op, 4) && readIds(in, op);
    case OpRoadsOldDelta:
        return readRoadList(in, op, RoadOldDelta, convertOld);
    case OpRoadsDelta:
        return readRoadList(in, op, RoadDelta, convertOld);
    case OpNothing:
    case OpMirrorX:
    case OpExtendedSet:
    case OpResetTruck:
    case OpScatterTruck:
    case OpSecondTruck:
        return true;
    case OpMerge:
        return readObj(in, op.obj) && readObj(in, op.obj2);
    case OpMoveFace:
        if (!readObj(in, op.obj) || !in.fits(12))
            return false;
        op.word0 = in.u32();
        op.word1 = in.u32();
        op.value = in.f32();
        return std::isfinite(op.value);
    case OpDensity:
        if (!readObj(in, op.obj) || !in.fits(4))
            return false;
        op.value = in.f32();
        return std::isfinite(op.value);
    case OpHeader:
        if (!in.fits(8))
            return false;
        op.word0 = in.u32();
        op.word1 = in.u32();
        return true;
    case OpObjectRecords:
        return readObjectRecordList(in, op, scene);
    case OpSetMaterial:
        if (!in.fits(4))
            return false;
        op.word0 = in.u32();
        return isMaterialRow(op.word0) && readIds(in, op);
    default:
        return false; // 0, 27 and anything above 32
    }
}

// Old road forms come out converted, with their heights in bumps. On failure the position is back
// at the start of the op and the contents of op must not be used.
bool parseLevelOp(ByteReader& in, LevelOp& op, const Scene* scene)
{
    int at = in.pos;
    if (parseOp(in, op, scene, true))
        return true;
    in.pos = at;
    return false;
}

// Keeps old roads as they are stored, which is what an op needs if writeLevelOp is to write it
// back in the same form.
bool parseLevelOpRaw(ByteReader& in, LevelOp& op, const Scene* scene)
{
    int at = in.pos;
    if (parseOp(in, op, scene, false))
        return true;
    in.pos = at;
    return false;
}

static void writeIds(Buffer& out, const LevelOp& op)
{
    out.writeU32((uint32_t)op.ids.size());
    for (int i = 0; i < op.ids.size(); i++)
        out.writeU32((uint32_t)op.ids[i]);
}

static void writeRecordMesh(Buffer& out, const pmesh& m)
{
    out.writeU32((uint32_t)m.verts.size());
    for (int i = 0; i < m.verts.size(); i++)
        out.writeVec3(m.verts[i]);
    // faces.size() is the number of words, count words included, as readRecordMesh expects.
    out.writeU32((uint32_t)m.faces.size());
    for (int i = 0; i < m.faces.size(); i++)
        out.writeBytes(&m.faces[i], 2);
}

// Slots are not written: the reader works them out from the order of the records and the jointed
// slots of its scene. The records must therefore stay in slot order.
static void writeRecords(Buffer& out, const LevelOp& op)
{
    out.writeU32(op.word0);
    int written = 0; // new meshes are written at their first use
    for (int i = 0; i < op.records.size(); i++) {
        const ObjectRecord& r = op.records[i];
        out.writeVec3(r.position);
        out.writeVec3(r.rotation);
        out.writeFloat(r.densityScale);
        out.writeFloat(r.shatterThreshold);
        uint8_t tail[4] = {(uint8_t)r.breakSound, r.state, r.material, (uint8_t)r.partCount};
        out.writeBytes(tail, 4);
        if (r.material == MatRemoveRecord)
            continue;
        for (int p = 0; p < r.partCount; p++) {
            int32_t ref = op.partRefs[r.firstPart + p];
            out.writeU32((uint32_t)ref);
            // newMeshes is in the order of the -1 references, so a running counter finds the right
            // one: for -1, 0, -1 it writes mesh 0 and then mesh 1.
            if (ref == -1)
                writeRecordMesh(out, op.newMeshes[written++]);
        }
    }
}

// The counterpart of parseOp: a change to the fields or their order in one has to be made in the
// other. The op is taken as complete, so a single-road op must have its roads[0].
void writeLevelOp(Buffer& out, const LevelOp& op)
{
    out.writeU32(op.code);
    switch (op.code) {
    case OpMovePending:
    case OpRotateGroup:
    case OpScalePending:
        out.writeU32((uint32_t)op.obj);
        out.writeVec3(op.vecs[0]);
        break;
    case OpDuplicate:
    case OpRemove:
    case OpClearTemplate:
        out.writeU32((uint32_t)op.obj);
        break;
    case OpRoadOldRaw:
    case OpRoadRaw:
        out.writeU32(op.word0);
        writeRoadRecord(out, op.code == OpRoadRaw ? RoadRaw : RoadOldRaw, op.roads[0]);
        break;
    case OpNewRoad:
        out.writeVec3(op.vecs[0]);
        break;
    case OpRotateSelection:
    case OpMoveSelection:
    case OpTranslateList:
    case OpScaleList:
        out.writeVec3(op.vecs[0]);
        writeIds(out, op);
        break;
    case OpDuplicateList:
    case OpRemoveList:
        writeIds(out, op);
        break;
    case OpSubtract:
        out.writeU32((uint32_t)op.obj);
        writeIds(out, op);
        break;
    case OpTransformList:
        for (int i = 0; i < 4; i++)
            out.writeVec3(op.vecs[i]);
        writeIds(out, op);
        break;
    case OpRoadsOldDelta:
    case OpRoadsDelta:
        out.writeU32((uint32_t)op.roads.size());
        for (int i = 0; i < op.roads.size(); i++)
            writeRoadRecord(out, op.code == OpRoadsDelta ? RoadDelta : RoadOldDelta, op.roads[i]);
        break;
    case OpMerge:
        out.writeU32((uint32_t)op.obj);
        out.writeU32((uint32_t)op.obj2);
        break;
    case OpMoveFace:
        out.writeU32((uint32_t)op.obj);
        out.writeU32(op.word0);
        out.writeU32(op.word1);
        out.writeFloat(op.value);
        break;
    case OpDensity:
        out.writeU32((uint32_t)op.obj);
        out.writeFloat(op.value);
        break;
    case OpHeader:
        out.writeU32(op.word0);
        out.writeU32(op.word1);
        break;
    case OpObjectRecords:
        writeRecords(out, op);
        break;
    case OpSetMaterial:
        out.writeU32(op.word0);
        writeIds(out, op);
        break;
    // Ops without fields, such as OpMirrorX, end up here and consist of their code alone.
    default:
        break;
    }
}
