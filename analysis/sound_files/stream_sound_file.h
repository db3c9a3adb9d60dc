#pragma once
// What the FLAC and Ogg readers share: they only read, learn the stream's
// facts when a file is opened, and decode the whole stream into the caller's
// buffer in one call. More than two channels are mixed down to stereo.

#include <cstdint>

#include "analysis/sound_files/sound_file.h"
#include "analysis/sound_files/stereo_fold.h"

class SignalObj;

// Where a stream's decoded values go: a caller's buffer of fixed capacity,
// or one of its own that starts at a given size and grows as values arrive,
// up to a limit. A stream's stated length is a claim of the file: the
// growing form never trusts it for more than the limit.
class DecodedValues {
public:
    DecodedValues(int16_t* buffer, int capacity);
    DecodedValues(int first, int limit);
    ~DecodedValues();
    DecodedValues(const DecodedValues&) = delete;
    DecodedValues& operator=(const DecodedValues&) = delete;

    // Room for n more values, grown when it may be; false when the limit,
    // or memory, leaves none.
    bool room(int n) { return count_ <= capacity_ - n || grow(n); }
    // Room for as many of n more values as the limit and memory allow,
    // whole groups of `group` values: how many.
    int roomUpTo(int n, int group);
    // Whether a room() has failed: the values past it would be dropped, so
    // the decoder may stop.
    bool full() const { return full_; }
    int16_t* next() { return data_ + count_; }
    void advance(int n) { count_ += n; }
    int count() const { return count_; }
    // The buffer of the growing form, shrunk to the values stored (malloc'd,
    // the caller frees it); null for the caller's own buffer.
    int16_t* release();

private:
    bool grow(int n);

    int16_t* data_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
    int limit_ = 0;
    bool owned_ = false;
    bool full_ = false;
};

class StreamSoundFile : public SoundFile {
public:
    bool Create(const char*, int, int) override { return false; }
    void Reserved() override {}
    void WriteSample(int16_t) override {}
    // Reads the stream to its end; true whenever the file was opened.
    bool ReadSamples(int16_t* buffer) override { return readSamples(buffer, valueCount_); }
    // Values over the folded channels.
    int SampleCount() override { return valueCount_; }
    int SampleRate() override { return sampleRate_; }
    void SetSampleRate(int sampleRate) override { sampleRate_ = sampleRate; }
    bool IsStereo() override { return stereo_; }

    // ReadSamples into a buffer of `capacity` values; surplus values are dropped.
    bool readSamples(int16_t* buffer, int capacity);
    // Reads the stream into `values`, to its end or until they are full.
    // False when no file is open.
    virtual bool decodeInto(DecodedValues& values) = 0;
    // Values stored by the last read; the rest of the buffer is untouched.
    int valuesRead() const { return valuesRead_; }
    int streamChannels() const { return channels_; }

    // Asked after Open: a stream that reaches the signal as stereo is kept
    // as one channel, with the sums over its first sumLimit frames.
    void foldToMono(StereoFold fold, int64_t sumLimit) {
        fold_ = fold;
        sumLimit_ = sumLimit;
        foldSums_ = StereoSums{};
    }
    bool folding() const { return fold_ != StereoFold::None && channels_ > 1; }
    const StereoSums& foldSums() const { return foldSums_; }
    // For the decoders: stores `frames` interleaved frames of the channels
    // the signal gets (folded when asked); what does not fit is dropped.
    void store(DecodedValues& values, const int16_t* interleaved, int frames);

protected:
    ~StreamSoundFile() = default;
    // Forgets the last file's facts, before a new one is opened.
    void clearFacts() {
        valueCount_ = sampleRate_ = channels_ = valuesRead_ = 0;
        stereo_ = false;
        fold_ = StereoFold::None;
    }

    int valueCount_ = 0;
    int sampleRate_ = 0;
    int channels_ = 0;
    bool stereo_ = false;
    int valuesRead_ = 0;

private:
    StereoFold fold_ = StereoFold::None;
    int64_t sumLimit_ = 0;
    StereoSums foldSums_;
};

// Fills the signal from a stream file and keeps its first maxMs when
// maxMs > 0. The first allocation is what the file's size can plausibly
// hold; it grows as the stream decodes, never past the stated length or the
// limit. False, with the signal untouched, when the file cannot be opened.
bool decodeStreamFile(StreamSoundFile& file, SignalObj* signal, const wchar_t* path, int maxMs);

// Whether path names a regular file: stdio and the codec libraries would
// block on a FIFO.
bool isRegularFile(const char* path);
