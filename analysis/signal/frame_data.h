#pragma once

#include <functional>

#include <cstdint>
#include <vector>

#include "analysis/signal/time_data.h"

class SignalObj;

// A frames x values matrix of floats over a signal (`data`, `frames` rows of
// `valuesPerFrame`), with the bookkeeping that maps frames to times and
// values to frequencies: value k of a spectrum row stands for
// k x rate / (2 x valuesPerFrame) Hz.
class FrameData : public TimeData<float> {
public:
    FrameData() = default;
    FrameData(const FrameData&) = delete;
    virtual ~FrameData() = default;

    // Stores the signal (not owned) and copies its rate.
    virtual void SetSignal(SignalObj* newSignal);
    // Stores V; the buffer is not touched.
    virtual void SetValuesPerFrame(int perFrame);

    // V, frames and total = V x frames; a new uninitialised buffer.
    void SetSize(int perFrame, int frameCount);
    // Step in samples and period in ms; throws KivexError without a rate or
    // for a step of 0 or less.
    void SetStep(int newStep);

    // Start of a row; null outside the matrix.
    float* Frame(int frame) const;
    // One value; 0 outside the matrix.
    float Value(int frame, int index) const;
    float ValueAtTime(double timeMs, int index) const;
    // Row of frame (int)(time / period + 0.0001), its start time written to
    // frameTimeMs; null past the last frame.
    float* FrameAtTime(double timeMs, double& frameTimeMs) const;

    // Copies this object's total count of values from `other` (at most what
    // it holds).
    void CopyValues(const FrameData& other);
    // Element-wise subtraction over the shorter of the two totals.
    FrameData& Subtract(const FrameData& other);
    void MakeHammingWindow();
    FrameData& operator=(const FrameData& other);
    // The layout of `other` without allocating or copying values.
    void CopyLayout(const FrameData& other);

    // Replaces every row by `bands` band maxima: half the bands evenly up to
    // 1000 Hz (fine) or 4000 Hz, the other half evenly from there to 8000 Hz.
    void ReSample(int bands, bool fineLowBand);
    // The same bands of frameCount rows of valuesPerFrame values that
    // rowOf(k) gives one at a time (null for a row of zeros), in place of
    // this object's rows.
    void ReSampleRows(int bands, bool fineLowBand, int frameCount,
                      const std::function<const float*(int)>& rowOf);
    // Synthetic test rows (0: decaying combs, 1: pulses, 2: noise).
    void FillPattern(int pattern);

    SignalObj* signal = nullptr; // not owned
    int32_t frameSize = 0;       // N, samples per frame
    int32_t step = 0;            // samples between frame starts
    double period = 0.0;         // ms between frame starts
    double overlap = 0.0;
    int32_t windowType = 0; // 2 = Hamming, anything else = none
    std::vector<double> window;
};
