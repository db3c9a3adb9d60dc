#include "analysis/sound_files/decoded_signal.h"

#include <algorithm>
#include <cstdlib>

#include "analysis/signal/signal_obj.h"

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

void cutToLimit(SignalObj* signal, int maxMs) {
    if (signal == nullptr || maxMs <= 0 || signal->rate <= 0) return;
    const double frames = signal->frames;
    if (frames * 1000.0 / signal->rate > maxMs) signal->Crop(0, maxMs);
}
