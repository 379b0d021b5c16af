// Level files, the editor backup and published logs: any bytes load without a crash, the
// ops applied are a prefix of the input, and that prefix loads back to itself.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "physics/scene.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installLevelEditHooks();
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
    if (!loadLevelOps(in.data(), (int)in.size(), 0))
        return 0;
    // What was applied is the input cut at the last good op.
    std::vector<uint8_t> applied(editorOps.data.data(), editorOps.data.data() + editorOps.size());
    if (applied.size() > in.size() || (applied.size() && memcmp(applied.data(), in.data(), applied.size()) != 0))
        abort();
    int32_t ops = opCount;
    editorOps.resize(0);
    loadLevelOps(applied.data(), (int)applied.size(), 0);
    if ((size_t)editorOps.size() != applied.size() || opCount != ops ||
        (applied.size() && memcmp(editorOps.data.data(), applied.data(), applied.size()) != 0))
        abort();
    if (ops > 1)
        undoLastOp();
    serializeLevel();
    return 0;
}
