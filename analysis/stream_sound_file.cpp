/*
 * Fills a signal from a stream file by sizing its buffer up front from the stated length and the
 * time limit, decoding into it, and then trimming it.
 */
#include "analysis/stream_sound_file.h"

#include <sys/stat.h>

#include <string>

#include "analysis/channel_folding.h"
#include "analysis/decoded_signal.h"
#include "analysis/signal_obj.h"
#include "foundation/platform_layer.h"

bool decodeStreamFile(StreamSoundFile& file, SignalObj* signal, const wchar_t* path, int maxMs) {
    if (signal == nullptr || path == nullptr) return false;
    const std::string narrowPath = toNarrowString(path);
    if (!file.Open(narrowPath.c_str())) return false;
    const int channels = foldedChannelCount(file.streamChannels());
    signal->CreateBuffer(allocationFor(file.SampleCount(), channels, file.SampleRate(), maxMs),
                         file.SampleRate(), file.IsStereo());
    file.readSamples(signal->data, signal->totalValues);
    file.Close();
    // The stream may hold less than it stated, so the number of values really decoded is settled
    // before the cut to maxMs.
    keepDecodedValues(signal, file.valuesRead());
    cutToLimit(signal, maxMs);
    return true;
}

bool isRegularFile(const char* path) {
    struct stat status;
    return path != nullptr && ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
}
