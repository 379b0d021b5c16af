// Render states, vertex formats, draw calls and shader programs of the graphics layer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/media/gfx_local.h"

namespace gfx {

// Put before each vertex body. In toTarget, z = 0 becomes -w, z = w/2 becomes 0 and z = w stays w,
// which is GL's clip range. The closing line directive makes compile messages count from the
// body's own first line. In std140 a vec4 array is tightly packed, so the registers upload as
// plain floats.
static const char* vertexPrelude =
    "#version 330 core\n"
    "layout(std140) uniform VsRegisters { vec4 vc[32]; };\n"
    "in vec4 inPosition;\n"
    "in vec3 inNormal;\n"
    "in vec4 inColour;\n"
    "in vec2 inTexCoord;\n"
    // Flip y so that targets are stored top row first, and move depth from [0, w] to [-w, w].
    "vec4 toTarget(vec4 c) { return vec4(c.x, -c.y, 2.0 * c.z - c.w, c.w); }\n"
    "#line 1\n";

// Put before each pixel body. linkProgram relies on these names: it ties PsRegisters to binding 1,
// outColour to colour output 0 and the samplers to the stage of their number.
static const char* pixelPrelude =
    "#version 330 core\n"
    "layout(std140) uniform PsRegisters { vec4 pc[32]; };\n"
    "uniform sampler2D s0;\n"
    "uniform sampler2D s1;\n"
    "uniform sampler2D s2;\n"
    "uniform sampler2D s3;\n"
    "out vec4 outColour;\n"
    "#line 1\n";

// The fixed-function path: per-vertex directional lighting with material and ambient, and
// texture stage 0 with its colour and alpha operations.
static const char* fixedVertexBody = R"(
uniform mat4 uWorld;
uniform mat4 uView;
uniform mat4 uProjection;
uniform int uLighting;
uniform int uNormalize;
uniform int uLocalViewer;
uniform vec4 uAmbient;
uniform vec4 uLightDiffuse[2];
uniform vec4 uLightSpecular[2];
uniform vec4 uLightAmbient[2];
uniform vec3 uLightDirection[2];
uniform int uLightOn[2];
uniform vec4 uMatDiffuse;
uniform vec4 uMatAmbient;
uniform vec4 uMatSpecular;
uniform vec4 uMatEmissive;
uniform float uMatPower;
uniform int uDiffuseFromVertex;
out vec4 vDiffuse;
out vec4 vSpecular;
out vec2 vTexCoord;
void main() {
  // The matrices arrive row by row, so M * v is the row-vector product v x M.
  vec4 viewPos = uView * (uWorld * inPosition);
  gl_Position = toTarget(uProjection * viewPos);
  vTexCoord = inTexCoord;
  if (uLighting == 0) {
    vDiffuse = inColour;
    vSpecular = vec4(0.0);
    return;
  }
  mat3 toView = mat3(uView) * mat3(uWorld);
  vec3 n = toView * inNormal;
  if (uNormalize != 0 && dot(n, n) > 0.0) n = normalize(n);
  vec4 matDiffuse = uDiffuseFromVertex != 0 ? inColour : uMatDiffuse;
  vec3 toEye = uLocalViewer != 0 ? -normalize(viewPos.xyz) : vec3(0.0, 0.0, -1.0);
  vec3 colour = uMatEmissive.rgb + uMatAmbient.rgb * uAmbient.rgb;
  vec3 specular = vec3(0.0);
  for (int i = 0; i < 2; i++) {
    if (uLightOn[i] == 0) continue;
    vec3 l = -normalize(mat3(uView) * uLightDirection[i]);
    float nl = dot(n, l);
    colour += uMatAmbient.rgb * uLightAmbient[i].rgb;
    if (nl > 0.0) {
      colour += matDiffuse.rgb * uLightDiffuse[i].rgb * nl;
      if (uMatPower > 0.0) {
        float nh = max(dot(n, normalize(l + toEye)), 0.0);
        specular += uMatSpecular.rgb * uLightSpecular[i].rgb * pow(nh, uMatPower);
      }
    }
  }
  vDiffuse = vec4(clamp(colour, 0.0, 1.0), clamp(matDiffuse.a, 0.0, 1.0));
  vSpecular = vec4(clamp(specular, 0.0, 1.0), 0.0);
}
)";

// The numbers tested here are the StageOp and StageArg values, so the enums and this text must
// change together. At stage 0 there is no earlier stage, so TA_CURRENT falls through to the
// diffuse colour like TA_DIFFUSE. Without a texture t is white, and modulating leaves the other
// argument unchanged. A disabled colour operation passes diffuse colour and alpha through.
static const char* fixedPixelBody = R"(
uniform int uColorOp;
uniform int uColorArg1;
uniform int uColorArg2;
uniform int uAlphaOp;
uniform int uAlphaArg1;
uniform int uAlphaArg2;
uniform vec4 uTextureFactor;
uniform int uSpecularOn;
uniform int uHasTexture;
in vec4 vDiffuse;
in vec4 vSpecular;
in vec2 vTexCoord;
vec4 argument(int a, vec4 t) {
  if (a == 2) return t;
  if (a == 3) return uTextureFactor;
  return vDiffuse;
}
vec4 operation(int op, int a1, int a2, vec4 t) {
  if (op == 2) return argument(a1, t);
  if (op == 3) return argument(a2, t);
  if (op == 4) return argument(a1, t) * argument(a2, t);
  return vDiffuse;
}
void main() {
  vec4 t = uHasTexture != 0 ? texture(s0, vTexCoord) : vec4(1.0);
  vec4 c = operation(uColorOp, uColorArg1, uColorArg2, t);
  vec4 a = uColorOp == 1 ? vDiffuse : operation(uAlphaOp, uAlphaArg1, uAlphaArg2, t);
  vec3 rgb = c.rgb;
  if (uSpecularOn != 0) rgb = min(rgb + vSpecular.rgb, vec3(1.0));
  outColour = vec4(rgb, a.a);
}
)";

// Joins the prelude and body as one source. Returns 0 on failure, with the compiler's log left for
// lastError; the failed shader object is already deleted.
GLuint compileStage(GLenum kind, const char* const* parts, int partCount) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, partCount, parts, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1500];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    setError("%s shader: %s", kind == GL_VERTEX_SHADER ? "vertex" : "pixel", log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Links a pair into a program and fixes everything that must be the same across programs:
// attribute slots, register bindings and sampler units. Returns 0 on failure with the log in
// lastError.
GLuint linkProgram(GLuint vertexShader, GLuint pixelShader) {
  GLuint p = glCreateProgram();
  glAttachShader(p, vertexShader);
  glAttachShader(p, pixelShader);
  // Slots take effect only at link time, so they are bound before it. Fixed slots let applyLayout
  // serve every program without asking where its inputs are.
  glBindAttribLocation(p, 0, "inPosition");
  glBindAttribLocation(p, 1, "inNormal");
  glBindAttribLocation(p, 2, "inColour");
  glBindAttribLocation(p, 3, "inTexCoord");
  glBindFragDataLocation(p, 0, "outColour");
  glLinkProgram(p);
  // Once linked, the program no longer needs the shaders; detaching lets a later glDeleteShader
  // free them at once.
  glDetachShader(p, vertexShader);
  glDetachShader(p, pixelShader);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1500];
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    setError("link: %s", log);
    glDeleteProgram(p);
    return 0;
  }
  // A block that the shaders do not use may be removed by the linker and is then not found, which
  // is no error.
  GLuint block = glGetUniformBlockIndex(p, "VsRegisters");
  if (block != GL_INVALID_INDEX) glUniformBlockBinding(p, block, 0);
  block = glGetUniformBlockIndex(p, "PsRegisters");
  if (block != GL_INVALID_INDEX) glUniformBlockBinding(p, block, 1);
  // glUniform1i writes to the program in use, so this one has to be made current. It stays current
  // afterwards; applyState selects its program after any linking.
  glUseProgram(p);
  for (int i = 0; i < 4; i++) {
    char name[4] = {'s', (char)('0' + i), 0, 0};
    GLint at = glGetUniformLocation(p, name);
    if (at >= 0) glUniform1i(at, i);
  }
  return p;
}

// Builds the program used when no shaders are set and remembers its uniform locations. The pixel
// stage is compiled only if the vertex stage worked, so lastError keeps the first failure.
bool createFixedProgram() {
  const char* vs[2] = {vertexPrelude, fixedVertexBody};
  const char* ps[2] = {pixelPrelude, fixedPixelBody};
  GLuint v = compileStage(GL_VERTEX_SHADER, vs, 2);
  GLuint f = v ? compileStage(GL_FRAGMENT_SHADER, ps, 2) : 0;
  GLuint p = (v && f) ? linkProgram(v, f) : 0;
  // The shader objects are needed only for linking and go on both success and failure.
  if (v) glDeleteShader(v);
  if (f) glDeleteShader(f);
  if (!p) return false;
  dev.fixedProgram = p;
  FixedUniforms& u = dev.fixed;
// A uniform the linker removed gets location -1, which glUniform calls silently ignore.
#define HB_UNIFORM(field, name) u.field = glGetUniformLocation(p, name)
  HB_UNIFORM(world, "uWorld");
  HB_UNIFORM(view, "uView");
  HB_UNIFORM(projection, "uProjection");
  HB_UNIFORM(lighting, "uLighting");
  HB_UNIFORM(normalize, "uNormalize");
  HB_UNIFORM(localViewer, "uLocalViewer");
  HB_UNIFORM(ambient, "uAmbient");
  HB_UNIFORM(lightDiffuse, "uLightDiffuse");
  HB_UNIFORM(lightSpecular, "uLightSpecular");
  HB_UNIFORM(lightAmbient, "uLightAmbient");
  HB_UNIFORM(lightDirection, "uLightDirection");
  HB_UNIFORM(lightOn, "uLightOn");
  HB_UNIFORM(matDiffuse, "uMatDiffuse");
  HB_UNIFORM(matAmbient, "uMatAmbient");
  HB_UNIFORM(matSpecular, "uMatSpecular");
  HB_UNIFORM(matEmissive, "uMatEmissive");
  HB_UNIFORM(matPower, "uMatPower");
  HB_UNIFORM(diffuseFromVertex, "uDiffuseFromVertex");
  HB_UNIFORM(colorOp, "uColorOp");
  HB_UNIFORM(colorArg1, "uColorArg1");
  HB_UNIFORM(colorArg2, "uColorArg2");
  HB_UNIFORM(alphaOp, "uAlphaOp");
  HB_UNIFORM(alphaArg1, "uAlphaArg1");
  HB_UNIFORM(alphaArg2, "uAlphaArg2");
  HB_UNIFORM(textureFactor, "uTextureFactor");
  HB_UNIFORM(specularOn, "uSpecularOn");
  HB_UNIFORM(hasTexture, "uHasTexture");
#undef HB_UNIFORM
  return true;
}

// Deletes linked programs only; the Shader objects they were made from stay usable and can be
// linked again.
void releasePrograms() {
  for (int i = 0; i < dev.programCount; i++)
    if (dev.programs[i].program) glDeleteProgram(dev.programs[i].program);
  dev.programCount = 0;
  if (dev.fixedProgram) glDeleteProgram(dev.fixedProgram);
  dev.fixedProgram = 0;
}

static void identity(float* m) {
  memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Fills the shadow state that applyState hands to GL at the next draw. The render states,
// matrices, lights and material written here make no GL call themselves. Lighting starts on with
// both lights off, so lit output is black until ambient light, emission or a light is set.
void resetStateDefaults() {
  uint32_t* rs = dev.renderStates;
  rs[RS_ZENABLE] = 1;
  rs[RS_ZWRITEENABLE] = 1;
  rs[RS_ZFUNC] = CMP_LESSEQUAL;
  rs[RS_CULLMODE] = CULL_CCW;
  rs[RS_ALPHABLENDENABLE] = 0;
  rs[RS_SRCBLEND] = BLEND_ONE;
  rs[RS_DESTBLEND] = BLEND_ZERO;
  rs[RS_STENCILENABLE] = 0;
  rs[RS_STENCILFUNC] = CMP_ALWAYS;
  rs[RS_STENCILREF] = 0;
  rs[RS_STENCILMASK] = 0xFFFFFFFFu;
  rs[RS_STENCILWRITEMASK] = 0xFFFFFFFFu;
  rs[RS_STENCILFAIL] = STENCILOP_KEEP;
  rs[RS_STENCILZFAIL] = STENCILOP_KEEP;
  rs[RS_STENCILPASS] = STENCILOP_KEEP;
  rs[RS_COLORWRITEENABLE] = 0xF;
  rs[RS_LIGHTING] = 1;
  rs[RS_AMBIENT] = 0;
  rs[RS_SPECULARENABLE] = 0;
  rs[RS_NORMALIZENORMALS] = 0;
  rs[RS_LOCALVIEWER] = 1;
  rs[RS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  // Filled by position, so the values must follow the field order of StageSettings.
  dev.stage0 = {TOP_MODULATE, TA_TEXTURE, TA_CURRENT, TOP_SELECTARG1, TA_TEXTURE, TA_CURRENT};
  identity(dev.world);
  identity(dev.view);
  identity(dev.projection);
  // The direction gets a z of 1 because the vertex shader normalises it, and a zero vector has no
  // direction.
  memset(dev.lights, 0, sizeof dev.lights);
  for (int i = 0; i < 2; i++) {
    dev.lights[i].diffuse = {1, 1, 1, 0};
    dev.lights[i].direction[2] = 1.0f;
    dev.lightOn[i] = false;
  }
  // Power stays 0, which makes the vertex shader skip the specular term.
  memset(&dev.material, 0, sizeof dev.material);
  dev.material.diffuse = {1, 1, 1, 1};
  dev.material.ambient = {1, 1, 1, 1};
  resetSamplerDefaults();
}

// Only records the value; nothing reaches GL until a draw calls applyState. A state outside the
// table is ignored here and reads as 0 in getRenderState.
void setRenderState(RenderState state, uint32_t value) {
  if (state >= 0 && state < RS_COUNT) dev.renderStates[state] = value;
}

uint32_t getRenderState(RenderState state) {
  return (state >= 0 && state < RS_COUNT) ? dev.renderStates[state] : 0;
}

void setTextureStageState(int stage, StageState state, uint32_t value) {
  if (stage != 0) return;
  StageSettings& s = dev.stage0;
  switch (state) {
    case TSS_COLOROP: s.colorOp = value; break;
    case TSS_COLORARG1: s.colorArg1 = value; break;
    case TSS_COLORARG2: s.colorArg2 = value; break;
    case TSS_ALPHAOP: s.alphaOp = value; break;
    case TSS_ALPHAARG1: s.alphaArg1 = value; break;
    case TSS_ALPHAARG2: s.alphaArg2 = value; break;
  }
}

// Copies the 16 floats, so the caller may reuse its matrix at once.
void setTransform(TransformKind kind, const float* matrix16) {
  float* m = kind == TS_WORLD ? dev.world : kind == TS_VIEW ? dev.view : dev.projection;
  memcpy(m, matrix16, 16 * sizeof(float));
}

// Two lights exist, matching the array sizes in the fixed vertex shader; other indices are
// ignored.
void setLight(int index, const Light& light) {
  if (index >= 0 && index < 2) dev.lights[index] = light;
}

void lightEnable(int index, bool on) {
  if (index >= 0 && index < 2) dev.lightOn[index] = on;
}

void setMaterial(const Material& material) { dev.material = material; }

void setFvf(unsigned fvf) { dev.fvf = fvf; }

// Adds up the packed layout that applyLayout walks. Position, normal and texture coordinates give
// 12 + 12 + 8 = 32 bytes, and a diffuse word makes it 36.
int fvfStride(unsigned fvf) {
  int s = 0;
  if (fvf & FVF_XYZ) s += 12;
  if (fvf & FVF_NORMAL) s += 12;
  if (fvf & FVF_DIFFUSE) s += 4;
  if (fvf & FVF_TEX1) s += 8;
  return s;
}

// Keeps only the pointer; the buffer's GL id is read at draw time.
void setStreamSource(VertexBuffer* buffer, size_t offsetBytes, int strideBytes) {
  dev.stream = buffer;
  dev.streamOffset = offsetBytes;
  dev.streamStride = strideBytes;
}

void setIndices(IndexBuffer* buffer) { dev.indices = buffer; }

// Null means no device, no body or a failed compile, the last with its log in lastError. Linking
// waits until the shader is first drawn with or prepared.
Shader* createVertexShader(const char* body) {
  if (!dev.exists || !body) return nullptr;
  const char* parts[2] = {vertexPrelude, body};
  GLuint id = compileStage(GL_VERTEX_SHADER, parts, 2);
  if (!id) return nullptr;
  Shader* s = (Shader*)calloc(1, sizeof(Shader));
  s->id = id;
  // prepareProgram checks this flag to refuse a pair given in the wrong order.
  s->vertex = true;
  liveObjects++;
  return s;
}

Shader* createPixelShader(const char* body) {
  if (!dev.exists || !body) return nullptr;
  const char* parts[2] = {pixelPrelude, body};
  GLuint id = compileStage(GL_FRAGMENT_SHADER, parts, 2);
  if (!id) return nullptr;
  Shader* s = (Shader*)calloc(1, sizeof(Shader));
  s->id = id;
  s->vertex = false;
  liveObjects++;
  return s;
}

// Also drops each linked program that used the shader. The cache is keyed by pointer, so a later
// shader at the same address could otherwise match a stale program.
void releaseShader(Shader* shader) {
  if (!shader) return;
  for (int i = 0; i < dev.programCount;) {
    ProgramEntry& e = dev.programs[i];
    if (e.vertexShader == shader || e.pixelShader == shader) {
      if (e.program) glDeleteProgram(e.program);
      // The last entry fills the gap, so i does not advance and the moved entry is checked next.
      // With three entries and the first removed, entry 2 lands in slot 0 and is looked at there.
      dev.programs[i] = dev.programs[--dev.programCount];
    } else {
      i++;
    }
  }
  // Clears the selection so that no draw uses the freed pointer. If the partner is still set,
  // applyState drops draws until the pair is complete or both are null.
  if (dev.vertexShader == shader) dev.vertexShader = nullptr;
  if (dev.pixelShader == shader) dev.pixelShader = nullptr;
  glDeleteShader(shader->id);
  free(shader);
  liveObjects--;
}

// Finds the linked program of a pair, linking it on first sight. Both shaders must be non-null.
// The result points into the table, where releaseShader may move entries, so it is not to be kept.
static ProgramEntry* findProgram(Shader* vs, Shader* ps) {
  for (int i = 0; i < dev.programCount; i++)
    if (dev.programs[i].vertexShader == vs && dev.programs[i].pixelShader == ps) return &dev.programs[i];
  // A full table evicts nothing: a new pair gets null and its draws are dropped, while known pairs
  // go on working.
  if (dev.programCount == MAX_PROGRAMS) {
    setError("too many shader combinations");
    return nullptr;
  }
  ProgramEntry& e = dev.programs[dev.programCount++];
  e.vertexShader = vs;
  e.pixelShader = ps;
  e.program = linkProgram(vs->id, ps->id);
  // Failures are cached too, so a pair that does not link is not linked again at every draw.
  e.failed = e.program == 0;
  return &e;
}

// Lets a caller pay for linking ahead of the first draw and learn whether it works.
bool prepareProgram(Shader* vertexShader, Shader* pixelShader) {
  if (!vertexShader || !pixelShader || !vertexShader->vertex || pixelShader->vertex) return false;
  ProgramEntry* e = findProgram(vertexShader, pixelShader);
  return e && !e->failed;
}

void setVertexShader(Shader* shader) { dev.vertexShader = shader; }
void setPixelShader(Shader* shader) { dev.pixelShader = shader; }

// A range that does not fit is refused whole: start 30 with 3 registers would end at 33, past 32.
// Each register is 4 floats, so start 5 writes from float 20. The dirty flag makes the next draw
// upload the block.
void setVertexShaderConstantF(int startRegister, const float* data, int registerCount) {
  if (startRegister < 0 || registerCount <= 0 || startRegister + registerCount > REGISTER_COUNT) return;
  memcpy(dev.registers[0] + startRegister * 4, data, registerCount * 4 * sizeof(float));
  dev.registersDirty[0] = true;
}

void setPixelShaderConstantF(int startRegister, const float* data, int registerCount) {
  if (startRegister < 0 || registerCount <= 0 || startRegister + registerCount > REGISTER_COUNT) return;
  memcpy(dev.registers[1] + startRegister * 4, data, registerCount * 4 * sizeof(float));
  dev.registersDirty[1] = true;
}

// Indexed by the Cmp values 1 to 8; 0 and anything larger let every fragment pass.
static GLenum compareFunc(uint32_t v) {
  static const GLenum map[9] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return v <= 8 ? map[v] : GL_ALWAYS;
}

static GLenum blendFactor(uint32_t v) {
  switch (v) {
    case BLEND_ZERO: return GL_ZERO;
    case BLEND_SRCCOLOR: return GL_SRC_COLOR;
    case BLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case BLEND_SRCALPHA: return GL_SRC_ALPHA;
    case BLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case BLEND_DESTALPHA: return GL_DST_ALPHA;
    case BLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case BLEND_DESTCOLOR: return GL_DST_COLOR;
    case BLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    // Takes BLEND_ONE as well as unknown values.
    default: return GL_ONE;
  }
}

static GLenum stencilOp(uint32_t v) {
  switch (v) {
    case STENCILOP_ZERO: return GL_ZERO;
    case STENCILOP_REPLACE: return GL_REPLACE;
    // The names cross over here: GL_INCR and GL_DECR stop at the limits, and the _WRAP forms are
    // the ones that wrap.
    case STENCILOP_INCRSAT: return GL_INCR;
    case STENCILOP_DECRSAT: return GL_DECR;
    case STENCILOP_INVERT: return GL_INVERT;
    case STENCILOP_INCR: return GL_INCR_WRAP;
    case STENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
  }
}

static void colour4(GLint at, const Colour4& c) {
  if (at >= 0) glUniform4f(at, c.r, c.g, c.b, c.a);
}

// Reorders the packed word into r, g, b, a between 0 and 1; the top byte is alpha and goes last.
static void argbUniform(GLint at, uint32_t argb) {
  if (at >= 0)
    glUniform4f(at, ((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f, (argb & 255) / 255.0f,
                (argb >> 24) / 255.0f);
}

// Sends the shadow state to the fixed program, which must be current because glUniform calls act
// on the program in use.
static void applyFixedUniforms() {
  const FixedUniforms& u = dev.fixed;
  const uint32_t* rs = dev.renderStates;
  // Sent without transposing: GL takes the stored rows as columns, and that turns the shader's M *
  // v into the row-vector product.
  glUniformMatrix4fv(u.world, 1, GL_FALSE, dev.world);
  glUniformMatrix4fv(u.view, 1, GL_FALSE, dev.view);
  glUniformMatrix4fv(u.projection, 1, GL_FALSE, dev.projection);
  bool lighting = rs[RS_LIGHTING] != 0;
  glUniform1i(u.lighting, lighting);
  // With lighting off the vertex shader returns before reading any of these uniforms, so sending
  // them is skipped.
  if (lighting) {
    glUniform1i(u.normalize, rs[RS_NORMALIZENORMALS] != 0);
    glUniform1i(u.localViewer, rs[RS_LOCALVIEWER] != 0);
    argbUniform(u.ambient, rs[RS_AMBIENT]);
    // The array uniforms want each kind of value packed for both lights, so the Light structs are
    // regrouped: 4 floats per colour, 3 per direction.
    float diffuse[8], specular[8], ambient[8], direction[6];
    GLint on[2];
    for (int i = 0; i < 2; i++) {
      const Light& l = dev.lights[i];
      memcpy(diffuse + 4 * i, &l.diffuse, 16);
      memcpy(specular + 4 * i, &l.specular, 16);
      memcpy(ambient + 4 * i, &l.ambient, 16);
      memcpy(direction + 3 * i, l.direction, 12);
      on[i] = dev.lightOn[i];
    }
    glUniform4fv(u.lightDiffuse, 2, diffuse);
    glUniform4fv(u.lightSpecular, 2, specular);
    glUniform4fv(u.lightAmbient, 2, ambient);
    glUniform3fv(u.lightDirection, 2, direction);
    glUniform1iv(u.lightOn, 2, on);
    colour4(u.matDiffuse, dev.material.diffuse);
    colour4(u.matAmbient, dev.material.ambient);
    colour4(u.matSpecular, dev.material.specular);
    colour4(u.matEmissive, dev.material.emissive);
    glUniform1f(u.matPower, dev.material.power);
    // If the vertices carry a colour, it replaces the material's diffuse colour and alpha in the
    // lighting.
    glUniform1i(u.diffuseFromVertex, (dev.fvf & FVF_DIFFUSE) != 0);
  }
  const StageSettings& s = dev.stage0;
  glUniform1i(u.colorOp, s.colorOp);
  glUniform1i(u.colorArg1, s.colorArg1);
  glUniform1i(u.colorArg2, s.colorArg2);
  glUniform1i(u.alphaOp, s.alphaOp);
  glUniform1i(u.alphaArg1, s.alphaArg1);
  glUniform1i(u.alphaArg2, s.alphaArg2);
  argbUniform(u.textureFactor, rs[RS_TEXTUREFACTOR]);
  // Highlights are computed only in the lit path, so an unlit draw adds none whatever the render
  // state says.
  glUniform1i(u.specularOn, lighting && rs[RS_SPECULARENABLE] != 0);
  glUniform1i(u.hasTexture, dev.textures[0] != nullptr);
}

// Applies every state the next draw depends on; false when the draw must be dropped.
static bool applyState() {
  if (!dev.exists) return false;
  const uint32_t* rs = dev.renderStates;
  if (rs[RS_ZENABLE]) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(compareFunc(rs[RS_ZFUNC]));
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  // Set at each draw because clear opens the depth mask and leaves it open.
  glDepthMask(rs[RS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  // The y flip of every vertex program mirrors the winding: visually counter-clockwise
  // triangles come out clockwise in GL's window space.
  if (rs[RS_CULLMODE] == CULL_NONE) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    // Triangles seen clockwise come out counter-clockwise after the flip and are GL's front faces.
    // CULL_CW therefore drops the front and CULL_CCW the back.
    glCullFace(rs[RS_CULLMODE] == CULL_CW ? GL_FRONT : GL_BACK);
  }
  if (rs[RS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    glBlendFunc(blendFactor(rs[RS_SRCBLEND]), blendFactor(rs[RS_DESTBLEND]));
  } else {
    glDisable(GL_BLEND);
  }
  if (rs[RS_STENCILENABLE]) {
    glEnable(GL_STENCIL_TEST);
    // The stencil buffer has 8 bits, so reference and masks are cut to their low byte; the default
    // mask 0xFFFFFFFF becomes 0xFF.
    glStencilFunc(compareFunc(rs[RS_STENCILFUNC]), (GLint)(rs[RS_STENCILREF] & 0xFF), rs[RS_STENCILMASK] & 0xFF);
    glStencilOp(stencilOp(rs[RS_STENCILFAIL]), stencilOp(rs[RS_STENCILZFAIL]), stencilOp(rs[RS_STENCILPASS]));
    glStencilMask(rs[RS_STENCILWRITEMASK] & 0xFF);
  } else {
    glDisable(GL_STENCIL_TEST);
  }
  uint32_t cw = rs[RS_COLORWRITEENABLE];
  // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha. 0xF writes all four, and 7 keeps the
  // target's alpha.
  glColorMask((cw & 1) != 0, (cw & 2) != 0, (cw & 4) != 0, (cw & 8) != 0);
  glDisable(GL_SCISSOR_TEST);

  // Stage numbers are texture units. An empty stage is bound to 0 so that no texture from an
  // earlier draw stays there.
  for (int i = 0; i < MAX_STAGES; i++) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, dev.textures[i] ? dev.textures[i]->id : 0);
  }
  // Leaves unit 0 active, where later texture binds outside this loop then act.
  glActiveTexture(GL_TEXTURE0);

  if (dev.vertexShader || dev.pixelShader) {
    // Half a pair cannot be linked, and mixing it with the fixed path is not supported, so the
    // draw is dropped.
    if (!dev.vertexShader || !dev.pixelShader) return false;
    ProgramEntry* e = findProgram(dev.vertexShader, dev.pixelShader);
    if (!e || e->failed) return false;
    glUseProgram(e->program);
  } else {
    glUseProgram(dev.fixedProgram);
    applyFixedUniforms();
  }
  // Uploads a register file only if it changed since the last draw. The buffers hang on binding
  // points shared by all programs, which is how constants survive a program switch.
  for (int i = 0; i < 2; i++) {
    if (!dev.registersDirty[i]) continue;
    glBindBuffer(GL_UNIFORM_BUFFER, dev.registerBuffers[i]);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof dev.registers[i], dev.registers[i]);
    dev.registersDirty[i] = false;
  }
  // Must come before applyLayout and before an index buffer is bound, as both settings are stored
  // in the vertex array object.
  glBindVertexArray(dev.vao);
  return true;
}

// Points the attribute slots at the vertex layout of the current format; the buffer holding
// the vertices must be bound to GL_ARRAY_BUFFER.
static bool applyLayout(size_t base, int stride) {
  unsigned fvf = dev.fvf;
  if (!(fvf & FVF_XYZ) || stride <= 0) return false;
  // Walks the packed layout as a byte offset into the bound buffer. With every part present the
  // normal is at 12, the colour at 24 and the texture coordinates at 28 from base.
  size_t at = base;
  glEnableVertexAttribArray(0);
  // Three floats feed a vec4 input, and GL fills in w = 1.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, (const void*)at);
  at += 12;
  if (fvf & FVF_NORMAL) {
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, (const void*)at);
    at += 12;
  } else {
    glDisableVertexAttribArray(1);
    // A disabled array feeds this constant to every vertex. A zero normal gets no directional
    // diffuse light.
    glVertexAttrib3f(1, 0.0f, 0.0f, 0.0f);
  }
  if (fvf & FVF_DIFFUSE) {
    glEnableVertexAttribArray(2);
    // GL_BGRA puts the bytes B, G, R, A in r, g, b, a order, and normalising maps 255 to 1.0.
    glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, (const void*)at);
    at += 4;
  } else {
    // A vertex without a colour is opaque white.
    glDisableVertexAttribArray(2);
    glVertexAttrib4f(2, 1.0f, 1.0f, 1.0f, 1.0f);
  }
  if (fvf & FVF_TEX1) {
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, (const void*)at);
  } else {
    glDisableVertexAttribArray(3);
    glVertexAttrib2f(3, 0.0f, 0.0f);
  }
  return true;
}

// Turns a primitive count into a vertex or index count: 4 triangles take 12 as a list but 6 as a
// strip or fan. Triangle lists are the default case.
static GLenum primitiveMode(Primitive type, int count, int* vertexCount) {
  switch (type) {
    case PT_POINTLIST: *vertexCount = count; return GL_POINTS;
    case PT_LINELIST: *vertexCount = 2 * count; return GL_LINES;
    case PT_LINESTRIP: *vertexCount = count + 1; return GL_LINE_STRIP;
    case PT_TRIANGLESTRIP: *vertexCount = count + 2; return GL_TRIANGLE_STRIP;
    case PT_TRIANGLEFAN: *vertexCount = count + 2; return GL_TRIANGLE_FAN;
    default: *vertexCount = 3 * count; return GL_TRIANGLES;
  }
}

void drawPrimitive(Primitive type, int startVertex, int primitiveCount) {
  if (primitiveCount <= 0 || !dev.stream || !applyState()) return;
  int n;
  GLenum mode = primitiveMode(type, primitiveCount, &n);
  // glVertexAttribPointer remembers the buffer bound at the time of its call, so this bind must
  // come before applyLayout.
  glBindBuffer(GL_ARRAY_BUFFER, dev.stream->id);
  if (!applyLayout(dev.streamOffset, dev.streamStride)) return;
  // startVertex counts whole strides from the stream offset, which applyLayout has already put
  // into the pointers.
  glDrawArrays(mode, startVertex, n);
}

void drawIndexedPrimitive(Primitive type, int baseVertex, int minIndex, int vertexCount, int startIndex,
                          int primitiveCount) {
  if (primitiveCount <= 0 || !dev.stream || !dev.indices || !applyState()) return;
  int n;
  GLenum mode = primitiveMode(type, primitiveCount, &n);
  int indexSize = dev.indices->index32 ? 4 : 2;
  // Drops a draw whose indices would run past the buffer. Two listed triangles from index 6 end at
  // 12, so 16-bit indices need 24 bytes.
  if ((size_t)(startIndex + n) * indexSize > dev.indices->bytes) return;
  glBindBuffer(GL_ARRAY_BUFFER, dev.stream->id);
  if (!applyLayout(dev.streamOffset, dev.streamStride)) return;
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, dev.indices->id);
  // GL wants the start as a byte offset into the index buffer. baseVertex is added to each index
  // after it is read.
  glDrawElementsBaseVertex(mode, n, dev.indices->index32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                           (const void*)((size_t)startIndex * indexSize), baseVertex);
}

// Draws from the caller's memory through the device's own stream buffer, leaving the buffers
// chosen by setStreamSource and setIndices in place.
void drawPrimitiveUP(Primitive type, int primitiveCount, const void* vertices, int strideBytes) {
  if (primitiveCount <= 0 || !vertices || !applyState()) return;
  int n;
  GLenum mode = primitiveMode(type, primitiveCount, &n);
  glBindBuffer(GL_ARRAY_BUFFER, dev.streamVertices);
  // Respecifying the whole store lets the driver hand out fresh memory instead of waiting for
  // earlier draws. GL copies the data, so the caller may reuse it on return.
  glBufferData(GL_ARRAY_BUFFER, (size_t)n * strideBytes, vertices, GL_STREAM_DRAW);
  if (!applyLayout(0, strideBytes)) return;
  glDrawArrays(mode, 0, n);
}

void drawIndexedPrimitiveUP(Primitive type, int minIndex, int vertexCount, int primitiveCount,
                            const void* indices, bool index32, const void* vertices, int strideBytes) {
  if (primitiveCount <= 0 || !vertices || !indices || vertexCount <= 0 || !applyState()) return;
  int n;
  GLenum mode = primitiveMode(type, primitiveCount, &n);
  glBindBuffer(GL_ARRAY_BUFFER, dev.streamVertices);
  // Indices count from the start of vertices and not from minIndex, so the upload covers the
  // unused front too. With minIndex 4, 8 vertices and a stride of 24 that is 12 * 24 = 288 bytes.
  glBufferData(GL_ARRAY_BUFFER, (size_t)(minIndex + vertexCount) * strideBytes, vertices, GL_STREAM_DRAW);
  if (!applyLayout(0, strideBytes)) return;
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, dev.streamIndices);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, (size_t)n * (index32 ? 4 : 2), indices, GL_STREAM_DRAW);
  // The null pointer is offset 0 in the index buffer just filled, not client memory.
  glDrawElements(mode, n, index32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr);
}

}  // namespace gfx
