#pragma once
// Editor internals shared by its files: the drag state of each tool family and the helpers
// the panel calls.

#include <cstdint>

#include "foundation/mathtypes.h"
#include "geometry/pmesh.h"
#include "physics/scene.h"

struct EditorDrags {
    // Box selection: start is the cursor's view-plane position at the click.
    uint8_t boxActive;
    vec3 boxStart;
    // Move tools.
    uint8_t moveDragging;
    int32_t moveTarget;
    vec3 moveStart, movePrevious;
    vec3 movePress; // pick ray end at the press
    // Rotate tools; the ids are taken at the press.
    uint8_t rotateDragging;
    int32_t rotateTool;
    int32_t rotateTarget;
    vec3 rotatePress;
    vec3 rotateAxisNow;
    float rotateLast;
    int32_t rotateCount;
    int32_t rotateIds[OBJPERSCENE + 65536];
    // Scale tools.
    uint8_t scaleDragging;
    int32_t scaleTool;
    int32_t scaleTarget;
    vec3 scalePress;
    vec3 scaleNow;
    // Face pull; the original part is put back before the op runs.
    uint8_t faceDragging;
    int32_t faceObject, facePart, faceIndex;
    vec3 faceNormal;
    vec3 faceStart;
    float faceMoved;
    float faceDistance;
    pmesh faceOriginal;
};
extern EditorDrags drags;

void boxSelectionTick(bool held, bool overPanel, bool clicked);
void applyBoxSelection(const vec3& a, const vec3& b, int tool);
void clearSelection();
void roadSliderCommitted();
bool levelSettingsAvailable();
void simpleOp(uint32_t code);
void topView();
