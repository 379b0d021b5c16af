// Level files, the editor backup and published logs: any bytes load without a crash, the
// ops applied are a prefix of the input, and that prefix loads back to itself and to the same
// scene (objects, their frames and parts).
// HB_FUZZ_SKIP_ROADS=1 loads without building the roads, to reach the ops behind a slow road.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <vector>

#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "physics/scene.h"

static bool skipRoads;

// The scene as the load left it: its objects' frames and part counts, bit for bit.
static uint64_t sceneHash()
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void* p, size_t n) {
        for (size_t i = 0; i < n; i++)
            h = (h ^ ((const uint8_t*)p)[i]) * 1099511628211ull;
    };
    int n = mainScene->objectCount();
    mix(&n, sizeof n);
    for (int i = 0; i < n; i++) {
        const SceneObject& o = mainScene->object(i);
        mix(&o.frame, sizeof o.frame);
        int parts = o.parts.size();
        mix(&parts, sizeof parts);
    }
    return h;
}

static bool load(const uint8_t* bytes, int n)
{
    return skipRoads ? loadLevelOpsWithoutRoads(bytes, n, 0) : loadLevelOps(bytes, n, 0);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installLevelEditHooks();
    const char* skip = getenv("HB_FUZZ_SKIP_ROADS");
    skipRoads = skip && skip[0] == '1';
    if (!mainScene)
        mainScene = new Scene;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    std::vector<uint8_t> in(data, data + size);
    editorOps.resize(0);
    if (!load(in.data(), (int)in.size()))
        return 0;
    // What was applied is the input cut at the last good op.
    std::vector<uint8_t> applied(editorOps.data.data(), editorOps.data.data() + editorOps.size());
    if (applied.size() > in.size() || (applied.size() && memcmp(applied.data(), in.data(), applied.size()) != 0))
        abort();
    int32_t ops = opCount;
    uint64_t scene = sceneHash();
    editorOps.resize(0);
    load(applied.data(), (int)applied.size());
    if ((size_t)editorOps.size() != applied.size() || opCount != ops ||
        (applied.size() && memcmp(editorOps.data.data(), applied.data(), applied.size()) != 0)) {
        fprintf(stderr, "the applied ops load back to other ops: %d bytes %d ops, then %d bytes %d ops\n",
                (int)applied.size(), ops, editorOps.size(), opCount);
        abort();
    }
    if (sceneHash() != scene) {
        fprintf(stderr, "the applied ops (%d bytes) load back to another scene\n", (int)applied.size());
        abort();
    }
    if (!skipRoads) {
        if (ops > 1)
            undoLastOp();
        serializeLevel();
    }
    return 0;
}
