#pragma once
// Reader of FLAC files through libFLAC: the stream facts come from the
// metadata when the file is opened, the whole stream is decoded into the
// caller's buffer by one ReadSamples call. Samples of any width come out as
// 16-bit values (the high 16 bits of wider samples); more than two channels
// are mixed down to stereo.

#include <string>

#include <FLAC/stream_decoder.h>

#include "analysis/sound_file.h"

class SignalObj;

class FLACFile : public SoundFile {
public:
    FLACFile() = default;
    ~FLACFile();
    FLACFile(const FLACFile&) = delete;
    FLACFile& operator=(const FLACFile&) = delete;

    bool Create(const char* path, int sampleRate, int channels) override { return false; }
    // False for a file that is not a readable FLAC stream with a sample rate
    // and channels.
    bool Open(const char* path) override;
    void Reserved() override {}
    void WriteSample(int16_t sample) override {}
    // Fills up to SampleCount() values; true whenever the file was opened.
    bool ReadSamples(int16_t* buffer) override;
    void Close() override;
    // Values over the folded channels: the stream's length when it states
    // one, else sampleRate x 600.
    int SampleCount() override { return valueCount_; }
    int SampleRate() override { return sampleRate_; }
    void SetSampleRate(int sampleRate) override { sampleRate_ = sampleRate; }
    bool IsStereo() override { return stereo_; }

    // ReadSamples into a buffer of `capacity` values; surplus values are dropped.
    bool readSamples(int16_t* buffer, int capacity);
    // Values stored by the last read; the rest of the buffer is untouched.
    int valuesRead() const { return valuesRead_; }
    int streamChannels() const { return channels_; }
    int bitsPerSample() const { return bitsPerSample_; }

private:
    FLAC__StreamDecoder* decoder_ = nullptr; // made by Open, deleted by Close
    int valueCount_ = 0;
    int sampleRate_ = 0;
    int channels_ = 0;
    bool stereo_ = false;
    int bitsPerSample_ = 0;
    int valuesRead_ = 0;
    std::string path_;
};

// Fills the signal from a FLAC file and keeps its first maxMs when maxMs > 0.
// False, with the signal untouched, when the file cannot be opened.
bool decodeFLAC(SignalObj* signal, const wchar_t* path, int maxMs);
