// Editor views of the roads. Everything goes through geometry's drawing sink, which the
// renderer installs; the dot spheres through roadDebugSphere.

#include "geometry/meshdraw.h"
#include "geometry/pmesh.h"
#include "levels/levels.h"
#include "levels/roads.h"

int32_t roadHoverId = -1;
void (*roadDebugSphere)(const vec3& p, float r, uint32_t argb);

namespace {

constexpr uint32_t DotColour = 0xff4080ffu;
constexpr uint32_t SelectedDotColour = 0xff00ff00u;
constexpr uint32_t HoverDotColour = 0xff00ffffu;
constexpr uint32_t CurveColour = 0xff00ff00u;
constexpr uint32_t SampleColour = 0xff00ffffu;
constexpr float HoverDotRadius = 0.6f;

void line(const vec3& a, const vec3& b, uint32_t argb)
{
    if (meshDrawSink().debugLine)
        meshDrawSink().debugLine(a, b, argb);
}

} // namespace

// Dots are drawn for each road this is called on, but the curve and cross-sections only for the
// selected one.
void Bridge::drawEditor(int road)
{
    // Clearing the flag keeps later draws from rebuilding until it is set again.
    if (dirty) {
        dirty = 0;
        buildShare = 0;
        buildMeshes(RoadMaxSamples, false);
    }
    int n = dots.size();
    for (int i = 0; i < n; i++) {
        vec3 p = splinePoint(dots.data(), n, (float)i);
        if (!roadDebugSphere)
            break;
        // Hover wins over selection. dotSelected may be shorter than dots, and a dot past its end
        // counts as unselected.
        if (roadHoverId == roadDotId(road, i))
            roadDebugSphere(p, HoverDotRadius, HoverDotColour);
        else
            roadDebugSphere(p, RoadDotPickRadius, i < dotSelected.size() && dotSelected[i] ? SelectedDotColour : DotColour);
    }
    // A road is selected by the id -2 - road, so road 3 is -5.
    if (ed_selectedObjIndex != -2 - road || n < 2)
        return;
    for (float t = 0; t < (float)(n - 1); t = t + RoadSampleStep)
        line(splinePoint(dots.data(), n, t), splinePoint(dots.data(), n, t + RoadSampleStep), CurveColour);
    drawCurve(SampleColour);
}

void Bridge::drawCurve(uint32_t argb)
{
    int n = dots.size();
    // Both are splined with the dots' count, so with fewer than n entries the spline would read
    // past their end.
    if (shape.size() < n || bumps.size() < n)
        return;
    pelvector<vec3> samples;
    pelvector<float> params;
    resampleBridge(samples, params, dots.data(), n, RoadSampleStep, RoadChordLimit);
    for (int i = 0; i < samples.size(); i++) {
        const vec3& P = samples[i];
        float u = params[i];
        if (meshDrawSink().debugAxes)
            meshDrawSink().debugAxes(P, argb);
        vec3 T = splineTangent(dots.data(), n, u);
        vec3 S = splinePoint(shape.data(), n, u);
        vec3 B = splinePoint(bumps.data(), n, u);
        vec3 w = vec3(0, 1, 0).cross(T).normalized() * S.x;
        line(P - w, P + w, argb);
        const vec3 right = P + w * 0.75f, left = P - w * 0.75f;
        line(right, right + vec3(0, B.z, 0), argb);
        line(P, P + vec3(0, B.y, 0), argb);
        line(left, left + vec3(0, B.x, 0), argb);
    }
}

void Bridge::draw()
{
    if (!meshDrawSink().queueMesh)
        return;
    ::frame identity;
    identity.setIdentity();
    for (int k = 0; k < meshes.size(); k++) {
        pmesh& m = meshes[k];
        m.setTransform(identity);
        // The radius is measured from the frame's origin, not the mesh's centre: a centre 30 away
        // with radius 5 gives 35.
        meshDrawSink().queueMesh(m, &identity, m.localCentre.length() + m.radius, 0);
    }
}

void drawBridges()
{
    for (int r = 0; r < bridges.size(); r++)
        bridges[r].draw();
}
