// Runs downloaded from the server (the message from its kind byte): any bytes are parsed or
// refused, and a refused message leaves the run as it was.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gameplay/runrecord.h"
#include "online/runtransfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 17)
        return 0;
    std::vector<uint8_t> in(data, data + size);
    static runrecord run;
    run.reset(-1, 0);
    run.inputs.resize(3);
    memset(run.inputs.data(), 7, 3 * sizeof(InputSample));
    if (parseRunDownload(run, in.data(), (int)in.size())) {
        if (run.vehicle < 0 || run.vehicle >= 32)
            abort();
    } else if (run.inputs.size() != 3 || run.inputs.data()[2].b[0] != 7) {
        abort();
    }
    return 0;
}
