// truckgen: generates the built-in tractor-trailer's mesh stream and prints it as C++ data.
//
//   hb-truckgen [output.cpp]     (stdout when no path is given)
//
// The stream is: per body its part count, then per part the density, the vertices (vehicle
// axes: x left, y up, z forward) and the packed faces; a 0 ends the bodies; then the axle
// count with one anchor per axle, a spare word and the coupling anchor. Every part is a
// convex box or prism wound counter-clockwise seen from outside. The generator checks the
// winding, the byte count and the extents, and prints each part's box on stderr.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct V {
    double x, y, z;
};

V sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Part {
    const char* name;
    float density;
    std::vector<V> verts;
    std::vector<std::vector<int>> faces;
};

// Turns every face so that its normal points away from the part's centre.
void orient(Part& p)
{
    V c{0, 0, 0};
    for (const V& v : p.verts) c = {c.x + v.x, c.y + v.y, c.z + v.z};
    double inv = 1.0 / (double)p.verts.size();
    c = {c.x * inv, c.y * inv, c.z * inv};
    for (auto& f : p.faces) {
        V n{0, 0, 0}, fc{0, 0, 0};
        for (size_t i = 0; i < f.size(); i++) {
            V a = p.verts[f[i]], b = p.verts[f[(i + 1) % f.size()]];
            n = {n.x + (a.y - b.y) * (a.z + b.z), n.y + (a.z - b.z) * (a.x + b.x), n.z + (a.x - b.x) * (a.y + b.y)};
            fc = {fc.x + a.x, fc.y + a.y, fc.z + a.z};
        }
        if (dot(n, sub(fc, {c.x * f.size(), c.y * f.size(), c.z * f.size()})) < 0)
            for (size_t i = 0, j = f.size() - 1; i < j; i++, j--) std::swap(f[i], f[j]);
    }
}

// A prism: the convex polygon (u, w) in order round its edge, lying in the plane of the two
// axes other than `axis` (0 x, 1 y, 2 z), extruded from a to b along `axis`. Axis x takes
// (u, w) as (z, y), axis y as (x, z), axis z as (x, y).
Part prism(const char* name, float density, int axis, const std::vector<std::pair<double, double>>& poly,
           double a, double b)
{
    Part p{name, density, {}, {}};
    int n = (int)poly.size();
    for (double t : {a, b})
        for (auto [u, w] : poly) {
            if (axis == 0) p.verts.push_back({t, w, u});
            else if (axis == 1) p.verts.push_back({u, t, w});
            else p.verts.push_back({u, w, t});
        }
    std::vector<int> capA, capB;
    for (int i = 0; i < n; i++) {
        capA.push_back(i);
        capB.push_back(n + i);
        int j = (i + 1) % n;
        p.faces.push_back({i, j, n + j, n + i});
    }
    p.faces.insert(p.faces.begin(), capB);
    p.faces.insert(p.faces.begin(), capA);
    orient(p);
    return p;
}

Part box(const char* name, float density, V lo, V hi)
{
    return prism(name, density, 2, {{lo.x, lo.y}, {hi.x, lo.y}, {hi.x, hi.y}, {lo.x, hi.y}}, lo.z, hi.z);
}

// A regular n-gon about (cu, cw) with a corner at angle 0.
std::vector<std::pair<double, double>> ngon(int n, double cu, double cw, double r)
{
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i < n; i++) {
        double t = 2 * M_PI * i / n;
        out.push_back({cu + r * std::cos(t), cw + r * std::sin(t)});
    }
    return out;
}

std::vector<Part> tractor()
{
    const double tankX = 0.7623, tankR = 0.27, stackX = 0.95, stackR = 0.0823;
    std::vector<Part> t;
    t.push_back(prism("cab", 0.59880155f, 0,
                      {{1.85, 0.95}, {2.95, 0.95}, {2.95, 1.65}, {2.60, 2.35}, {1.85, 2.35}}, -1.0, 1.0));
    t.push_back(prism("hood", 5.3670411f, 0,
                      {{2.95, 0.95}, {4.20, 0.95}, {4.20, 1.30}, {3.80, 1.62}, {2.95, 1.70}}, -0.62, 0.62));
    t.push_back(box("chassis", 8.2501659f, {-0.45, 0.50, -1.092}, {0.45, 0.80, 4.20}));
    t.push_back(prism("left tank", 1.5968041f, 2, ngon(8, tankX, 0.60, tankR), 0.90, 2.80));
    t.push_back(prism("right tank", 1.5968041f, 2, ngon(8, -tankX, 0.60, tankR), 0.90, 2.80));
    t.push_back(prism("left stack", 1.1532484f, 1, ngon(6, stackX, 1.25, stackR), 0.95, 2.55));
    t.push_back(prism("right stack", 1.1532484f, 1, ngon(6, -stackX, 1.25, stackR), 0.95, 2.55));
    t.push_back(box("sleeper", 0.37702370f, {-0.86, 0.95, 0.85}, {0.86, 2.35, 1.85}));
    t.push_back(box("left mudguard", 5.2561545f, {0.58, 0.86, -0.95}, {1.02, 0.92, 0.60}));
    t.push_back(box("right mudguard", 5.2561545f, {-1.02, 0.86, -0.95}, {-0.58, 0.92, 0.60}));
    t.push_back(prism("roof fairing", 0.59880155f, 0,
                      {{0.85, 2.35}, {2.60, 2.35}, {2.25, 2.55}, {1.70, 2.626}, {0.85, 2.626}}, -0.86, 0.86));
    t.push_back(box("bumper", 9.8026161f, {-1.0, 0.257, 4.20}, {1.0, 0.62, 4.397}));
    return t;
}

std::vector<Part> trailer()
{
    std::vector<Part> t;
    t.push_back(box("deck", 2.0f, {-1.0196, 1.05, -9.093}, {1.0196, 1.20, 0.661}));
    t.push_back(box("left rail", 9.9135075f, {0.28, 0.85, -9.00}, {0.44, 1.05, 0.55}));
    t.push_back(box("right rail", 9.9135075f, {-0.44, 0.85, -9.00}, {-0.28, 1.05, 0.55}));
    t.push_back(box("headboard", 2.0f, {-1.0196, 1.20, 0.50}, {1.0196, 1.906, 0.661}));
    t.push_back(box("left side", 2.0f, {0.98, 1.20, -9.093}, {1.0196, 1.42, 0.50}));
    t.push_back(box("right side", 2.0f, {-1.0196, 1.20, -9.093}, {-0.98, 1.42, 0.50}));
    t.push_back(box("left leg", 5.3670411f, {0.55, 0.376, -1.60}, {0.65, 0.85, -1.45}));
    t.push_back(box("right leg", 5.3670411f, {-0.65, 0.376, -1.60}, {-0.55, 0.85, -1.45}));
    t.push_back(box("rear bar", 2.0f, {-0.95, 0.60, -9.093}, {0.95, 0.85, -8.95}));
    return t;
}

struct Out {
    std::vector<uint8_t> b;
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
    }
    void f32(float f)
    {
        uint32_t u;
        memcpy(&u, &f, 4);
        u32(u);
    }
    void i16(int v)
    {
        b.push_back((uint8_t)(v & 0xff));
        b.push_back((uint8_t)((v >> 8) & 0xff));
    }
};

bool within(const std::vector<Part>& parts, const char* body, V lo, V hi)
{
    V mn{1e9, 1e9, 1e9}, mx{-1e9, -1e9, -1e9};
    for (const Part& p : parts) {
        V a{1e9, 1e9, 1e9}, b{-1e9, -1e9, -1e9};
        for (const V& v0 : p.verts) {
            V v{(float)v0.x, (float)v0.y, (float)v0.z};
            a = {std::fmin(a.x, v.x), std::fmin(a.y, v.y), std::fmin(a.z, v.z)};
            b = {std::fmax(b.x, v.x), std::fmax(b.y, v.y), std::fmax(b.z, v.z)};
        }
        fprintf(stderr, "%-8s %-15s %2zu verts  x %8.4f %8.4f  y %7.4f %7.4f  z %8.4f %8.4f\n", body, p.name,
                p.verts.size(), a.x, b.x, a.y, b.y, a.z, b.z);
        mn = {std::fmin(mn.x, a.x), std::fmin(mn.y, a.y), std::fmin(mn.z, a.z)};
        mx = {std::fmax(mx.x, b.x), std::fmax(mx.y, b.y), std::fmax(mx.z, b.z)};
    }
    const double eps = 1e-6;
    bool ok = mn.x >= lo.x - eps && mn.y >= lo.y - eps && mn.z >= lo.z - eps && mx.x <= hi.x + eps &&
              mx.y <= hi.y + eps && mx.z <= hi.z + eps;
    fprintf(stderr, "%-8s all             x %8.4f %8.4f  y %7.4f %7.4f  z %8.4f %8.4f  %s\n", body, mn.x, mx.x,
            mn.y, mx.y, mn.z, mx.z, ok ? "inside" : "OUTSIDE");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Part> bodies[2] = {tractor(), trailer()};
    bool ok = within(bodies[0], "tractor", {-1.0323, 0.257, -1.092}, {1.0323, 2.626, 4.397});
    ok = within(bodies[1], "trailer", {-1.0196, 0.376, -9.093}, {1.0196, 1.906, 0.661}) && ok;

    Out s;
    for (const auto& parts : bodies) {
        s.u32((uint32_t)parts.size());
        for (const Part& p : parts) {
            s.f32(p.density);
            s.u32((uint32_t)p.verts.size());
            for (const V& v : p.verts) {
                s.f32((float)v.x);
                s.f32((float)v.y);
                s.f32((float)v.z);
            }
            int words = 0;
            for (const auto& f : p.faces) words += 1 + (int)f.size();
            s.u32((uint32_t)words);
            for (const auto& f : p.faces) {
                s.i16((int)f.size());
                for (int k : f) s.i16(k);
            }
        }
    }
    s.u32(0);
    const float axles[5][3] = {{-0.86390495f, 0.38864255f, 3.4539528f},
                               {-0.86462975f, 0.38864267f, 0.14686966f},
                               {-0.86464691f, 0.38864255f, -0.69044113f},
                               {-0.86519241f, 0.38864279f, -6.6025200f},
                               {-0.86520958f, 0.38864267f, -7.4398308f}};
    s.u32(5);
    for (const auto& a : axles)
        for (float f : a) s.f32(f);
    s.u32(1);
    s.f32(0.0f);
    s.f32(0.81596136f);
    s.f32(-0.15455818f);

    if (s.b.size() != 4190) {
        fprintf(stderr, "stream is %zu bytes, not 4190\n", s.b.size());
        ok = false;
    }
    if (!ok)
        return 1;

    FILE* f = argc > 1 ? fopen(argv[1], "w") : stdout;
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    fprintf(f, "// Generated by tools/truckgen_main.cpp; edit the generator, not this file.\n"
               "// The built-in tractor-trailer's mesh stream: its length word, then its bytes.\n\n"
               "#include \"vehicles/truckstream.h\"\n\n"
               "const uint8_t builtinTruckStream[4 + BuiltinTruckStreamBytes] = {\n");
    Out len;
    len.u32((uint32_t)s.b.size());
    std::vector<uint8_t> all = len.b;
    all.insert(all.end(), s.b.begin(), s.b.end());
    for (size_t i = 0; i < all.size(); i++)
        fprintf(f, "%s0x%02x,%s", i % 16 == 0 ? "    " : "", all[i], i % 16 == 15 || i + 1 == all.size() ? "\n" : " ");
    fprintf(f, "};\n");
    if (f != stdout)
        fclose(f);
    return 0;
}
