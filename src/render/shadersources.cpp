// GLSL of the shader pairs. The layer adds the version line, the register files vc[] and pc[],
// the vertex attributes and toTarget(), which flips y and moves depth to GL's range.
// Products with a matrix of four registers are row-vector products: mat4(rows) * v.
#include "render/shaders.h"

// The register numbers must stay equal to those in ShaderRegister; a mismatch would still compile
// and silently read the wrong values.
#define VS_COMMON                                                  \
  "#define g_mWorldViewProjection mat4(vc[0], vc[1], vc[2], vc[3])\n" \
  "#define v_resolution vc[6]\n"                                   \
  "#define g_mView mat4(vc[7], vc[8], vc[9], vc[10])\n"            \
  "#define v_lightPos vc[11]\n"

// shadowtex is simply stage 0: the mirror, lens and downsample shaders read their source picture
// through it too.
#define PS_COMMON              \
  "#define p_CameraPos pc[5]\n"  \
  "#define p_Param2 pc[11]\n"    \
  "#define p_Param pc[12]\n"     \
  "#define p_mirrormatx pc[13]\n" \
  "#define p_mirrormaty pc[14]\n" \
  "#define p_mirrormatz pc[15]\n" \
  "#define shadowtex s0\n"       \
  "#define normaltex s1\n"       \
  "#define diffusetex s2\n"

// Brightness follows the angle between normal and light, and w shifts the cut-off. With v_lightPos
// = (0, 1, 0, 0.2), a normal of (0, -1, 0) gives 1.2, while (0, 1, 0) gives -0.8, which is clamped
// to 0.
static const char lightVs[] = VS_COMMON R"(
out vec4 vColour;
void main() {
  vec4 clip = g_mWorldViewProjection * inPosition;
  vColour = vec4(max(dot(-inNormal, v_lightPos.xyz) + v_lightPos.w, 0.0));
  gl_Position = toTarget(clip);
}
)";

static const char lightPs[] = PS_COMMON R"(
in vec4 vColour;
void main() { outColour = vColour; }
)";

// A moved corner shifts by the whole of v_lightPos, so the length of that vector sets how far the
// volume reaches. A normal at right angles to it gives 0 and the corner stays in place.
static const char shadowVolumeVs[] = VS_COMMON R"(
void main() {
  vec3 p = inPosition.xyz;
  // Corners of faces turned away from the light move along its rays.
  if (dot(inNormal, v_lightPos.xyz) > 0.0) p += v_lightPos.xyz;
  gl_Position = toTarget(g_mWorldViewProjection * vec4(p, inPosition.w));
}
)";

static const char shadowVolumePs[] = PS_COMMON R"(
void main() { outColour = p_Param; }
)";

// The half-pixel term of the old device is left out: GL already samples at pixel centres.
static const char sceneVs[] = VS_COMMON R"(
out vec4 vTap0;
out vec4 vTap1;
out vec4 vNormalDepth;
out vec2 vUv;
void main() {
  vec4 clip = g_mWorldViewProjection * inPosition;
  float w = clip.w;
  vTap0 = vec4(0.5 * (clip.x + w), -0.5 * (clip.y + w), clip.z, w);
  vTap1 = vTap0 + vec4(w * v_resolution.x, w * v_resolution.y, 0.0, 0.0);
  vNormalDepth = vec4(inNormal * 0.5 + 0.5, (g_mView * inPosition).z);
  vUv = inTexCoord;
  gl_Position = toTarget(clip);
}
)";

// Blends four light taps, each weighted by how closely its stored normal and depth code match this
// pixel, so little light bleeds across edges. The depth code repeats every 5 units: z = 7 gives
// fract(1.4) = 0.4, and -7 gives -0.4. It must be computed just as in normalDepthPs, or a surface
// would no longer match itself.
static const char scenePs[] = PS_COMMON R"(
in vec4 vTap0;
in vec4 vTap1;
in vec4 vNormalDepth;
in vec2 vUv;
void main() {
  float z = vNormalDepth.w;
  vec4 own = vec4(vNormalDepth.xyz, (z >= 0.0 ? 1.0 : -1.0) * fract(0.2 * abs(z)));
  vec2 a = vTap0.xy / vTap0.w;
  vec2 b = vTap1.xy / vTap1.w;
  vec2 taps[4] = vec2[4](vec2(a.x, a.y), vec2(b.x, a.y), vec2(a.x, b.y), vec2(b.x, b.y));
  float sum = 0.0;
  float weights = 0.0;
  for (int i = 0; i < 4; i++) {
    float l = texture(shadowtex, taps[i]).x;
    vec4 d = texture(normaltex, taps[i]) - own;
    // A tap equal to the pixel's own code gets a large but finite weight.
    float weight = 1.0 / max(sqrt(dot(d, d)), 1e-3) + 0.0001;
    sum += weight * l;
    weights += weight;
  }
  outColour = vec4((sum / weights) * texture(diffusetex, vUv).rgb, 0.5);
}
)";

static const char normalDepthVs[] = VS_COMMON R"(
out vec4 vViewPos;
out vec4 vColour;
void main() {
  vViewPos = g_mView * inPosition;
  vColour = vec4(inNormal * 0.5 + 0.5, 0.0);
  gl_Position = toTarget(g_mWorldViewProjection * inPosition);
}
)";

static const char normalDepthPs[] = PS_COMMON R"(
in vec4 vViewPos;
in vec4 vColour;
void main() {
  float z = vViewPos.z;
  outColour = vec4(vColour.rgb, (z >= 0.0 ? 1.0 : -1.0) * fract(0.2 * abs(z)));
}
)";

static const char mirrorVs[] = VS_COMMON R"(
out vec4 vWorld;
void main() {
  vWorld = inPosition;
  gl_Position = toTarget(g_mWorldViewProjection * inPosition);
}
)";

// The view ray is reflected about the bent normal, then the three p_mirrormat rows and a divide by
// the third result turn it into texture coordinates. Camera and centre must be in the space of
// inPosition, which mirrorVs passes on untransformed.
static const char mirrorPs[] = PS_COMMON R"(
in vec4 vWorld;
void main() {
  vec3 p = vWorld.xyz;
  // Bending the normal by the offset from the centre makes the flat panel look convex.
  vec3 n = normalize(p_Param2.xyz - 1.5 * (p_Param.xyz - p));
  vec3 d = normalize(p - p_CameraPos.xyz);
  vec3 r = d - 2.0 * dot(d, n) * n;
  vec3 stq = vec3(dot(p_mirrormatx.xyz, r), dot(p_mirrormaty.xyz, r), dot(p_mirrormatz.xyz, r));
  outColour = texture(shadowtex, stq.xy / stq.z) * vec4(0.8, 0.9, 1.0, 1.0);
}
)";

// inPosition is already in clip space, so no matrix is applied; v_lightPos.xy serves as the scale
// from screen position to angle.
static const char lensVs[] = VS_COMMON R"(
out vec2 vAngle;
void main() {
  vAngle = v_lightPos.xy * inPosition.xy;
  gl_Position = toTarget(inPosition);
}
)";

// The wrap brings l into the range -pi to pi without changing its tangent: l = 4 becomes about
// -2.283, and both have a tangent of about 1.158. The factor f then scales the offset along its
// own line through the centre.
static const char lensPs[] = PS_COMMON R"(
in vec2 vAngle;
void main() {
  vec2 a = vAngle;
  float l = length(a);
  float angle = fract(l * 0.159155 + 0.5) * 6.28319 - 3.14159;
  // tan(l) / l tends to 1 at the centre, where the quotient itself is 0 / 0.
  float f = l < 1e-6 ? 1.0 : tan(angle) / l;
  outColour = texture(shadowtex, a * f * p_Param.xy + 0.5);
}
)";

// GL samples at pixel centres, not at pixel corners as the old device did: both taps move
// back half a source texel so that each lands on a texel centre.
static const char downsampleVs[] = VS_COMMON R"(
out vec2 vUv3;
out vec2 vUv0;
void main() {
  vUv3 = inPosition.xy * vec2(0.5, -0.5) + 0.5 - 0.25 * v_resolution.xy;
  vUv0 = vUv3 + 0.5 * v_resolution.xy;
  gl_Position = toTarget(inPosition);
}
)";

// vUv3 and vUv0 are opposite corners of a 2 x 2 block; mixing their x and y yields the other two
// taps.
static const char downsamplePs[] = PS_COMMON R"(
in vec2 vUv3;
in vec2 vUv0;
void main() {
  outColour = 0.25 * (texture(shadowtex, vUv3) + texture(shadowtex, vUv0) +
                      texture(shadowtex, vec2(vUv0.x, vUv3.y)) + texture(shadowtex, vec2(vUv3.x, vUv0.y)));
}
)";

// Both halves follow the order of ShaderPairIndex, because createShaders joins entries i and 7 + i
// into one pair.
const ShaderBlob shaderBlobTable[2 * SHADER_PAIR_COUNT] = {
    {lightPs, nullptr},        {shadowVolumePs, nullptr}, {scenePs, nullptr},   {normalDepthPs, nullptr},
    {mirrorPs, nullptr},       {lensPs, nullptr},         {downsamplePs, nullptr},
    {lightVs, nullptr},        {shadowVolumeVs, nullptr}, {sceneVs, nullptr},   {normalDepthVs, nullptr},
    {mirrorVs, nullptr},       {lensVs, nullptr},         {downsampleVs, nullptr},
};
