/*
 * Drives the QuickTime-style calls for memory blocks, movies and sound conversion against small
 * encoded sound files, checking results and error codes. A file is opened as a movie, its first
 * sound track gives a media, and the media gives a sample description and packets addressed by
 * time. The description sets up a converter, which pulls packets through a callback and fills PCM
 * buffers until its left-over flag clears. Errors of calls that return a pointer or nothing are
 * kept aside and must be read before the next call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/file_spec.h"
#include "platform/quicktime_memory.h"
#include "platform/quicktime_movies.h"
#include "platform/quicktime_sound_converter.h"
#include "tests/analysis/decoding_fixtures.h"

using namespace decoding_fixtures;

namespace {

const char* const kAAC = "ffmpeg -v error -y -i {in} -c:a aac -b:a 128k {out}";
const char* const kMP3 = "lame --silent -b 128 {in} {out}";

// An open movie of a fixture, disposed with the object.
class OpenMovie {
public:
    // If the path can't be resolved or opened, the constructor returns early with a null movie and
    // error_ at its starting value. The file reference is closed as soon as the movie is made;
    // later packet reads go through the movie alone.
    explicit OpenMovie(const std::string& path) {
        EnterMovies();
        FSSpec spec;
        if (makeFSSpec(path.c_str(), &spec) != kFSSpecNoErr) return;
        int16_t refNum = 0;
        if (OpenMovieFile(&spec, &refNum, kFsRdPerm) != kQTNoErr) return;
        error_ = NewMovieFromFile(&movie_, refNum, nullptr, nullptr, kNewMovieActive, nullptr);
        CloseMovieFile(refNum);
    }
    // Also runs after a failed open, then with a null movie.
    ~OpenMovie() { DisposeMovie(movie_); }
    Movie movie() const { return movie_; }
    OSErr error() const { return error_; }
    // Index 1 is the first sound track, as tracks count from one. Without such a track the null
    // result passes through GetTrackMedia and comes out as null.
    Media sound() const {
        return GetTrackMedia(
            GetMovieIndTrackType(movie_, 1, kSoundMediaType, kMovieTrackMediaType));
    }

private:
    Movie movie_ = nullptr;
    // Starts as an error, so an early return from the constructor can't look like success.
    OSErr error_ = kQTParamErr;
};

// Copies the media's first sample description out of a temporary handle, which starts empty and is
// sized by the call. If the call fails the handle may hold too little to copy, so the result stays
// all zero.
SoundDescription describe(Media media) {
    Handle handle = NewHandle(0);
    GetMediaSampleDescription(media, 1, handle);
    SoundDescription description{};
    if (GetMoviesError() == kQTNoErr) std::memcpy(&description, *handle, sizeof description);
    DisposeHandle(handle);
    return description;
}

// One packet per call, as a movie reader would hand them over.
struct Source {
    // The converter gets a pointer to `record.desc`, so this object has to outlive the conversion.
    // `batch` holds the current packet's bytes and `next` is the media time at which the following
    // packet is looked up.
    ExtendedSoundComponentData record{};
    Media media = nullptr;
    Handle batch = nullptr;
    TimeValue next = 0;
};

// Input callback for SoundConverterFillBuffer, with `refCon` pointing to a Source. It reads the
// packet at `next`, describes it in the record and returns true. At the end of the media, or on an
// error, it hands over a null buffer of size zero and returns false.
bool fillFromMedia(SoundComponentData** data, void* refCon) {
    auto* source = static_cast<Source*>(refCon);
    int32_t bytes = 0;
    TimeValue time = 0;
    TimeValue each = 0;
    int32_t count = 0;
    const bool more =
        GetMediaSample(source->media, source->batch, 1 << 20, &bytes, source->next, &time, &each,
                       nullptr, nullptr, 0, &count, nullptr) == kQTNoErr &&
        bytes > 0;
    // The next packet starts where this one ends: `count` samples, each lasting `each` units of
    // media time.
    source->next = time + each * count;
    source->record.desc.buffer = more ? reinterpret_cast<uint8_t*>(*source->batch) : nullptr;
    source->record.bufferSize = more ? bytes : 0;
    // The count is tested first, so a packet reporting no samples gives zero and not a division by
    // zero.
    source->record.commonFrameSize = more && count > 0 ? bytes / count : 0;
    *data = &source->record.desc;
    return more;
}

// Converts the whole sound track with output buffers of `bufferBytes`; the
// flags of every call in order.
std::vector<uint8_t> convertAll(const std::string& path, uint32_t bufferBytes,
                                std::vector<uint32_t>* flagsSeen) {
    // The movie has to stay open until the last packet is read, since `media` belongs to it.
    OpenMovie movie(path);
    Media media = movie.sound();
    const SoundDescription description = describe(media);
    SoundComponentData input{
        0, description.dataFormat, description.numChannels, 16, description.sampleRate, 0, nullptr,
        0};
    // Rate, channel count and sample size match the input's, so the converter only decodes,
    // without resampling or mixing.
    SoundComponentData output{
        0, kSoundNotCompressed, description.numChannels, 16, description.sampleRate, 0, nullptr, 0};
    SoundConverter converter = nullptr;
    std::vector<uint8_t> all;
    if (SoundConverterOpen(&input, &output, &converter) != kQTNoErr) return all;
    Handle handle = NewHandle(0);
    GetMediaSampleDescription(media, 1, handle);
    Handle wave = nullptr;
    GetSoundDescriptionExtension(handle, &wave, kSiDecompressionParams);
    // Decoder settings have to be in place before conversion begins. Formats without a 'wave'
    // extension pass null here, and some refuse it with kQTUnknownInfoTypeErr. That is harmless
    // for them, so the result isn't looked at.
    SoundConverterSetInfo(converter, kSiDecompressionParams, wave != nullptr ? *wave : nullptr);
    DisposeHandle(wave);
    DisposeHandle(handle);
    SoundConverterBeginConversion(converter);
    Source source;
    source.media = media;
    source.batch = NewHandle(1 << 20);
    // The callback passes the converter a raw pointer into this handle, so the block must not
    // move. A locked handle can still shrink to one packet and grow again within the megabyte
    // reserved here, which is also the limit fillFromMedia gives GetMediaSample.
    HLock(source.batch);
    source.record.desc = input;
    source.record.desc.flags = kExtendedSoundData;
    // These flags tell the converter which extended fields to read: the buffer size and common
    // frame size that fillFromMedia sets on each call, but not the sample count.
    source.record.extendedFlags = kExtendedSoundBufferSizeValid |
                                  kExtendedSoundSampleCountNotValid |
                                  kExtendedSoundCommonFrameSizeValid;
    std::vector<uint8_t> buffer(bufferBytes);
    // The cap ends the loop even if a converter never clears its left-over flag, so a fault can't
    // hang the test.
    for (int calls = 0; calls < 100000; ++calls) {
        uint32_t bytes = 0;
        uint32_t frames = 0;
        uint32_t flags = 0;
        if (SoundConverterFillBuffer(converter, &fillFromMedia, &source, buffer.data(), bufferBytes,
                                     &bytes, &frames, &flags) != kQTNoErr)
            break;
        // A frame is one 16-bit sample per channel: 250 stereo frames have to come with 250 * 2 *
        // 2 = 1000 bytes.
        EXPECT_EQ(frames * 2 * description.numChannels, bytes);
        all.insert(all.end(), buffer.begin(), buffer.begin() + bytes);
        flagsSeen->push_back(flags);
        // The left-over bit means that more sound is to come. Once it is clear the sound has
        // ended, and this call's bytes have already been added.
        if ((flags & kSoundConverterHasLeftOverData) == 0) break;
    }
    DisposeHandle(source.batch);
    SoundConverterClose(converter);
    return all;
}

} // namespace

TEST(QuickTimeLayerDecodingTest, MemoryBlocksNeverMoveWhileLocked) {
    Handle handle = NewHandle(100);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(GetHandleSize(handle), 100);
    HLock(handle);
    char* block = *handle;
    std::memset(block, 'x', 100);
    // Shrinking to 40 keeps the block of 100 bytes, so growing back to 100 fits in place and the
    // pointer taken above stays valid.
    EXPECT_EQ(SetHandleSize(handle, 40), kQTNoErr);
    EXPECT_EQ(SetHandleSize(handle, 100), kQTNoErr);
    EXPECT_EQ(*handle, block);
    // Bytes given up and taken back are cleared.
    EXPECT_EQ(block[40], 0);
    EXPECT_EQ(block[39], 'x');
    // One byte more than the block holds would force a move, which the lock forbids. The refused
    // call leaves the size at 100.
    EXPECT_EQ(SetHandleSize(handle, 101), kQTMemLockedErr);
    EXPECT_EQ(GetHandleSize(handle), 100);
    HUnlock(handle);
    // Unlocked, the block may move to grow, so `block` can't be used from here on and the bytes
    // are read through the handle again.
    EXPECT_EQ(SetHandleSize(handle, 5000), kQTNoErr);
    EXPECT_EQ((*handle)[4999], 0);
    EXPECT_EQ(SetHandleSize(handle, -1), kQTParamErr);
    DisposeHandle(handle);

    EXPECT_EQ(NewHandle(-1), nullptr);
    // MemError describes the latest allocation: the failed NewHandle sets it, and the successful
    // NewPtr below resets it.
    EXPECT_EQ(MemError(), kQTParamErr);
    Ptr block16 = NewPtr(16);
    ASSERT_NE(block16, nullptr);
    EXPECT_EQ(MemError(), kQTNoErr);
    EXPECT_EQ(GetPtrSize(block16), 16);
    EXPECT_EQ(std::string(block16, 16), std::string(16, '\0'));
    DisposePtr(block16);
    // Disposing of null is allowed, which lets callers clean up handles that were never filled.
    DisposePtr(nullptr);
    DisposeHandle(nullptr);
    EXPECT_EQ(GetHandleSize(nullptr), 0);
}

TEST(QuickTimeLayerDecodingTest, DescribesSoundTracks) {
    struct Case {
        const char* name;
        const char* recipe;
        OSType format;
        int16_t compression;
        bool parameters;   // the description carries a 'wave' atom
        OSErr withoutThem; // SoundConverterSetInfo 'wave' with null
    };
    // Only the AAC file needs decoder settings from its description. It accepts a null 'wave' as
    // well, while the MP3 and PCM inputs don't know that setting at all.
    const Case cases[] = {
        {"layer.mp3", kMP3, fourCharCode(".mp3"), kVariableCompression, false,
         kQTUnknownInfoTypeErr},
        {"layer.m4a", kAAC, fourCharCode("mp4a"), kVariableCompression, true, kQTNoErr},
        {"layer.mov", "ffmpeg -v error -y -i {in} -c:a pcm_s16le {out}", fourCharCode("sowt"),
         kNotCompressed, false, kQTUnknownInfoTypeErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Fixtures::get().make(c.name, c.recipe);
        ASSERT_FALSE(path.empty());
        OpenMovie movie(path);
        ASSERT_EQ(movie.error(), kQTNoErr);
        Media media = movie.sound();
        ASSERT_NE(media, nullptr);
        // The media's time unit is one sample frame, so times and durations in these tests can be
        // compared directly with frame counts.
        EXPECT_EQ(GetMediaTimeScale(media), kTrackRate);
        const SoundDescription description = describe(media);
        EXPECT_EQ(description.dataFormat, c.format);
        EXPECT_EQ(description.numChannels, 2);
        // Compressed formats report 16 bits too: this is the size of the decoded samples.
        EXPECT_EQ(description.sampleSize, 16);
        EXPECT_EQ(description.sampleRate, uint32_t(kTrackRate));
        EXPECT_EQ(description.compressionID, c.compression);

        Handle handle = NewHandle(0);
        GetMediaSampleDescription(media, 1, handle);
        Handle wave = nullptr;
        const OSErr found = GetSoundDescriptionExtension(handle, &wave, kSiDecompressionParams);
        EXPECT_EQ(found, c.parameters ? kQTNoErr : kQTExtensionNotFoundErr);
        EXPECT_EQ(wave != nullptr, c.parameters);
        Handle other = nullptr;
        EXPECT_EQ(GetSoundDescriptionExtension(handle, &other, fourCharCode("abcd")),
                  kQTExtensionNotFoundErr);

        SoundComponentData input{
            0, description.dataFormat, 2, 16, description.sampleRate, 0, nullptr, 0};
        SoundComponentData output{0, kSoundNotCompressed, 2, 16, description.sampleRate, 0, nullptr,
                                  0};
        SoundConverter converter = nullptr;
        ASSERT_EQ(SoundConverterOpen(&input, &output, &converter), kQTNoErr);
        EXPECT_EQ(SoundConverterSetInfo(converter, kSiClientAcceptsVBR, nullptr), kQTNoErr);
        EXPECT_EQ(SoundConverterSetInfo(converter, kSiDecompressionParams, nullptr), c.withoutThem);
        // The real settings are accepted even after the null ones, as conversion hasn't begun yet.
        if (wave != nullptr) {
            EXPECT_EQ(SoundConverterSetInfo(converter, kSiDecompressionParams, *wave), kQTNoErr);
        }
        EXPECT_EQ(SoundConverterSetInfo(converter, fourCharCode("what"), nullptr),
                  kQTUnknownInfoTypeErr);
        EXPECT_EQ(SoundConverterBeginConversion(converter), kQTNoErr);
        SoundConverterClose(converter);
        DisposeHandle(wave);
        DisposeHandle(handle);
    }
}

TEST(QuickTimeLayerDecodingTest, MediaSamplesFollowEachOtherToTheDuration) {
    struct Case {
        const char* name;
        const char* recipe;
    };
    // Without the encoder's tag, or as bare ADTS, the container only
    // estimates the length; the layer measures it.
    const Case cases[] = {
        {"layer.mp3", kMP3},
        {"untagged.mp3", "lame --silent -t -b 128 {in} {out}"},
        {"layer-vbr.mp3", "lame --silent -V 2 {in} {out}"},
        {"layer.m4a", kAAC},
        {"layer.aac", "ffmpeg -v error -y -i {in} -c:a aac -f adts {out}"},
        {"layer.mov", "ffmpeg -v error -y -i {in} -c:a pcm_s16le {out}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Fixtures::get().make(c.name, c.recipe);
        ASSERT_FALSE(path.empty());
        OpenMovie movie(path);
        Media media = movie.sound();
        ASSERT_NE(media, nullptr);
        const TimeValue duration = GetMediaDuration(media);
        EXPECT_GE(duration, TimeValue{kTrackRate} * kTrackSeconds);
        // Encoders fill up whole packets, 1152 frames for MP3 and usually 1024 for AAC, and add
        // some delay. The media may therefore run over the generated sound, but by less than 4096
        // frames.
        EXPECT_LT(duration, TimeValue{kTrackRate} * kTrackSeconds + 4096);

        // The handle starts empty and GetMediaSample sizes it to each packet. The zero passed as
        // the largest size means no limit.
        Handle batch = NewHandle(0);
        TimeValue next = 0;
        int packets = 0;
        OSErr error = kQTNoErr;
        for (;;) {
            // The results start at -1, a value no good packet gives, so one the call fails to set
            // is caught by the checks below.
            int32_t bytes = -1;
            TimeValue time = -1;
            TimeValue each = -1;
            int32_t count = -1;
            error = GetMediaSample(media, batch, 0, &bytes, next, &time, &each, nullptr, nullptr, 0,
                                   &count, nullptr);
            if (error != kQTNoErr) {
                EXPECT_EQ(bytes, 0);
                break;
            }
            EXPECT_EQ(time, next);
            EXPECT_EQ(GetHandleSize(batch), bytes);
            EXPECT_GT(count, 0);
            next = time + each * count;
            ++packets;
        }
        // Asking at the very end is what stops the loop. Since `next` then equals the duration,
        // the packets cover the media without gap or overlap.
        EXPECT_EQ(error, kQTInvalidTimeErr);
        // Guards against a media that returns the whole sound as a single packet.
        EXPECT_GT(packets, 10);
        EXPECT_EQ(next, duration);
        DisposeHandle(batch);
    }
}

// Decodes the same file twice with very different buffer sizes. The output has to be identical
// byte for byte, so nothing is lost or repeated where a packet is split between two calls.
TEST(QuickTimeLayerDecodingTest, ConverterKeepsWhatDoesNotFitForTheNextCall) {
    const std::string path = Fixtures::get().make("layer.m4a", kAAC);
    ASSERT_FALSE(path.empty());
    std::vector<uint32_t> bigFlags;
    const std::vector<uint8_t> big = convertAll(path, 65536, &bigFlags);
    std::vector<uint32_t> smallFlags;
    // 1002 bytes hold 250 whole frames; the rest of each decoded packet waits.
    const std::vector<uint8_t> small = convertAll(path, 1002, &smallFlags);
    // Four bytes make one stereo frame of 16-bit samples, so this asks for more than the generated
    // length, the surplus being the encoder's padding.
    ASSERT_GT(big.size(), size_t(4) * kTrackRate * kTrackSeconds);
    EXPECT_EQ(small, big);
    for (size_t i = 0; i + 1 < smallFlags.size(); ++i) {
        EXPECT_NE(smallFlags[i] & kSoundConverterHasLeftOverData, 0u) << i;
        // Two of the 1002 bytes stay unused on each call, yet the buffer counts as full because no
        // further whole frame fits.
        EXPECT_EQ(smallFlags[i] & kSoundConverterDidntFillBuffer, 0u) << i;
    }
    // Only the last call, which ends the sound, clears the bit.
    EXPECT_EQ(smallFlags.back() & kSoundConverterHasLeftOverData, 0u);
    EXPECT_EQ(bigFlags.back() & kSoundConverterHasLeftOverData, 0u);
}

TEST(QuickTimeLayerDecodingTest, RefusesWhatItCannotOpenOrConvert) {
    Fixtures& fixtures = Fixtures::get();
    const std::string video = fixtures.make(
        "layer-video.mp4",
        "ffmpeg -v error -y -f lavfi -i testsrc=duration=1:size=64x64:rate=10 -c:v mpeg4 {out}");
    ASSERT_FALSE(video.empty());
    OpenMovie pictures(video);
    ASSERT_EQ(pictures.error(), kQTNoErr);
    // The file holds a picture track only. It opens without error, and the lookup of a sound track
    // is what fails.
    EXPECT_EQ(GetMovieIndTrackType(pictures.movie(), 1, kSoundMediaType, kMovieTrackMediaType),
              nullptr);
    EXPECT_EQ(GetMoviesError(), kQTInvalidTrackErr);
    EXPECT_EQ(GetTrackMedia(nullptr), nullptr);
    EXPECT_EQ(GetMoviesError(), kQTInvalidMediaErr);

    const std::string sound = fixtures.make("layer.m4a", kAAC);
    OpenMovie movie(sound);
    EXPECT_EQ(GetMovieIndTrackType(movie.movie(), 2, kSoundMediaType, kMovieTrackMediaType),
              nullptr);
    // The movie counts in milliseconds while its media counts in sample frames, so the two
    // durations can't be compared without converting. The 100 allows for encoder padding.
    EXPECT_EQ(GetMovieTimeScale(movie.movie()), 1000);
    EXPECT_NEAR(GetMovieDuration(movie.movie()), kTrackSeconds * 1000, 100);
    Handle batch = NewHandle(0);
    int32_t bytes = -1;
    // A limit of one byte is below any packet's size. The call refuses without delivering bytes,
    // and also shows that unwanted results may be passed as null.
    EXPECT_EQ(GetMediaSample(movie.sound(), batch, 1, &bytes, 0, nullptr, nullptr, nullptr, nullptr,
                             0, nullptr, nullptr),
              kQTSampleTooLargeErr);
    EXPECT_EQ(bytes, 0);
    DisposeHandle(batch);

    FSSpec spec;
    spec.path = fixtures.path("nothing-here.m4a");
    FInfo info;
    EXPECT_EQ(FSpGetFInfo(&spec, &info), kQTFileNotFoundErr);
    int16_t refNum = 0;
    EXPECT_EQ(OpenMovieFile(&spec, &refNum, kFsRdPerm), kQTFileNotFoundErr);
    spec.path = fixtures.path("");
    EXPECT_EQ(FSpGetFInfo(&spec, &info), kQTNotAFileErr);
    EXPECT_EQ(OpenMovieFile(&spec, &refNum, kFsRdPerm), kQTNotAFileErr);
    spec.path = sound;
    // The path now names a real file, so only the unknown permission value can be the cause.
    EXPECT_EQ(OpenMovieFile(&spec, &refNum, 2), kQTPermissionErr);
    Movie none = nullptr;
    // This number was not handed out by OpenMovieFile, so no open file stands behind it.
    EXPECT_EQ(NewMovieFromFile(&none, 12345, nullptr, nullptr, 0, nullptr), kQTParamErr);
    const std::string text = fixtures.path("layer-text.m4a");
    writeBytes(text, "not a movie\n");
    // The text file exists and opens, so the error comes from NewMovieFromFile. The temporary
    // movie object is gone at the end of the statement.
    EXPECT_EQ(OpenMovie(text).error(), kQTNoMovieFoundErr);

    const SoundComponentData aac{0, fourCharCode("mp4a"), 2, 16, 44100, 0, nullptr, 0};
    const SoundComponentData pcm{0, kSoundNotCompressed, 2, 16, 44100, 0, nullptr, 0};
    struct Case {
        SoundComponentData input;
        SoundComponentData output;
        OSErr expected;
    };
    // Each bad record differs from a good one in a single field, so a refusal can be pinned to
    // that field.
    SoundComponentData unknown = aac;
    unknown.format = fourCharCode("zzzz");
    SoundComponentData noRate = aac;
    noRate.sampleRate = 0;
    SoundComponentData wide = pcm;
    wide.sampleSize = 24;
    SoundComponentData compressedOut = pcm;
    compressedOut.format = fourCharCode("mp4a");
    SoundComponentData manyOut = pcm;
    manyOut.numChannels = 9;
    const Case cases[] = {
        {unknown, pcm, kQTBadFormatErr}, {noRate, pcm, kQTBadFormatErr},
        {aac, wide, kQTBadFormatErr},    {aac, compressedOut, kQTBadFormatErr},
        {aac, manyOut, kQTBadFormatErr}, {aac, pcm, kQTNoErr},
    };
    for (const Case& c : cases) {
        SoundConverter converter = nullptr;
        EXPECT_EQ(SoundConverterOpen(&c.input, &c.output, &converter), c.expected);
        // A refused open has to leave the converter null, so the caller has nothing to close.
        EXPECT_EQ(converter != nullptr, c.expected == kQTNoErr);
        if (converter == nullptr) continue;
        uint8_t tiny[3];
        uint32_t written = 0;
        EXPECT_EQ(SoundConverterBeginConversion(converter), kQTNoErr);
        // Room for less than one frame can never be filled.
        EXPECT_EQ(SoundConverterFillBuffer(converter, &fillFromMedia, nullptr, tiny, sizeof tiny,
                                           &written, nullptr, nullptr),
                  kQTParamErr);
        SoundConverterClose(converter);
    }
    SoundConverter converter = nullptr;
    EXPECT_EQ(SoundConverterOpen(nullptr, &pcm, &converter), kQTParamErr);
}
