// The seven shader pairs of the lit renderer and their constant registers.
#pragma once

#include "platform/media/gfx.h"

enum ShaderPairIndex {
  lightPair = 0,         // light terms into the light buffer
  shadowVolumePair = 1,  // stencil shadow volumes
  scenePair = 2,         // textured main pass filtering the light back up
  normalDepthPair = 3,   // normal and depth code
  mirrorPair = 4,        // convex mirror surfaces
  lensPair = 5,          // wide-angle lens remap
  downsamplePair = 6,    // 2 x 2 box filter
  SHADER_PAIR_COUNT = 7
};

// Constant registers (four floats each) as the shaders read them.
enum ShaderRegister {
  VS_WORLD_VIEW_PROJECTION = 0,  // c0-c3
  VS_EYE = 4,
  VS_RESOLUTION = 6,             // v_resolution
  VS_VIEW = 7,                   // c7-c10, g_mView
  VS_LIGHT_POS = 11,             // v_lightPos
  PS_CAMERA_POS = 5,             // p_CameraPos
  PS_PARAM2 = 11,                // p_Param2
  PS_PARAM = 12,                 // p_Param
  PS_MIRROR_MAT_X = 13,          // p_mirrormatx, y, z in 13-15
};

// Texture stages of the samplers: shadowtex 0, normaltex 1, diffusetex 2.
enum ShaderSampler { SAMPLER_SHADOW = 0, SAMPLER_NORMAL = 1, SAMPLER_DIFFUSE = 2 };

// Per shader the code to try first and the code to fall back to (null when there is none).
struct ShaderBlob {
  const char* primary;
  const char* fallback;
};
// 7 pixel-shader entries, then 7 vertex-shader entries.
extern const ShaderBlob shaderBlobTable[2 * SHADER_PAIR_COUNT];
extern gfx::Shader* pixelShaders[SHADER_PAIR_COUNT];
extern gfx::Shader* vertexShaders[SHADER_PAIR_COUNT];

// Makes every shader; 1 when any could not be made (the rest are still tried), else 0.
int createShaders();
void releaseShaders();
// Pair index, or -1 for the fixed-function path.
void setShaderPair(int pair);
