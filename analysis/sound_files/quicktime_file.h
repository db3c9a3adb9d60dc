#pragma once
// Reader of the sound of any file the movie toolbox opens (MP4, M4A, AAC,
// MP3): the first sound track is converted to interleaved 16-bit samples
// when the file is opened, 64 KB at a time, and handed over in one copy.
// More than two channels are mixed down to stereo by the converter.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/sound_files/sound_file.h"
#include "analysis/sound_files/stereo_fold.h"
#include "platform/quicktime_memory.h"
#include "platform/quicktime_movies.h"
#include "platform/quicktime_sound_converter.h"

class SignalObj;

class QuickTimeFile : public SoundFile {
public:
    // maxMs > 0 stops the conversion soon after that much sound.
    explicit QuickTimeFile(int maxMs);
    virtual ~QuickTimeFile();
    QuickTimeFile(const QuickTimeFile&) = delete;
    QuickTimeFile& operator=(const QuickTimeFile&) = delete;

    bool Create(const char* path, int sampleRate, int channels) override { return false; }
    // Prepares the movie and converts its sound; every platform object is
    // disposed before it returns.
    bool Open(const char* path) override;
    void Reserved() override {}
    void WriteSample(int16_t sample) override {}
    // Copies the converted sound into a buffer of SampleCount() values and
    // frees it.
    bool ReadSamples(int16_t* buffer) override;
    void Close() override;
    int SampleCount() override { return sampleCount_; }
    int SampleRate() override { return sampleRate_; }
    void SetSampleRate(int sampleRate) override { sampleRate_ = sampleRate; }
    bool IsStereo() override { return stereo_; }

    // ReadSamples into a buffer of `capacity` values; the surplus is dropped.
    bool readSamples(int16_t* buffer, int capacity);
    // The converted sound itself, SampleCount() values (malloc'd, the caller
    // frees it); null when nothing was converted. Only once.
    int16_t* releaseSamples();
    // Channels of the sound track before any mix-down.
    int sourceChannels() const { return facts_.numChannels; }

    // Asked before Open: stereo sound is kept as one channel, (L + R) / 2 or
    // (L - R) / 2 of each frame (integer division), with the sums that
    // describe the two channels over the frames within maxMs. The sound then
    // takes half the memory.
    using Fold = StereoFold;
    void foldToMono(Fold fold) { fold_ = fold; }
    using FoldSums = StereoSums;
    // Whether the sound was folded, and its sums.
    bool folded() const { return folding_; }
    const FoldSums& foldSums() const { return folder_ ? folder_->sums() : noSums_; }

private:
    struct SourceFacts {
        OSType dataFormat = 0;
        int16_t numChannels = 0;
        int16_t sampleSize = 0;
        uint32_t sampleRate = 0;
        int16_t compressionID = 0;
    };

    // What the fill routine works on; the record comes first, so the
    // routine's data pointer is the record's.
    struct FillData {
        ExtendedSoundComponentData compData{};
        Handle sourceHandle = nullptr; // one batch of media samples
        Media sourceMedia = nullptr;
        TimeValue nextMediaTime = 0;
        TimeValue sourceDuration = 0;
        int32_t sourceBufferSize = 0;
        bool moreSource = false;
        bool sourceIsVBR = false;
    };

    bool prepare(const char* path);
    bool convert();
    void disposePlatformObjects();
    void freeChunks();
    // Appends converted bytes; false when memory runs out.
    bool keep(const uint8_t* bytes, uint32_t count);
    bool keepFolded(const uint8_t* bytes, uint32_t count);
    bool reserve(int64_t more);
    // Reserves room for the sound the track states it holds, up to
    // limitBytes (0: no limit) of converted sound.
    void reserveExpected(int64_t limitBytes);
    static bool fillBuffer(SoundComponentData** data, void* refCon);

    int32_t maxMs_;
    bool done_ = false;
    // The converted sound, one malloc'd block that grows as it converts (a
    // large block grows in place), so that it can become the signal's.
    uint8_t* converted_ = nullptr;
    int64_t convertedBytes_ = 0;
    int64_t convertedCapacity_ = 0;
    int32_t sampleCount_ = 0;
    int32_t sampleRate_ = 0;
    int32_t channels_ = 0; // of the converted sound
    bool stereo_ = false;
    Fold fold_ = Fold::None;
    bool folding_ = false;
    std::optional<StereoByteFolder> folder_; // while folding
    FoldSums noSums_;
    SourceFacts facts_;
    Ptr decompressionParams_ = nullptr; // owned until handed to the converter
    Media soundMedia_ = nullptr;        // belongs to movie_
    Movie movie_ = nullptr;
    SoundConverterFillBufferDataUPP fillProc_ = nullptr;
    SoundConverter converter_ = nullptr;
    FillData fillData_;
    SoundComponentData inputFormat_{};
    SoundComponentData outputFormat_{};
    Ptr outputBuffer_ = nullptr;
    int32_t outputBufferSize_ = 65536;
};

// Fills the signal from the file's first sound track and keeps its first
// maxMs when maxMs > 0. False, with the signal untouched, when the file
// cannot be opened or converted.
bool decodeQuickTime(SignalObj* signal, const wchar_t* path, int maxMs);

// Leaves the movie toolbox, at most once per process.
void exitMovieToolbox();
