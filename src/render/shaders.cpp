// Creation and release of the shader pairs.
#include "render/shaders.h"

gfx::Shader* pixelShaders[SHADER_PAIR_COUNT];
gfx::Shader* vertexShaders[SHADER_PAIR_COUNT];

// Gives null when both attempts fail, or when the primary fails and there is no fallback.
static gfx::Shader* makeShader(const ShaderBlob& blob, bool vertex) {
  gfx::Shader* s = vertex ? gfx::createVertexShader(blob.primary) : gfx::createPixelShader(blob.primary);
  if (!s && blob.fallback) s = vertex ? gfx::createVertexShader(blob.fallback) : gfx::createPixelShader(blob.fallback);
  return s;
}

int createShaders() {
  int failed = 0;
  for (int i = 0; i < SHADER_PAIR_COUNT; i++) {
    pixelShaders[i] = makeShader(shaderBlobTable[i], false);
    if (!pixelShaders[i]) failed = 1;
  }
  for (int i = 0; i < SHADER_PAIR_COUNT; i++) {
    // Vertex entries follow the seven pixel entries, so pair 2 takes its vertex code from index 7
    // + 2 = 9.
    vertexShaders[i] = makeShader(shaderBlobTable[SHADER_PAIR_COUNT + i], true);
    if (!vertexShaders[i]) failed = 1;
  }
  // A pair is only usable once its two halves link.
  for (int i = 0; i < SHADER_PAIR_COUNT; i++)
    if (vertexShaders[i] && pixelShaders[i] && !gfx::prepareProgram(vertexShaders[i], pixelShaders[i])) failed = 1;
  return failed;
}

// Both stages are unbound first so that no released shader stays current; the nulls make a later
// setShaderPair bind nothing.
void releaseShaders() {
  gfx::setVertexShader(nullptr);
  gfx::setPixelShader(nullptr);
  for (int i = 0; i < SHADER_PAIR_COUNT; i++) {
    gfx::releaseShader(pixelShaders[i]);
    gfx::releaseShader(vertexShaders[i]);
    pixelShaders[i] = nullptr;
    vertexShaders[i] = nullptr;
  }
}

void setShaderPair(int pair) {
  // An index outside 0 to 6, not just -1, unbinds both stages instead of reading past the arrays.
  bool valid = pair >= 0 && pair < SHADER_PAIR_COUNT;
  gfx::setVertexShader(valid ? vertexShaders[pair] : nullptr);
  gfx::setPixelShader(valid ? pixelShaders[pair] : nullptr);
}
