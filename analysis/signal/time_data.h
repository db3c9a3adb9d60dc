#pragma once

#include <cstdint>
#include <cstdlib>

// A block of values organised as frames; the common base of SignalObj
// (16-bit samples) and FrameData (floats). The buffer is malloc'ed and owned:
// the destructor frees it. A view that borrows a buffer clears `data` before
// it is destroyed.
template <typename T> class TimeData {
public:
    TimeData() = default;
    TimeData(int32_t frameCount, T* values, int32_t perFrame, int32_t sampleRate)
        : data(values), totalValues(static_cast<int32_t>(int64_t{frameCount} * perFrame)),
          frames(frameCount), rate(sampleRate), valuesPerFrame(perFrame) {}
    ~TimeData() {
        std::free(data);
        data = nullptr;
    }
    TimeData(const TimeData&) = delete;
    TimeData& operator=(const TimeData&) = delete;

    T* data = nullptr;
    int32_t totalValues = 0; // frames x values per frame
    int32_t frames = 0;
    int32_t rate = 0;           // samples per second of the underlying signal
    int32_t valuesPerFrame = 0; // for a SignalObj: the channel count
};
