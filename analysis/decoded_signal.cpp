#include "analysis/decoded_signal.h"

#include <algorithm>
#include <cstdlib>

#include "analysis/signal_obj.h"

int allocationFor(int64_t announcedValues, int channels, int rate, int maxMs) {
    const int perFrame = std::max(1, channels);
    // Whole frames that fit the signal's 32-bit count.
    int64_t values = std::clamp<int64_t>(announcedValues, 0, INT32_MAX / perFrame * perFrame);
    if (maxMs > 0 && rate > 0) {
        // Two frames beyond the limit, so the cut still happens and keeps the same frames.
        const int64_t frames = int64_t{rate} * maxMs / 1000 + 2;
        values = std::min(values, frames * perFrame);
    }
    return static_cast<int>(values);
}

void keepDecodedValues(SignalObj* signal, int64_t written) {
    if (signal == nullptr || written >= signal->totalValues) return;
    const int channels = std::max(1, signal->valuesPerFrame);
    signal->frames = static_cast<int32_t>(std::max<int64_t>(0, written) / channels);
    signal->totalValues = signal->frames * channels;
    signal->duration = signal->rate > 0 ? signal->frames * 1000.0 / signal->rate : 0.0;
    // The surplus memory goes back; a failed realloc leaves the old block in place.
    const size_t bytes = sizeof(int16_t) * static_cast<size_t>(std::max(1, signal->totalValues));
    if (void* smaller = std::realloc(signal->data, bytes))
        signal->data = static_cast<int16_t*>(smaller);
}

void cutToLimit(SignalObj* signal, int maxMs) {
    if (signal == nullptr || maxMs <= 0 || signal->rate <= 0) return;
    const double frames = signal->frames;
    if (frames * 1000.0 / signal->rate > maxMs) signal->Crop(0, maxMs);
}
