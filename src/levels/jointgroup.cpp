// Moving an object together with everything jointed to it.

#include "levels/levels.h"
#include "physics/scene.h"

namespace {

// Objects moved by the current call; a group never holds more than the scene's objects.
SceneObject* moved[OBJPERSCENE];
int movedCount;

bool wasMoved(const SceneObject* o)
{
    for (int i = 0; i < movedCount; i++)
        if (moved[i] == o)
            return true;
    return false;
}

void moveGroup(SceneObject* obj, SceneObject* from, const ::frame& F)
{
    if (movedCount < OBJPERSCENE)
        moved[movedCount++] = obj;
    obj->frame = F.compose(obj->frame);
    obj->updateTransforms();
    for (JointNode* n = obj->joints; n; n = n->next) {
        Joint* j = n->joint;
        // A copied or dead object can hold nodes of joints that no longer name it.
        if (j->objs[0] != obj && j->objs[1] != obj)
            continue;
        SceneObject* o = j->otherObject(*obj);
        if (o && o != from && !wasMoved(o))
            moveGroup(o, obj, F);
    }
}

} // namespace

void transformJointGroup(SceneObject* obj, SceneObject* from, const ::frame& F)
{
    movedCount = 0;
    moveGroup(obj, from, F);
}

void rotateJointGroup(SceneObject* obj, SceneObject* from, const vec3& r, const vec3& c)
{
    ::frame F;
    F.setIdentity();
    F.rotation.rotateRowsByVector(r);
    F.position = c - F.rotation.apply(c);
    transformJointGroup(obj, from, F);
}
