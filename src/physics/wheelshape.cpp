// Mass properties and placement of the ellipsoid shapes.

#include "physics/wheelshape.h"

WheelShape::WheelShape()
{
    local.setIdentity();
    world.setIdentity();
    prevWorld.setIdentity();
    scale = 1.0f;
    radius = 0;
    material = 0;
}

float WheelShape::volume() const
{
    const mat3& r = local.rotation;
    return (float)(r.row(0).cross(r.row(1)).dot(r.row(2)) * 4.1887903f);
}

void WheelShape::addInertia(mat3& I, int version) const
{
    const mat3& r = local.rotation;
    vec3 a = r.row(0), b = r.row(1), c = r.row(2);
    float m = (float)(a.cross(b).dot(c) * 2.8483775f);
    double aa = a.lengthSq(), bb = b.lengthSq(), cc = c.lengthSq();
    if (version >= 20) {
        float d = (float)((bb + cc) * m * 0.2f);
        I.m[0] = d;
        I.m[4] = d;
        I.m[8] = d;
        return;
    }
    I.m[0] = (float)((bb + cc) * m * 0.2f + I.m[0]);
    I.m[4] = (float)((cc + aa) * m * 1.5f + I.m[4]);
    I.m[8] = (float)((bb + aa) * m * 1.5f + I.m[8]);
}

void WheelShape::scaleAxes(float sx, float sy, float sz)
{
    mat3& r = local.rotation;
    r.setRow(0, r.row(0) * sx);
    r.setRow(1, r.row(1) * sy);
    r.setRow(2, r.row(2) * sz);
}

void WheelShape::computeRadius()
{
    const mat3& r = local.rotation;
    float a = r.row(0).length(), b = r.row(1).length(), c = r.row(2).length();
    radius = a > b ? a : b;
    if (c > radius)
        radius = c;
}

void WheelShape::updateWorld(const frame& objectFrame)
{
    computeRadius();
    world = objectFrame.compose(local);
}
