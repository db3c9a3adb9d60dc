/*
 * Holds a matrix of floats in one malloc'd buffer and maps between frame numbers, times and
 * values. Setting the signal supplies the rate that SetStep needs to derive the period, and the
 * time lookups divide by that period. Rows are reached through Frame, which checks the layout
 * against the values really allocated, since the layout can be changed without touching the
 * buffer. Resampling builds a second buffer and swaps it in once it is complete.
 */
#include "analysis/signal/frame_data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "analysis/signal/kivex_error.h"
#include "analysis/signal/numeric.h"
#include "analysis/signal/signal_obj.h"

void FrameData::SetSignal(SignalObj* newSignal) {
    signal = newSignal;
    rate = newSignal != nullptr ? newSignal->rate : 0;
}

void FrameData::SetValuesPerFrame(int perFrame) {
    valuesPerFrame = perFrame;
}

void FrameData::SetSize(int perFrame, int frameCount) {
    perFrame = std::max(0, perFrame);
    frameCount = std::max(0, frameCount);
    // The product is taken in 64 bits so that a matrix too large for the 32-bit total is caught
    // below instead of wrapping.
    const int64_t total = int64_t{perFrame} * frameCount;
    std::free(data);
    data = nullptr;
    valuesPerFrame = perFrame;
    frames = frameCount;
    // The total stays 0 until the buffer exists, so after a throw Frame returns null although the
    // new dimensions are already stored.
    totalValues = 0;
    if (total > INT32_MAX) throw KivexError("FrameData::SetSize: Failed to acquire memory");
    data = static_cast<float*>(
        std::malloc(sizeof(float) * static_cast<size_t>(std::max<int64_t>(total, 1))));
    if (data == nullptr) throw KivexError("FrameData::SetSize: Failed to acquire memory");
    // Every frame is written: its pages are mapped at once.
    prefault(data, sizeof(float) * static_cast<size_t>(total));
    totalValues = static_cast<int32_t>(total);
}

void FrameData::SetStep(int newStep) {
    if (rate == 0) throw KivexError("SetStep:programming error:Rate");
    if (newStep <= 0) throw KivexError("SetStep:programming error:Step");
    step = newStep;
    // A step of 441 samples at 44100 Hz gives a period of 10 ms.
    period = step * 1000.0 / rate;
}

float* FrameData::Frame(int frame) const {
    if (data == nullptr || frame < 0 || frame >= frames || valuesPerFrame <= 0) return nullptr;
    const int64_t start = int64_t{frame} * valuesPerFrame;
    // SetValuesPerFrame and CopyLayout change the dimensions without allocating, so a row inside
    // the layout may still lie beyond the buffer.
    if (start + valuesPerFrame > totalValues) return nullptr;
    return data + start;
}

float FrameData::Value(int frame, int index) const {
    const float* row = Frame(frame);
    if (row == nullptr || index < 0 || index >= valuesPerFrame) return 0.0f;
    return row[index];
}

float FrameData::ValueAtTime(double timeMs, int index) const {
    return Value(toInt32(timeMs / period), index);
}

float* FrameData::FrameAtTime(double timeMs, double& frameTimeMs) const {
    // The small addition keeps a time that is meant to be a frame's start from falling into the
    // frame before: a quotient of 2.99999 still gives row 3. ValueAtTime truncates without it.
    const int32_t k = toInt32(timeMs / period + 0.0001);
    if (k < 0 || k >= frames) return nullptr;
    float* row = Frame(k);
    if (row != nullptr) frameTimeMs = k * period;
    return row;
}

void FrameData::CopyValues(const FrameData& other) {
    if (data == nullptr || other.data == nullptr) return;
    // The two matrices may differ in shape; values are copied in storage order, not row by row.
    const int32_t count = std::min(totalValues, other.totalValues);
    if (count > 0) std::memmove(data, other.data, sizeof(float) * count);
}

FrameData& FrameData::Subtract(const FrameData& other) {
    if (data == nullptr || other.data == nullptr) return *this;
    const int32_t count = std::min(totalValues, other.totalValues);
    for (int32_t i = 0; i < count; ++i)
        data[i] -= other.data[i];
    return *this;
}

void FrameData::MakeHammingWindow() {
    const int n = std::max(0, frameSize);
    window.assign(n, 1.0);
    if (n < 2) return; // one point: no taper
    // For 5 points the weights are 0.08, 0.54, 1, 0.54 and 0.08; dividing by n - 1 makes both ends
    // equal.
    const double twoPi = 2.0 * M_PI;
    for (int i = 0; i < n; ++i)
        window[i] = 0.54 - 0.46 * std::cos(i * twoPi / (n - 1));
}

FrameData& FrameData::operator=(const FrameData& other) {
    if (this == &other) return *this;
    signal = other.signal;
    frameSize = other.frameSize;
    step = other.step;
    period = other.period;
    overlap = other.overlap;
    rate = other.rate;
    // SetSize must run before the values are copied, as it replaces the buffer. The window and its
    // type are not taken over.
    SetSize(other.valuesPerFrame, other.frames);
    CopyValues(other);
    return *this;
}

void FrameData::CopyLayout(const FrameData& other) {
    signal = other.signal;
    frameSize = other.frameSize;
    step = other.step;
    period = other.period;
    overlap = other.overlap;
    rate = other.rate;
    // Buffer and total remain this object's own, so Frame accepts only those rows of the new
    // layout that fit in them.
    SetValuesPerFrame(other.valuesPerFrame);
    frames = other.frames;
}

void FrameData::ReSample(int bands, bool fineLowBand) {
    ReSampleRows(bands, fineLowBand, frames, [this](int k) -> const float* { return Frame(k); });
}

void FrameData::ReSampleRows(int bands, bool fineLowBand, int frameCount,
                             const std::function<const float*(int)>& rowOf) {
    const double split = fineLowBand ? 1000.0 : 4000.0;
    const int half = bands / 2;
    const double lowWidth = split / half;
    const double highWidth = (8000.0 - split) / half;
    const int v = valuesPerFrame;
    const double spacing = rate / (2.0 * v);
    // The negated comparison also rejects a NaN spacing, which a rate and row width of 0 would
    // give. Bins wider than a low band are refused because they could leave bands without any bin.
    if (bands < 2 || !(spacing <= lowWidth) || bands >= v)
        throw KivexError("Oversampling not supported in ReSample");

    // Every row has the same band edges: the bins of each band are found once.
    // The band edge advances by repeated addition; bins past the last one
    // (rates below 16000 Hz) are simply absent.
    std::vector<int> firstBin(static_cast<size_t>(bands) + 1);
    {
        int bin = 0;
        double edge = 0.0;
        for (int b = 0; b < bands; ++b) {
            firstBin[b] = bin;
            edge += b < half ? lowWidth : highWidth;
            // At 16000 Hz with 512 values the bins are 15.625 Hz apart. With 32 fine bands the
            // first 16 are 62.5 Hz wide and take 4 bins each, the other 16 are 437.5 Hz wide and
            // take 28 each. A bin exactly on an edge belongs to the upper band.
            while (bin < v && bin * spacing < edge)
                ++bin;
        }
        firstBin[bands] = bin;
    }

    frameCount = std::max(0, frameCount);
    const int64_t total = int64_t{bands} * frameCount;
    float* banded = static_cast<float*>(
        std::malloc(sizeof(float) * static_cast<size_t>(std::max<int64_t>(total, 1))));
    if (banded == nullptr) throw KivexError("FrameData::SetSize: Failed to acquire memory");
    // The caller's rowOf may throw; the new buffer is then released and this object keeps its old
    // rows.
    try {
        for (int k = 0; k < frameCount; ++k) {
            const float* row = rowOf(k);
            float* out = banded + int64_t{k} * bands;
            for (int b = 0; b < bands; ++b) {
                // Starting from 0 makes a null row or a band without bins come out as 0.
                float best = 0.0f;
                if (row != nullptr)
                    for (int bin = firstBin[b]; bin < firstBin[b + 1]; ++bin)
                        best = std::max(best, row[bin]);
                out[b] = best;
            }
        }
    } catch (...) {
        std::free(banded);
        throw;
    }
    // The old rows may be what rowOf was reading, as in ReSample, so they and their width are
    // replaced only after the last row is banded.
    std::free(data);
    data = banded;
    frames = frameCount;
    SetValuesPerFrame(bands);
    totalValues = static_cast<int32_t>(total);
}

void FrameData::FillPattern(int pattern) {
    const int v = valuesPerFrame;
    if (data == nullptr || v <= 0) return;
    const int head = std::min(8, v);
    for (int k = 0; k < frames; ++k) {
        float* row = Frame(k);
        // Leaving here on a missing row is what lets the noise pattern below use Frame without
        // checking it.
        if (row == nullptr) return;
        std::fill(row, row + v, 0.0f);
        if (pattern == 1) {
            std::fill(row, row + head, k % 16 == 0 ? 0.2f : 0.001f);
        } else if (pattern == 0) {
            // The comb starts at bin 1 and moves up one bin every 16 frames, to bin 4 and back.
            // Halving from 0.2 gives at most 18 teeth, three bins apart.
            float level = 0.2f;
            for (int i = 1 + (k % 64) / 16; i < v && level > 1e-6f; i += 3, level /= 2)
                row[i] = level;
        }
    }
    if (pattern != 2) return;
    // The fixed seed makes the noise repeat from run to run.
    std::minstd_rand generator(8);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int k = 8; k < frames; ++k) {
        float* row = Frame(k);
        for (int i = 0; i < v; ++i)
            row[i] = uniform(generator);
    }
    const int counted = frames - 8;
    for (int i = 0; i < v; ++i) {
        double sum = 0;
        for (int k = 8; k < frames; ++k)
            sum += Frame(k)[i];
        // The first 8 rows receive each bin's mean over the noise rows, or 0 when there are none.
        const float mean = counted > 0 ? static_cast<float>(sum / counted) : 0.0f;
        for (int k = 0; k < std::min(8, frames); ++k)
            Frame(k)[i] = mean;
    }
}
