#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "fixture.h"
#include "physics/solverlanes.h"

namespace {

// A scene of rows drawn by seed: objects of which some are static, rows of every kind between
// them (shared ends, both ends static, one object at both ends) in a shuffled order, with
// velocities, masses and impulses that send contacts off the cone, inside it and apart.
std::unique_ptr<Scene> rowScene(unsigned seed, int objects, int rows)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    auto s = newScene();
    s->physicsVersion = 25;
    for (int i = 0; i < objects; i++) {
        SceneObject* o = addPoint(*s, vec3(u(gen), u(gen), u(gen)), 1.0f + u(gen) * 0.5f,
                                  vec3(1.2f + u(gen), 1.2f + u(gen), 1.2f + u(gen)));
        o->velocity = vec3(u(gen), u(gen), u(gen)) * 0.1f;
        o->angularVelocity = vec3(u(gen), u(gen), u(gen)) * 0.1f;
        if (i % 4 == 0)
            o->makeStatic();
    }
    s->contactCursor = s->contacts;
    for (int i = 0; i < rows; i++) {
        Contact* c = s->contactCursor++;
        *c = Contact();
        int a = (int)(gen() % objects), b = (int)(gen() % objects);
        if (i == rows / 2)
            b = a | 1; // one dynamic object at both ends
        c->objA = &s->objs[a];
        c->objB = &s->objs[b];
        c->point = vec3(u(gen), u(gen), u(gen));
        c->normal = vec3(u(gen) * 0.3f, 1, u(gen) * 0.3f).normalized();
        c->projector = c->normal * (1.0f + u(gen) * 0.6f) + vec3(u(gen), 0, u(gen)) * 0.2f;
        for (int k = 0; k < 9; k++)
            c->invMass.m[k] = (k % 4 == 0 ? 0.6f : 0.0f) + u(gen) * 0.2f;
        c->impulse = vec3(u(gen) * 0.05f, u(gen) * 0.05f + 0.02f, u(gen) * 0.05f);
        switch (gen() % 6) {
        case 0:
            c->state = RowWheel;
            c->wheelImpulse = (u(gen) + 1) * 0.02f;
            break;
        case 1:
            c->joint = (Joint*)c; // only tested for null by the passes
            c->state = RowAxle;
            break;
        case 2:
            c->joint = (Joint*)c;
            break;
        default:
            c->state = RowNew;
        }
    }
    for (int i = 0; i < rows; i++)
        s->contactOrder[i] = &s->contacts[i];
    for (int i = rows - 1; i > 0; i--)
        std::swap(s->contactOrder[i], s->contactOrder[gen() % (i + 1)]);
    return s;
}

bool sameBits(const vec3& a, const vec3& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST(SolverLanes, PassesGiveTheReferenceBits)
{
    // Few objects make rows share ends; many let most rows pair up.
    struct Case { int objects, rows; } cases[] = {{3, 12}, {9, 40}, {40, 300}};
    int states[4] = {};
    for (const Case& k : cases) {
        for (unsigned seed = 1; seed <= 6; seed++) {
            for (bool clampLow : {false, true}) {
                auto ref = rowScene(seed, k.objects, k.rows);
                auto lanes = rowScene(seed, k.objects, k.rows);
                planRowLanes(*lanes);
                for (float f : {1.8f, 1.8f, 1.0f, 1.0f}) {
                    solveRowsReference(*ref, f, clampLow);
                    solveRowLanes(f, clampLow);
                }
                for (int i = 0; i < k.objects; i++) {
                    EXPECT_TRUE(sameBits(ref->objs[i].velocity, lanes->objs[i].velocity)) << seed << " object " << i;
                    EXPECT_TRUE(sameBits(ref->objs[i].angularVelocity, lanes->objs[i].angularVelocity))
                        << seed << " object " << i;
                }
                for (int i = 0; i < k.rows; i++) {
                    const Contact& a = ref->contacts[i];
                    const Contact& b = lanes->contacts[i];
                    EXPECT_TRUE(sameBits(a.impulse, b.impulse)) << seed << " row " << i;
                    EXPECT_EQ(a.state, b.state) << seed << " row " << i;
                    if (a.state <= RowNew)
                        states[a.state]++;
                }
            }
        }
    }
    // The draw reaches every outcome of the cone.
    EXPECT_GT(states[RowSeparated], 0);
    EXPECT_GT(states[RowOnCone], 0);
    EXPECT_GT(states[RowInsideCone], 0);
}

TEST(SolverLanes, PlanCheckSeesDroppedRows)
{
    // The check the unoptimised build makes after breaking: a kept plan holds until a row or
    // an object it copied changes.
    auto s = rowScene(3, 9, 40);
    planRowLanes(*s);
    EXPECT_TRUE(rowLanesPlanHolds(*s));
    solveRowLanes(1.0f, true); // impulses and velocities are not part of the plan
    EXPECT_TRUE(rowLanesPlanHolds(*s));
    s->dropContactsOf(s->contacts[5].objA);
    EXPECT_FALSE(rowLanesPlanHolds(*s));
    planRowLanes(*s);
    EXPECT_TRUE(rowLanesPlanHolds(*s));
}

TEST(SolverLanes, ResponsesOfTwoRowsGiveTheOneRowBits)
{
    // Every pair of rows of a drawn scene, static ends and one object at both ends included.
    auto a = rowScene(5, 9, 40);
    auto b = rowScene(5, 9, 40);
    for (int i = 0; i + 1 < 40; i++) {
        rowResponse(&a->contacts[i]);
        rowResponse(&a->contacts[i + 1]);
        rowResponses(&b->contacts[i], &b->contacts[i + 1]);
        for (int k = i; k <= i + 1; k++) {
            const Contact& x = a->contacts[k];
            const Contact& y = b->contacts[k];
            EXPECT_TRUE(sameBits(x.kn, y.kn)) << k;
            EXPECT_TRUE(sameBits(x.kScaled, y.kScaled)) << k;
            EXPECT_TRUE(sameBits(x.projector, y.projector)) << k;
            EXPECT_EQ(memcmp(&x.invMass, &y.invMass, sizeof(mat3)), 0) << k;
        }
    }
}

TEST(SolverLanes, SurelyInsideConeOnlyWhereTheConeSaysInside)
{
    // Around the cone's edge pnn = 1.25 |T| (both sides, within a few float steps), with the
    // normal part far below and above the projected one (the quotient's divisor near zero and
    // negative), and at the ends of the range: the quick test may only say inside where the
    // cone's quotient does, and it does say so well inside.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(0, 1);
    int wellInside = 0, toldWellInside = 0, edgeSure = 0;
    for (int i = 0; i < 400000; i++) {
        const double scaleExp = (u(gen) - 0.5) * (i % 7 == 0 ? 240 : 40);
        const double L = std::ldexp(0.5 + u(gen), (int)scaleExp);
        const double edge = 1.25 * L;
        double pnnD;
        switch (i % 4) {
        case 0: pnnD = edge * (1 + (u(gen) - 0.5) * 1e-5); break;      // at the edge
        case 1: pnnD = edge * (1 + (u(gen) - 0.5) * 1e-2); break;      // near it
        case 2: pnnD = edge * (u(gen) * 4); break;                     // anywhere
        default: pnnD = edge * std::nextafter(1.0, 2.0 * (i & 8)); break;
        }
        const float pnn = (float)pnnD;
        // pn from far below pnn (divisor d + 1.25 L near zero or negative) to far above it.
        const float pn = (float)(pnnD * std::ldexp(u(gen), (int)((u(gen) - 0.7) * 12)) + (i % 3 == 0 ? 0 : L * u(gen)));
        if (!(pn > 0))
            continue;
        const float tf = (float)(L * L);
        const double t2 = (double)tf * (1 + (u(gen) - 0.5) * 1e-9);
        if (!(t2 != 0))
            continue;
        const bool quick = surelyInsideCone(pn, pnn, t2);
        const bool exact = coneQuotient(pn, pnn, t2) > 1.0f;
        if (quick) {
            ASSERT_TRUE(exact) << pn << " " << pnn << " " << t2;
        }
        if (quick && std::fabs(pnnD / edge - 1) < 1e-4)
            edgeSure++;
        // Well inside: 1% past the edge, the divisor well above zero, t2 well within range.
        if (pnn > 1.27 * L && pnn - pn < L && t2 > 0x1p-90 && t2 < 0x1p90) {
            wellInside++;
            toldWellInside += quick;
        }
    }
    EXPECT_GT(wellInside, 10000);
    EXPECT_EQ(toldWellInside, wellInside);
    EXPECT_GT(edgeSure, 1000); // the margin is narrow: most of the edge's close cases are told
}
