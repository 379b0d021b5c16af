// Sound files as the game loads them: the first byte picks a WAV sample through the game's
// loader (then played on the null device) or an Ogg Vorbis file through the music decoder.
// A loaded sample agrees with the parser on the same bytes, holds whole 16-bit frames of one
// or two channels at a positive rate, and plays.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzzfile.h"
#include "platform/media/audio.h"
#include "platform/media/soundfile.h"
#include "shell/settings.h"
#include "shell/sound.h"

static FuzzFile file;

static bool sane(const PcmData& p)
{
    return p.samples && p.bytes > 0 && (p.channels == 1 || p.channels == 2) && p.rate > 0 &&
           p.bytes % (2 * p.channels) == 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    soundSetting = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 18)
        return 0;
    bool ogg = data[0] & 1;
    data++;
    size--;
    file.hold(data, size);
    if (ogg) {
        PcmData pcm;
        if (decodeOggFile(file.path, &pcm) && !sane(pcm))
            abort();
        free(pcm.samples);
        return 0;
    }
    snprintf(soundDirectory, sizeof soundDirectory, "/proc/self/fd");
    SoundSample sample{};
    int r = sample.loadWav(file.name);
    PcmData parsed;
    int p = parseWav(data, size, &parsed);
    bool loaded = r == 0 && sample.data;
    if (loaded != (p == 0 && parsed.bytes > 0))
        abort();
    if (loaded) {
        PcmData got = {sample.data, sample.bytes, sample.stereo ? 2 : 1, sample.rate};
        if (!sane(got) || got.bytes != parsed.bytes || got.rate != parsed.rate ||
            memcmp(got.samples, parsed.samples, (size_t)got.bytes) != 0)
            abort();
        // A fresh null device each time: its buffers are never given back one by one.
        audio::close();
        audio::open(true);
        if (sample.play(0, 0, false) <= 0)
            abort();
    }
    free(parsed.samples);
    free(sample.data);
    return 0;
}
