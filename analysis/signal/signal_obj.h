#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/signal/time_data.h"

class SoundFile;

// One decoded recording as interleaved 16-bit PCM (left, right, ...), with
// its measurements and the views of time ranges made from it. `data` holds
// the samples, `valuesPerFrame` the channel count. Every error is thrown as
// KivexError.
class SignalObj : public TimeData<int16_t> {
public:
    SignalObj();
    // Copies every scalar field and the samples; the copy has no views.
    SignalObj(const SignalObj& other);
    SignalObj& operator=(const SignalObj&) = delete;
    ~SignalObj();

    int32_t Channels() const { return valuesPerFrame; }

    // Frees the old buffer and allocates `count` 16-bit values (uninitialised;
    // the caller fills them). Frames = count / channels.
    void CreateBuffer(int count, int sampleRate, bool isStereo);
    // Takes `values` (malloc'd, freed with the signal) as the buffer: the
    // whole frames among its first `count` values.
    void AdoptBuffer(int16_t* values, int count, int sampleRate, bool isStereo);
    // Keeps only [start, start + length) ms, in a new buffer. The duration
    // field is not changed.
    void Crop(double startMs, double lengthMs);
    // A view of a time range of the same samples. Owned by this object and
    // valid until it is destroyed; never prepared or resized itself.
    SignalObj* SubSignal(double startMs, double lengthMs);

    void StereoStats();
    // StereoStats from the sums of L L, R R and L R over `count` frames.
    void SetStereoStats(int64_t ll, int64_t rr, int64_t lr, int32_t count);
    // The mean |L - R| of a mix, from its sum over `count` frames.
    void SetChannelDifference(int64_t sum, int32_t count);
    void MixDifference(); // (L - R) / 2
    void MixSum();        // (L + R) / 2
    void SideSignal();    // L - R

    double FirstLoudTime(int16_t threshold) const;
    double LastLoudTime(int16_t threshold) const;

    void TrimSilence(double startThreshold, double endThreshold);
    void RemoveDC();
    void Resample(int targetRate);
    void Normalize();
    void Prepare(int targetRate, double silenceThreshold);
    // Uses the stored correlation: run StereoStats first.
    void PrepareStereo(int targetRate, double silenceThreshold);
    void Save(const char* path, SoundFile& file) const;

    bool stereo = false;
    double duration = 0.0;         // ms
    int32_t channelDifference = 0; // mean |L - R| over all frames, times the gain
    double gain = 0.0;
    bool cutAtSilence = false;
    double dcOffset = 0.0;
    double correlation = 1.0;
    bool statisticsDone = false;
    double balance = 0.0; // dB
    // Asks a decoder that can for the stereo preparation's mono mix at once
    // (statistics included), in place of the two channels.
    bool mixOnDecode = false;

private:
    // Replaces the buffer by `values` (owned) holding `count` frames of one
    // channel.
    void ReplaceWithMono(int16_t* values, int32_t count);
    void MixChannels(bool difference);
    // Gives back the memory past totalValues, unless a view borrows the buffer.
    void shrinkBuffer();
    // The sample in [start, end) at which a run of quiet samples (|x| <= 1)
    // first grows longer than `limit`, or -1.
    int32_t FirstLongQuiet(int32_t start, int32_t end, int64_t limit) const;
    // RemoveDC; the largest magnitude of the samples when it left them as
    // they were, else -1.
    int removeDCPeak();
    // Normalize with the largest magnitude known, or found when peak < 0.
    void normalizeFrom(int peak);

    std::vector<std::unique_ptr<SignalObj>> views_;
};
