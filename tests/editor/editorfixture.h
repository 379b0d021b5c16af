#pragma once
// A small editor world: a static ground (object 0), five boxes in a row in front of a camera
// that looks along +z, scripted cursor and mouse, and helpers that run whole editor ticks.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "editor/editor.h"
#include "gameplay/tick.h"
#include "levels/bridge.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levelops.h"
#include "levels/levels.h"
#include "levels/roads.h"
#include "physics/scene.h"
#include "platform/media/input.h"
#include "render/debugdraw.h"
#include "render/gui.h"
#include "render/messages.h"
#include "render/overlay.h"
#include "render/uiinput.h"
#include "render/view.h"

inline vec3 edCursor(0, 0, 1);
inline void edCursorRay(vec3* out) { *out = edCursor; }
inline int edUiMode() { return 1; }

inline SceneObject* addBox(Scene& s, vec3 p, float h, int material, bool isStatic)
{
    SceneObject* o = s.addObject();
    frame at;
    at.setIdentity();
    pmesh& part = o->parts.push_back();
    part.makeBox(h, h, h, at);
    part.material = material;
    o->frame.position = p;
    o->finalize(nullptr, isStatic, !isStatic);
    return o;
}

// The camera sits at (0, 1, -20) looking along +z; box i (1..5) is at (4i, 1, 2).
constexpr float CamZ = -20;

inline vec3 cursorAt(const vec3& p)
{
    vec3 d = p - vec3(0, 1, CamZ);
    return vec3(d.x / d.z, d.y / d.z, 1);
}

struct EditorTest : ::testing::Test {
    std::vector<uint8_t> baseline;

    void SetUp() override
    {
        installLevelEditHooks();
        forgetEditorBackup();
        if (!mainScene)
            mainScene = new Scene;
        mainScene->reset();
        addBox(*mainScene, vec3(0, -32, 0), 32, MatGround, true);
        for (int i = 1; i <= 5; i++)
            addBox(*mainScene, vec3(4.0f * i, 1, 2), 0.5f, MatRedCargo, i == 5);
        bridges.resize(0);
        editorOps.assign(emptyLevel, 12);
        levelOps.resize(0);
        opCount = 1;
        startFrame.setIdentity();
        editorError = nullptr;
        ed_selectedObjIndex = -1;
        ed_selectedDot = 0;
        levelFileName[0] = 0;
        editorTool = 0;
        editorHooks = EditorHooks{};
        editorCameraFrame.setIdentity();
        editorCameraFrame.position = vec3(0, 1, CamZ);
        overlayLeft = -1.0f;
        overlayTop = 0.75f;
        uiCursorRay = edCursorRay;
        uiModeSource = edUiMode;
        edCursor = vec3(0, 0.6f, 1); // the sky
        memset(keyHit, 0, sizeof keyHit);
        memset(keyDown, 0, sizeof keyDown);
        clickLatchLeft = 0;
        heldLeft = 0;
        clearTypedChars();
        gui.items.clear();
        for (int i = 0; i < MESSAGE_SLOTS; i++)
            messageFrames[i] = 0;
        resetEditorState();
        uiMode.store(UiEditor);
        baseline = log();
    }
    void TearDown() override
    {
        for (int i = 0; i < mainScene->objs.size(); i++)
            mainScene->objs[i].joints = nullptr;
    }

    static std::vector<uint8_t> log() { return std::vector<uint8_t>(editorOps.data.data(), editorOps.data.data() + editorOps.size()); }
    // The bytes the editor appended since SetUp (or the last mark()).
    std::vector<uint8_t> added() const
    {
        std::vector<uint8_t> now = log();
        if (now.size() < baseline.size())
            return {};
        return std::vector<uint8_t>(now.begin() + (long)baseline.size(), now.end());
    }
    void mark() { baseline = log(); }

    // One editor tick as the game runs it: the widgets' update, the editor, the overlay draw.
    static void tick()
    {
        updateGui();
        editorFrame();
        mt.textVertices.resize(0);
        gui.draw();
    }
    static void press() { clickLatchLeft = 1, heldLeft = 1; }
    static void release() { heldLeft = 0; }
    static GuiItem* item(const char* label, int value = 0)
    {
        auto it = gui.items.find((int64_t)((uint64_t)guiHash(label) + (uint64_t)(int64_t)value));
        return it == gui.items.end() ? nullptr : &it->second;
    }
    static void cursorOver(const GuiItem* it)
    {
        float w = (strlen(it->label) + 2) * 0.02f * 0.75f;
        edCursor = vec3(it->position.x + w * 0.5f, it->position.y - 0.015f, 1);
    }
    // Clicks a panel button: hover, click, let go.
    static void clickButton(const char* label, int value = 0)
    {
        for (int i = 0; i < 3; i++)
            tick(); // settle and hover
        cursorOver(item(label, value));
        tick();
        press();
        tick();
        release();
        tick();
    }
    static bool shown(const char* text) { return messageSlot(text) != 0; }
};

// Little-endian op bytes for expectations.
struct Op {
    std::vector<uint8_t> b;
    Op& u(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)(v >> (8 * i)));
        return *this;
    }
    Op& f(float x)
    {
        uint32_t v;
        memcpy(&v, &x, 4);
        return u(v);
    }
    Op& v(const vec3& p) { return f(p.x).f(p.y).f(p.z); }
    Op& ids(std::initializer_list<int32_t> l)
    {
        u((uint32_t)l.size());
        for (int32_t i : l)
            u((uint32_t)i);
        return *this;
    }
};

inline vec3 readVec(const std::vector<uint8_t>& b, size_t at)
{
    vec3 v;
    memcpy(&v, b.data() + at, 12);
    return v;
}

// A road of n dots from x0 along +x at height 5, z 2.
inline void addRoad(int n, float x0)
{
    Bridge& b = bridges.push_back();
    for (int k = 0; k < n; k++) {
        b.dots.push_back(vec3(x0 + 4.0f * k, 5, 2));
        b.shape.push_back(vec3(4, 0, 0));
        b.bumps.push_back(vec3(0.1f, 0.1f, 0.1f));
        b.dotSelected.push_back(0);
    }
}
