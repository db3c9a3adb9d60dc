#pragma once
// A source (and possibly a sink) of 16-bit PCM samples. The ten operations
// keep this order in every implementation; subclasses add theirs after them.

#include <cstdint>

class SoundFile {
public:
    virtual bool Create(const char* path, int sampleRate, int channels) = 0;
    virtual bool Open(const char* path) = 0;
    virtual void Reserved() = 0;
    virtual void WriteSample(int16_t sample) = 0;
    // Reads SampleCount() interleaved samples into buffer, which must hold
    // that many.
    virtual bool ReadSamples(int16_t* buffer) = 0;
    virtual void Close() = 0;
    // 16-bit samples over all channels.
    virtual int SampleCount() = 0;
    virtual int SampleRate() = 0;
    virtual void SetSampleRate(int sampleRate) = 0;
    virtual bool IsStereo() = 0;

protected:
    // Whoever created a sound file owns it; it is never deleted through
    // this interface.
    ~SoundFile() = default;
};
