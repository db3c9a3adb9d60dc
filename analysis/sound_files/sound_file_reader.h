#pragma once
// What the WAVE and AIFF readers share: the fields of a read-only sound file,
// the descriptor handling and the loader that fills a signal from a reader.

#include <cstdint>
#include <string>

#include "analysis/sound_files/sound_file.h"
#include "analysis/sound_files/stereo_fold.h"

class SignalObj;

class PcmFileReader : public SoundFile {
public:
    PcmFileReader(const PcmFileReader&) = delete;
    PcmFileReader& operator=(const PcmFileReader&) = delete;

    // Readers only: creating a file always fails.
    bool Create(const char* path, int sampleRate, int channels) override { return false; }
    void Reserved() override {}
    void WriteSample(int16_t sample) override {}
    void Close() override;
    int SampleCount() override { return sampleCount_; }
    int SampleRate() override { return sampleRate_; }
    void SetSampleRate(int sampleRate) override { sampleRate_ = sampleRate; }
    bool IsStereo() override { return stereo_; }

    int channels() const { return channels_; }
    // After Open: the next read stores only the first `values` samples
    // (whole frames), when the file holds more. A file whose samples end
    // before the stated count still fails the read.
    void limitRead(int64_t values);
    // ReadSamples of a stereo file into SampleCount() / 2 values, folded,
    // with the sums over its first sumLimit frames added to `sums`.
    bool readFolded(int16_t* buffer, StereoFold fold, int64_t sumLimit, StereoSums& sums);
    // Why the last Open or ReadSamples failed; empty after a success.
    const std::string& errorText() const { return error_; }

protected:
    PcmFileReader() = default;
    ~PcmFileReader();

    // Opens a regular file read-only and measures it.
    bool openFile(const char* path);
    bool seekTo(int64_t offset);
    bool readAt(int64_t offset, uint8_t* buffer, int count);
    // Reads the samples from the current position as raw bytes, after
    // checking that the reader is open.
    bool readSampleBytes(int16_t* buffer);
    // Samples read as raw bytes into the machine's values (as they are,
    // unless the reader says otherwise).
    virtual void toSamples(int16_t* values, int count) {}
    // Records the reason, closes the file and answers false.
    bool fail(const std::string& reason);
    // Keeps whole frames only, so a buffer made for this many samples by the
    // signal holds every sample read.
    void setSampleCount(int count);

    static uint16_t little16(const uint8_t* bytes) {
        return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    }
    static uint32_t little32(const uint8_t* bytes) {
        return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
               (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    }

    static int16_t signed16(uint16_t value) {
        return static_cast<int16_t>(static_cast<int32_t>(value) - ((value & 0x8000) ? 0x10000 : 0));
    }

    static int32_t signed32(uint32_t value) {
        return value & 0x80000000u ? static_cast<int32_t>(value - 0x80000000u) + INT32_MIN
                                   : static_cast<int32_t>(value);
    }

    int sampleRate_ = 0;
    int sampleCount_ = 0;
    int channels_ = 1;
    bool stereo_ = false;
    int descriptor_ = -1;

    int64_t fileSize_ = 0;
    bool endsEarly_ = false; // found by limitRead: the stated samples are not all there
    std::string error_;
};

// Opens the file with the reader, fills the signal with its samples and keeps
// the first limit ms when limit > 0 and the audio is longer. False when the
// file cannot be read; the reason goes to the log. Errors of the signal's
// own operations (memory, cropping) propagate.
bool loadSoundFile(PcmFileReader& reader, SignalObj* signal, const char* path, int limit,
                   const char* loaderName);
