// The extended object set and its mechanisms. Palette objects marked as templates (drawFlag 1)
// are meant to be duplicated; the run start removes the templates themselves.

#include "levels/extendedset.h"

#include <cmath>

#include "levels/levels.h"
#include "physics/fullcar.h"
#include "physics/scene.h"
#include "physics/wheelshape.h"

namespace {

// Sizes of the fixed layout; the twelve cuts of the cylinder are 30 degrees apart so that the
// prism closes and stays centred on its axis. Triples are stored z first.
const float paletteValues[ExtendedSetValues] = {
    3.2f, 0.08f, 3.2f,        // basket half extents
    0.4f, 0.2f, 0.6f,         // inner basket
    -20.0f, 0.2f, -36.8f,     // red barrel position
    0.32f, 0.16f, 0.48f,      // red barrel
    0.32f, 0.16f, 0.48f,      // yellow barrel
    0.16f, 0.8f, 0.8f,        // pink box
    -16.8f,                   // cylinder x
    -0.64f,                   // cylinder end: centre z, then half extents
    0.16f, 0.24f, 0.24f,
    0.48f, 0.24f, 0.24f,      // cylinder body before its cuts
    0.224f, 0.5235988f, 0.224f, 0.5235988f, 0.224f, 0.5235988f, 0.224f, 0.5235988f,
    0.224f, 0.5235988f, 0.224f, 0.5235988f, 0.224f, 0.5235988f, 0.224f, 0.5235988f,
    0.224f, 0.5235988f, 0.224f, 0.5235988f, 0.224f, 0.5235988f, 0.224f, 0.5235988f,
    0.64f,                    // cap: centre z, then half extents
    0.16f, 0.24f, 0.24f,
    -12.0f,                   // pin x
};

constexpr int32_t MatParkingLot = MatParkingArea;
constexpr float PinRadius = 0.2f;
constexpr float FixedPinRadius = 0.3f;
constexpr float PinWeight = 0.25f;
constexpr int PinBlockBodyLimit = 127; // one joint may register two more bodies

// Read position in extendedSetTable.values, shared by next and nextTriple. addExtendedSet sets it
// to 0 and then reads in exactly the table's order, so moving one read shifts the meaning of the
// values after it.
int cursor;

float next()
{
    // A table shorter than the layout yields zeros from here on instead of a read past its end.
    if (cursor >= (int)extendedSetTable.count)
        return 0.0f;
    return extendedSetTable.values[cursor++];
}

// A triple read z, then y, then x.
vec3 nextTriple()
{
    // Three statements, because C++ leaves the evaluation order of constructor arguments open. The
    // values 0.4, 0.2, 0.6 come back as (0.6, 0.2, 0.4).
    float z = next();
    float y = next();
    float x = next();
    return vec3(x, y, z);
}

pmesh& addBox(SceneObject& o, const vec3& half, const vec3& centre, int32_t material)
{
    ::frame at;
    at.setIdentity();
    at.position = centre;
    pmesh& m = o.parts.push_back();
    m.makeBox(half.x, half.y, half.z, at);
    m.finalize();
    m.material = material;
    return m;
}

// Cuts a box into a prism: each cut by (n, d), then n turned about z.
void cutPrism(pmesh& m, int cuts, float distance, float angle)
{
    // The first cut faces +x and each later one is turned by angle, so 12 cuts of 0.5235988 rad
    // (30 degrees) go once round the axis.
    vec3 n(1, 0, 0);
    for (int i = 0; i < cuts; i++) {
        m.cutLocal(plane(n, distance), false);
        n.rotateBy(vec3(0, 0, angle));
    }
    m.finalize();
}

// Does not test addObject's result, so a free slot is a precondition. For op 26, validateOp asks
// for room for 8 objects, which is what either layout places.
SceneObject* placeObject(Scene& scene, const vec3& position)
{
    SceneObject* o = scene.addObject();
    o->frame.setIdentity();
    o->frame.position = position;
    return o;
}

void setUp(SceneObject& o, bool isStatic, float density, float shatter, bool isTemplate)
{
    o.densityScale = density;
    o.shatterThreshold = shatter;
    o.drawFlag = isTemplate ? 1 : 0;
    o.finalize(nullptr, isStatic, !isStatic);
    o.updateTransforms();
}

void addPinShape(SceneObject& o, float radius, int32_t material)
{
    WheelShape& w = o.wheelShapes.push_back();
    w = WheelShape();
    w.local.setIdentity();
    w.local.rotation = w.local.rotation.scaled(radius);
    w.material = material;
    w.computeRadius();
}

// Tells a cylinder by its part count and the material of part 1: three parts as placed, two once
// buildCylinder has dropped the cap. The count is tested before parts[1] is read.
bool isCylinder(const SceneObject& o, int parts)
{
    return o.isAlive() && o.parts.size() == parts && o.parts[1].material == MatCylinder;
}

int blockIndex(Scene& scene, const FullCar* block)
{
    return (int)(block - &scene.cars[0]);
}

// Splits a placed cylinder in two: the object itself keeps its end and body, and a new piston
// object is joined to it by a slider in a block of its own. Without a free object slot the
// cylinder merely loses its cap; without a free block it gets a piston but no joint.
void buildCylinder(Scene& scene, SceneObject& cyl)
{
    cyl.parts.resize(2); // the cap goes
    if (scene.objectCount() >= OBJPERSCENE)
        return;
    // The piston is built at a standard size and scaled to fit, with the scale read from a vertex
    // of the end piece. A corner at x 0.24 gives 0.24 * 3.3333333 = 0.8, which brings the piston's
    // 0.3 half width to 0.24; a corner at z -0.8 gives s.z = 1.33.
    const vec3 v = cyl.parts[0].verts[0];
    vec3 s(v.x * 3.3333333f, v.y * 3.3333333f, v.z * -1.6666666f);
    SceneObject& piston = *scene.addObject();
    addBox(piston, vec3(0.3f, 0.3f, 0.2f), vec3(0, 0, 0.8f), MatCylinderCap);
    pmesh& rod = addBox(piston, vec3(0.3f, 0.3f, 0.6f), vec3(0, 0, 0), MatCylinder);
    cutPrism(rod, 12, 0.22f, 0.5235988f);
    rod.material = MatCylinder;
    piston.frame = cyl.frame;
    piston.densityScale = cyl.densityScale;
    if (scene.cars.size() < MaxCarBlocks) {
        FullCar& block = scene.cars.push_back();
        block.reset();
        vec3 anchor = cyl.frame.position + cyl.frame.rotation.row(2) * s.z;
        Joint* j = block.addJoint(&piston, &cyl, anchor, vec3(0, 0, 1), vec3(0, 0, 1), vec3(1, 0, 0), vec3(1, 0, 0),
                                  99.0f, 1.0f, -1);
        if (j)
            j->flags |= JointSlider;
        block.MechanismKind = BlockCylinder;
        block.actuatorStroke = s.z;
    }
    piston.scale(s.x, s.y, s.z);
    piston.finalize(nullptr, false, false);
    piston.computeInertia();
    cyl.computeInertia();
    cyl.makeStatic();
}

// What a pin's end does to the joint: a cylinder body moves the pin into the cylinder's block,
// a pin group leaves it, anything else (a vehicle) cancels it.
bool pinEnd(SceneObject& end, SceneObject& other, float& w, FullCar*& target)
{
    FullCar* block = end.ownerBlock;
    if (!block)
        return true;
    if (block->MechanismKind == BlockPinGroup)
        return true;
    if (block->MechanismKind != BlockCylinder)
        return false;
    SceneObject* second = block->bodies[1];
    second->finalize(nullptr, false, true);
    second->parts[0].material = MatCylinderCap;
    SceneObject* notEnd = block->bodies[0] == &end ? block->bodies[1] : block->bodies[0];
    notEnd->parent = &other;
    // PinWeight 0.25 becomes 0.5 for one cylinder end and 1.0 when both ends are cylinder bodies.
    // In that case the second call decides target, so the joint goes into B's block.
    w = w * 2.0f;
    target = block;
    return true;
}

// Joins the two objects the pin touches. pinBlock is the group shared by the pins of one run
// start: it is opened on first need, handed back through the reference, and replaced when full.
void buildPin(Scene& scene, int pinIndex, FullCar*& pinBlock)
{
    SceneObject& pin = scene.objs[pinIndex];
    pin.updateTransforms();
    SceneObject* touched[3];
    int found = 0;
    for (int i = 0; i < scene.objectCount() && found < 3; i++) {
        SceneObject& o = scene.objs[i];
        if (i == pinIndex || !o.isAlive())
            continue;
        for (int k = 0; k < o.parts.size(); k++) {
            // One touching part is enough, and the break keeps an object from being counted twice.
            // The search ends at a third object, because only exactly two can be joined.
            if (pin.wheelShapes[0].collide(o.parts[k], scene, &o, &pin, nullptr, 1.0f) != 0) {
                touched[found++] = &o;
                break;
            }
        }
    }
    if (found != 2 || scene.cars.size() >= MaxCarBlocks)
        return;
    SceneObject& A = *touched[0];
    SceneObject& B = *touched[1];
    // Looked up before addJoint, since afterwards the search could return the new joint itself.
    Joint* remembered = A.isStatic() ? B.jointWith(A) : A.jointWith(B);

    FullCar* target = nullptr;
    if (pinBlock && pinBlock->jointCount < MaxBlockJoints && pinBlock->bodyCount <= PinBlockBodyLimit) {
        target = pinBlock;
    } else if (scene.cars.size() < MaxCarBlocks) {
        FullCar& block = scene.cars.push_back();
        block.reset();
        block.MechanismKind = BlockPinGroup;
        pinBlock = &block;
        target = pinBlock;
    }
    float w = PinWeight;
    // Both ends must agree, and target may be switched to a cylinder's block here. If the pin is
    // refused, a group opened above stays in pinBlock for the next pin.
    if (!pinEnd(A, B, w, target) || !pinEnd(B, A, w, target) || !target)
        return;
    Joint* j = target->addJoint(&A, &B, pin.frame.position, vec3(0, 1, 0), vec3(0, 1, 0), vec3(1, 0, 0),
                                vec3(1, 0, 0), 99.0f, 99.0f, -1);
    if (j) {
        j->linked = remembered;
        // With inverse masses of 0.5 on both sides and w 0.25 this gives 0.25 / 1.0 = 0.25;
        // heavier bodies have smaller inverse masses and get a larger value.
        j->axleOffset = w / (B.invMass + A.invMass);
    }
}

} // namespace

ExtendedSetTable extendedSetTable = {ExtendedSetValues, paletteValues};

// premiumMode marks the scene as holding the set: it stops a second call here and lets
// buildExtendedMechanisms work. An empty table hands over to the fixed layout, which sets the mark
// itself.
void addExtendedSet()
{
    Scene& scene = *mainScene;
    if (scene.premiumMode)
        return;
    cursor = 0;
    if (extendedSetTable.count == 0) {
        addExtendedSetFixed();
        return;
    }
    scene.premiumMode = 1;

    SceneObject* o = placeObject(scene, vec3(-32, 0, -20));
    addBox(*o, nextTriple(), vec3(0, 0, 0), MatBasket);
    setUp(*o, true, 1.0f, o->shatterThreshold, true);

    o = placeObject(scene, vec3(-42, 0.25f, -20));
    addBox(*o, nextTriple(), vec3(0, 0, 0), MatGreenCargo);
    setUp(*o, false, 2.2f, 0.5f, true);

    vec3 red = nextTriple();
    o = placeObject(scene, red);
    addBox(*o, nextTriple(), vec3(0, 0, 0), MatRedCargo);
    setUp(*o, false, 1.0f, 0.5f, true);

    o = placeObject(scene, vec3(-49, 0.25f, -20));
    addBox(*o, nextTriple(), vec3(0, 0, 0), MatYellowCargo);
    setUp(*o, false, 1.0f, 0.5f, true);

    o = placeObject(scene, vec3(-54, 0, -20));
    addBox(*o, nextTriple(), vec3(0, 2, 0), MatPink);
    setUp(*o, false, 5.0f, 0.1f, true);

    // Part order matters: end, body, cap. isCylinder looks at parts[1], buildCylinder measures
    // parts[0] and drops parts[2].
    o = placeObject(scene, vec3(next(), 2, -20));
    float endZ = next();
    addBox(*o, nextTriple(), vec3(0, 0, endZ), MatConcrete);
    pmesh& body = addBox(*o, nextTriple(), vec3(0, 0, 0), MatCylinder);
    vec3 n(1, 0, 0);
    for (int i = 0; i < 12; i++) {
        float d = next();
        float a = next();
        body.cutLocal(plane(n, d), false);
        n.rotateBy(vec3(0, 0, a));
    }
    body.finalize();
    body.material = MatCylinder;
    float capZ = next();
    addBox(*o, nextTriple(), vec3(0, 0, capZ), MatCylinderCap);
    o->densityScale = 10.0f;
    o->finalize(nullptr, false, true);
    o->updateTransforms();

    o = placeObject(scene, vec3(next(), 2, -20));
    addPinShape(*o, PinRadius, MatJointPin);
    setUp(*o, true, o->densityScale, o->shatterThreshold, false);

    o = placeObject(scene, vec3(0, 0, 0));
    addBox(*o, vec3(2.0f, 1.0f, 0.1f), vec3(-21, 1, -25), MatTrigger);
    o->isTrigger = 1;
    setUp(*o, true, o->densityScale, o->shatterThreshold, true);
}

// This layout also goes through buildExtendedMechanisms: its concrete cylinder is ignored there,
// but its pin has one wheel shape and is treated like any other.
void addExtendedSetFixed()
{
    Scene& scene = *mainScene;
    scene.premiumMode = 1;
    const vec3 zero(0, 0, 0);

    SceneObject* o = placeObject(scene, vec3(-32, 0, -10));
    addBox(*o, vec3(3.2f, 0.08f, 3.2f), zero, MatConcrete);
    setUp(*o, true, o->densityScale, o->shatterThreshold, false);

    o = placeObject(scene, vec3(-42, 0.25f, 60));
    addBox(*o, vec3(0.6f, 0.2f, 0.4f), zero, MatConcrete);
    setUp(*o, true, 2.2f, 0.5f, false);

    o = placeObject(scene, vec3(-36.8f, 0.2f, 48));
    addBox(*o, vec3(0.48f, 0.16f, 0.32f), zero, MatConcrete);
    setUp(*o, true, 1.0f, 0.5f, false);

    o = placeObject(scene, vec3(-49, 0.25f, 60));
    addBox(*o, vec3(0.48f, 0.16f, 0.32f), zero, MatConcrete);
    setUp(*o, true, 1.0f, 0.5f, false);

    o = placeObject(scene, vec3(-54, 0, 60));
    addBox(*o, vec3(0.8f, 0.8f, 0.16f), vec3(0, 2, 0), MatConcrete);
    setUp(*o, true, 5.0f, 0.1f, false);

    o = placeObject(scene, vec3(-16.8f, 2, 60));
    addBox(*o, vec3(0.24f, 0.24f, 0.16f), vec3(0, 0, -0.64f), MatConcrete);
    pmesh& body = addBox(*o, vec3(0.24f, 0.24f, 0.48f), zero, MatConcrete);
    cutPrism(body, 12, 0.224f, 0.41887903f);
    body.material = MatConcrete;
    addBox(*o, vec3(0.24f, 0.24f, 0.16f), vec3(0, 0, 0.64f), MatConcrete);
    setUp(*o, true, 10.0f, o->shatterThreshold, false);

    // The pin's x is the table's first value: 0 for an empty table.
    o = placeObject(scene, vec3(extendedSetTable.count > 0 ? extendedSetTable.values[0] : 0.0f, 2, -20));
    addPinShape(*o, FixedPinRadius, MatConcrete);
    setUp(*o, true, o->densityScale, o->shatterThreshold, false);

    o = placeObject(scene, zero);
    addBox(*o, vec3(8.0f, 4.0f, 0.1f), vec3(-18, 4, -20), MatPlain);
    setUp(*o, true, o->densityScale, o->shatterThreshold, false);
    o->makeStatic();
}

// The order matters. Cylinders come first, so that pins can touch the pistons and find their
// blocks; plates come last, because they look for cylinders that are down to two parts and have a
// block.
void buildExtendedMechanisms(Scene& scene)
{
    if (!scene.premiumMode)
        return;
    // Fixed before the loop, so the pistons that buildCylinder appends are not visited.
    int count = scene.objectCount();
    for (int i = 0; i < count; i++)
        if (isCylinder(scene.objs[i], 3))
            buildCylinder(scene, scene.objs[i]);

    FullCar* pinBlock = nullptr;
    count = scene.objectCount();
    for (int i = 0; i < count; i++) {
        SceneObject& o = scene.objs[i];
        if (!o.isAlive() || o.wheelShapes.size() != 1 || o.joints)
            continue;
        buildPin(scene, i, pinBlock);
        o.remove();
    }

    for (int i = 0; i < scene.objectCount(); i++) {
        SceneObject& t = scene.objs[i];
        if (!t.isAlive() || !t.isTrigger)
            continue;
        float best = 1e35f;
        SceneObject* nearest = nullptr;
        for (int k = 0; k < scene.objectCount(); k++) {
            SceneObject& c = scene.objs[k];
            if (!isCylinder(c, 2))
                continue;
            float d = (float)(c.frame.position - t.frame.position).lengthSq();
            if (d < best) {
                best = d;
                nearest = &c;
            }
        }
        if (nearest && nearest->ownerBlock) {
            t.triggerBlock = blockIndex(scene, nearest->ownerBlock);
            nearest->ownerBlock->triggerControlled = 1;
        }
    }
}

void fitParkingLot(float L)
{
    if (!(L > 0) || !std::isfinite(L))
        return;
    Scene& scene = *mainScene;
    // Taken before the loop, so the end pieces added below are not fitted in turn. The loop starts
    // at 1 because object 0 is the ground.
    int count = scene.objectCount();
    for (int i = 1; i < count; i++) {
        SceneObject* area = &scene.objs[i];
        if (!area->isAlive() || area->parts.size() != 1 || area->parts[0].material != MatParkingLot)
            continue;
        pmesh& part = area->parts[0];
        part.computeLocalBox();
        float len = part.localMax.z - part.localMin.z;
        float mid = (float)(((double)part.localMin.z + part.localMax.z) * 0.5);
        // An area without length cannot be fitted.
        if (!(len > 0))
            continue;
        if (len < L) {
            area->scale(1, 1, L / len);
            continue;
        }
        if (!(len > L))
            continue;
        // For an area from z -5 to 5 and L 6, mid is 0 and half is 3: the pieces keep z 3 to 5 and
        // -5 to -3, the area itself -3 to 3. The pieces are copied before the area is cut, as they
        // need its full mesh.
        float half = L * 0.5f;
        for (int end = 0; end < 2; end++) {
            SceneObject* piece = scene.addObject();
            // With no slot left an end is missing, but the middle is still cut to length.
            if (!piece)
                break;
            // Fetched again because addObject may have moved the object array.
            area = &scene.objs[i];
            *piece = *area;
            pmesh& m = piece->parts[0];
            m.material = MatConcrete;
            m.texScale = vec3(1, 1, 1);
            if (end == 0)
                m.cutLocal(plane(vec3(0, 0, -1), -(mid + half)), false);
            else
                m.cutLocal(plane(vec3(0, 0, 1), mid - half), false);
            if (m.faces.size() == 0 || m.verts.size() == 0) {
                piece->remove();
                continue;
            }
            m.finalize();
            m.computeLocalBox();
            float h = m.localMax.y - m.localMin.y;
            // Takes 0.06 off the height: 0.3 becomes 0.3 * 0.8 = 0.24. Flat pieces up to 0.1 stay
            // as they are, since the factor falls to zero at 0.06.
            if (h > 0.1f)
                piece->scale(1, (float)(1 - 0.06 / h), 1);
            piece->updateTransforms();
            piece->finalize(nullptr, true, false);
        }
        area = &scene.objs[i];
        pmesh& m = area->parts[0];
        m.cutLocal(plane(vec3(0, 0, 1), mid + half), false);
        m.cutLocal(plane(vec3(0, 0, -1), -(mid - half)), false);
        if (m.faces.size() == 0 || m.verts.size() == 0) {
            area->remove();
            continue;
        }
        m.finalize();
        m.computeLocalBox();
        // Measured after the cuts: a length of 6 gives 2 / 6 = 0.333, so scale times length is 2
        // whatever L is.
        m.texScale = vec3(1, 2.0f / (m.localMax.z - m.localMin.z), 1);
        area->updateTransforms();
        area->finalize(nullptr, true, false);
    }
}
