#pragma once
// The live scene as a Wavefront OBJ model with its material file, for looking at a level in
// other programs. z is mirrored; materials are the texture table's rows tex0..tex29.

struct Scene;

// Writes "hb_scene.obj" and "hb_scene.mtl" in the working directory.
bool exportSceneObj(Scene& scene);
// The same to the given paths; the OBJ names the material file by mtlName.
bool exportSceneObjTo(Scene& scene, const char* objPath, const char* mtlPath, const char* mtlName);
