// Joint phases of the step. The step and the solver call them at their fixed places; the
// joint rows themselves (point, angular, limit and spring rows, drift correction, the lost
// wheel) and breaking come with the joint and breaking work. Until then a scene with car
// blocks steps its joints as if they were not there.

#include <cstring>

#include "foundation/pelassert.h"
#include "physics/scene.h"

void Scene::addJointRows(Joint& joint) {}
void Scene::setupJointAngular(Contact& row) {}
void Scene::solveAngularLimits() {}
void Scene::solveJointAngular() {}
void Scene::applyLimitCorrections() {}
void Scene::correctJointDrift() {}
void Scene::checkBreaking() {}
void Scene::testWheelLost(Contact& row) {}

Joint::Joint()
{
    memset((void*)this, 0, sizeof(*this));
}

vec3& Joint::anchorFor(const SceneObject& obj)
{
    if (objs[0] == &obj)
        return anchors[0];
    PELASSERT(objs[1]==&obj, 0, 0);
    return anchors[1];
}

SceneObject* Joint::otherObject(const SceneObject& obj)
{
    if (objs[0] == &obj)
        return objs[1];
    PELASSERT(objs[1] == &obj, 0, 0);
    return objs[0];
}

void Joint::updateWorldAnchor()
{
    worldAnchor = (objs[0]->frame.transform(anchors[0]) + objs[1]->frame.transform(anchors[1])) * 0.5f;
}

vec3 Joint::relativeAngularVelocity() const
{
    return objs[0]->angularVelocity - objs[1]->angularVelocity;
}

void Joint::applyAngularImpulse(const vec3& L)
{
    objs[0]->applyAngularImpulse(L.negate());
    objs[1]->applyAngularImpulse(L);
}
