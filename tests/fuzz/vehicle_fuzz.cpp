// Vehicle packages after decompression: a description (its wire record) and a mesh stream.
// Whatever passes the checks must build; nothing may crash on the way.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "physics/scene.h"
#include "vehicles/cardesc.h"
#include "vehicles/fullcarbuild.h"
#include "vehicles/meshstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < (size_t)CarDescBytes || size > 1 << 18)
        return 0;
    static CarDesc desc;
    desc.fromBytes(data);
    if (!validateCarDesc(desc))
        return 0;
    std::vector<uint8_t> stream(data + CarDescBytes, data + size);
    MeshStreamLayout layout;
    if (parseMeshStream(stream.data(), (int)stream.size(), desc, &layout) != StreamOk)
        return 0;
    if (layout.bytesRead > (int)stream.size())
        abort();
    static Scene* scene = new Scene;
    scene->reset();
    frame pose;
    pose.setIdentity();
    MeshStreamError error = StreamOk;
    buildFullCar(*scene, pose, stream.data(), (int)stream.size(), desc, -1, &error);
    scene->reset();
    return 0;
}
