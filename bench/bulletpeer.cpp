/*
 * Turns a box scene description into a world of rigid bodies, steps it and reads figures back from
 * it. The create call adds the ground first and then the boxes in scene order, so body 0 is the
 * ground and body i + 1 is box i. The world keeps raw pointers to what it was given, so bodies,
 * motion states and shapes are also listed beside it and freed from those lists at the end.
 */
#include "bulletpeer.h"

#include <btBulletDynamicsCommon.h>

// The world takes the addresses of the four members above it, so it must stay declared after them:
// they are then built before it and destroyed after it.
struct bulletworld {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    btAlignedObjectArray<btCollisionShape*> shapes;
    btAlignedObjectArray<btRigidBody*> bodies;
    btAlignedObjectArray<btDefaultMotionState*> states;
};

namespace {

btRigidBody* addBody(bulletworld* w, const float* pos, const float* half, float mass) {
    btCollisionShape* shape = new btBoxShape(btVector3(half[0], half[1], half[2]));
    w->shapes.push_back(shape);
    btVector3 inertia(0, 0, 0);
    // Mass 0 makes a static body, which needs no inertia.
    if (mass > 0) shape->calculateLocalInertia(mass, inertia);
    btTransform at;
    at.setIdentity();
    at.setOrigin(btVector3(pos[0], pos[1], pos[2]));
    btDefaultMotionState* state = new btDefaultMotionState(at);
    w->states.push_back(state);
    btRigidBody::btRigidBodyConstructionInfo info(mass, state, shape, inertia);
    btRigidBody* body = new btRigidBody(info);
    w->world.addRigidBody(body);
    w->bodies.push_back(body);
    return body;
}

}  // namespace

bulletworld* bulletCreate(const boxscene& s, const float* masses) {
    bulletworld* w = new bulletworld();
    w->world.setGravity(btVector3(0, -9.8f, 0));
    // The ground's centre lies half its height below zero, so a half height of 2 gives y = -2 and
    // a top face at 0.
    const float groundPos[3] = {0.0f, -s.groundHalf[1], 0.0f};
    addBody(w, groundPos, s.groundHalf, 0.0f);
    for (int i = 0; i < s.boxCount; i++) {
        const benchbox& b = s.boxes[i];
        btRigidBody* body = addBody(w, b.pos, b.half, masses[i]);
        // Ours are per step, the peer's per second.
        body->setAngularVelocity(btVector3(b.spin[0] * 120.0f, b.spin[1] * 120.0f, b.spin[2] * 120.0f));
    }
    return w;
}

void bulletStep(bulletworld* w) {
    // No sub-steps: exactly one fixed step per call.
    w->world.stepSimulation(btScalar(1.0 / 120.0), 0, btScalar(1.0 / 120.0));
}

void bulletCounters(bulletworld* w, int* manifolds, int* points) {
    int m = w->dispatcher.getNumManifolds();
    int p = 0;
    for (int i = 0; i < m; i++) p += w->dispatcher.getManifoldByIndexInternal(i)->getNumContacts();
    *manifolds = m;
    *points = p;
}

double bulletHeightSum(bulletworld* w) {
    double sum = 0;
    // Starts at 1 to leave the ground out.
    for (int i = 1; i < w->bodies.size(); i++) sum += w->bodies[i]->getWorldTransform().getOrigin().y();
    return sum;
}

void bulletDestroy(bulletworld* w) {
    // Bodies leave the world and go first, since they still point at their states and shapes.
    for (int i = w->bodies.size() - 1; i >= 0; i--) {
        w->world.removeRigidBody(w->bodies[i]);
        delete w->bodies[i];
    }
    for (int i = 0; i < w->states.size(); i++) delete w->states[i];
    for (int i = 0; i < w->shapes.size(); i++) delete w->shapes[i];
    delete w;
}
