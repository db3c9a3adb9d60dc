#pragma once
// Reader of Ogg Vorbis files through libvorbisfile: the stream facts when the
// file is opened, the whole stream decoded into the caller's buffer by one
// ReadSamples call. More than two channels are mixed down to stereo.

#include <cstdio>

#include <vorbis/vorbisfile.h>

#include "analysis/sound_file.h"

class SignalObj;

class OggFile : public SoundFile {
public:
    OggFile() = default;
    ~OggFile();
    OggFile(const OggFile&) = delete;
    OggFile& operator=(const OggFile&) = delete;

    bool Create(const char* path, int sampleRate, int channels) override { return false; }
    bool Open(const char* path) override;
    void Reserved() override {}
    void WriteSample(int16_t sample) override {}
    // Reads the stream to its end; true whenever the file was opened.
    bool ReadSamples(int16_t* buffer) override;
    // Clears the decoder, which closes the file.
    void Close() override;
    // The stream's length in values over the folded channels.
    int SampleCount() override { return valueCount_; }
    int SampleRate() override { return sampleRate_; }
    void SetSampleRate(int sampleRate) override { sampleRate_ = sampleRate; }
    bool IsStereo() override { return stereo_; }

    // ReadSamples into a buffer of `capacity` values; surplus values are dropped.
    bool readSamples(int16_t* buffer, int capacity);
    // Values stored by the last read; the rest of the buffer is untouched.
    int valuesRead() const { return valuesRead_; }
    int streamChannels() const { return channels_; }

private:
    OggVorbis_File vorbisFile_{};
    bool open_ = false;
    int valueCount_ = 0;
    int sampleRate_ = 0;
    int channels_ = 0;
    bool stereo_ = false;
    int valuesRead_ = 0;
};

// Fills the signal from an Ogg Vorbis file and keeps its first maxMs when
// maxMs > 0. False, with the signal untouched, when the file cannot be opened.
bool decodeOgg(SignalObj* signal, const wchar_t* path, int maxMs);
