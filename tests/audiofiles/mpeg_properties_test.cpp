// The MPEG frame header test and the stream scan: hand-made streams for the
// rules, and lame's files measured against ffprobe.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "audiofiles/id3_reader.h"
#include "audiofiles/mpeg_properties.h"
#include "id3_test_fixtures.h"

using namespace Tonvale;
using namespace id3fixtures;

namespace {

// A first frame carrying a Xing (or Info) header, then plain frames of the
// same kind, from a four-byte header.
Bytes xingStream(const Bytes& header, int frameLength, const char* mark, uint32_t flags,
                 uint32_t frames, uint32_t bytes, size_t followers) {
    Bytes first = header + Bytes(32, '\0') + mark + be(flags, 4) + be(frames, 4) + be(bytes, 4);
    first += Bytes(size_t(frameLength) - first.size(), '\0');
    Bytes plain = header + Bytes(size_t(frameLength) - 4, '\x55');
    Bytes out = first;
    for (size_t i = 0; i < followers; ++i)
        out += plain;
    return out;
}

AudioProperties measure(const std::string& name, const Bytes& bytes, bool quick = false) {
    auto reader = open(file(name, bytes), quick);
    AudioProperties p;
    p.durationMs = reader->getDurationMs();
    p.bitRate = reader->getBitrate();
    p.sampleRate = reader->getSampleRate();
    p.stereo = reader->isStereo();
    p.variableBitRate = reader->isVBR();
    return p;
}

} // namespace

TEST(MpegPropertiesTest, ReadsFrameHeaders) {
    struct Case {
        Bytes bytes;
        bool valid;
        int version = 0, bitRate = 0, sampleRate = 0, samplesPerFrame = 0, frameLength = 0;
        bool stereo = false;
    };
    const Case cases[] = {
        {B("\xFF\xFB\x90\x44"), true, 3, 128000, 44100, 1152, 417, true},
        {B("\xFF\xFB\x92\x44"), true, 3, 128000, 44100, 1152, 418, true}, // padded
        {B("\xFF\xFB\x94\xC4"), true, 3, 128000, 48000, 1152, 384, false},
        {B("\xFF\xFB\xE8\x44"), true, 3, 320000, 32000, 1152, 1440, true},
        {B("\xFF\xF3\x80\x44"), true, 2, 64000, 22050, 576, 208, true},
        {B("\xFF\xF3\x14\xC4"), true, 2, 8000, 24000, 576, 24, false},
        {B("\xFF\xE3\x90\x44"), false}, // MPEG 2.5
        {B("\xFF\xFD\x90\x44"), false}, // Layer II
        {B("\xFF\xFF\x90\x44"), false}, // Layer I
        {B("\xFF\xDB\x90\x44"), false}, // no sync
        {B("\xFE\xFB\x90\x44"), false},
        {B("\xFF\xFB\x00\x44"), false}, // free bit rate
        {B("\xFF\xFB\xF0\x44"), false}, // bad bit rate
        {B("\xFF\xFB\x9C\x44"), false}, // bad sample rate
        {B("\xFF\xFB\x90\x46"), false}, // reserved emphasis
        {B("\xFF\xFB\x90"), false},     // too short
    };
    for (const Case& c : cases) {
        MpegFrameHeader h;
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        ASSERT_EQ(parseMpegFrameHeader(bytes, c.bytes.size(), h), c.valid) << c.frameLength;
        EXPECT_EQ(isMpegFrameHeader(bytes, c.bytes.size()), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.bitRate, c.bitRate);
        EXPECT_EQ(h.sampleRate, c.sampleRate);
        EXPECT_EQ(h.samplesPerFrame, c.samplesPerFrame);
        EXPECT_EQ(h.frameLength, c.frameLength);
        EXPECT_EQ(h.stereo, c.stereo);
    }
}

TEST(MpegPropertiesTest, MeasuresAConstantBitRateStreamFromItsSize) {
    // 4000000 bytes behind a tag whose size field says 2000.
    const Bytes tagBytes = tag(3, frame(3, "TIT2", latin1("x")), 2000 - 12);
    ASSERT_EQ(tagBytes.size(), 2010u);
    Bytes bytes = tagBytes + cbrFrames((4000000 - 2010) / 417 + 1);
    bytes.resize(4000000);
    const AudioProperties p = measure("cbr.mp3", bytes);
    EXPECT_EQ(p.bitRate, 128000);
    EXPECT_EQ(p.sampleRate, 44100);
    EXPECT_TRUE(p.stereo);
    EXPECT_FALSE(p.variableBitRate);
    EXPECT_EQ(p.durationMs, 3997872 / 16);

    const AudioProperties quick = measure("cbr.mp3", bytes, true);
    EXPECT_EQ(quick.durationMs, 0);
    EXPECT_EQ(quick.bitRate, 0);
}

TEST(MpegPropertiesTest, FollowsXingHeadersAndBitRateChanges) {
    const Bytes mpeg1 = B("\xFF\xFB\x90\x44");
    const Bytes mpeg2 = B("\xFF\xF3\x80\x44"); // 64 kbit/s at 22050 Hz, 576 samples a frame
    const Bytes mixed = cbrFrames(20) + mpeg1Header(11) + Bytes(622, '\x55') + cbrFrames(40);
    const Bytes lengthTag = tag(3, frame(3, "TLEN", latin1("2000")), 20);
    struct Case {
        const char* name;
        Bytes bytes;
        int duration;
        int bitRate;
        int sampleRate;
    };
    const Case cases[] = {
        {"frame and byte counts", xingStream(mpeg1, 417, "Xing", 3, 1000, 400000, 30),
         int(1000.0 * 1152 / 44100 * 1000), 400000 / 26122 * 8000, 44100},
        {"an Info header counts too", xingStream(mpeg1, 417, "Info", 3, 1000, 400000, 30), 26122,
         400000 / 26122 * 8000, 44100},
        // Without the byte count the bit rate comes from the file size.
        {"frame count only", xingStream(mpeg1, 417, "Xing", 1, 20, 0, 30),
         int(20.0 * 1152 / 44100 * 1000), (31 * 417 - 128) / 522 * 8000, 44100},
        // MPEG-2 frames hold 576 samples, so the duration is not doubled.
        {"MPEG-2", xingStream(mpeg2, 208, "Xing", 3, 1000, 208000, 60),
         int(1000.0 * 576 / 22050 * 1000), 208000 / 26122 * 8000, 22050},
        {"no counts", xingStream(mpeg1, 417, "Xing", 0, 0, 0, 30), (31 * 417 - 128) / 16, 128000,
         44100},
        {"bit rate changes", mixed, int(mixed.size() - 128) / 16, 128000, 44100},
        {"bit rate changes, length frame", lengthTag + mixed, 2000,
         int((mixed.size() + 10 - 128) / 2000 * 8000), 44100},
    };
    for (const Case& c : cases) {
        const AudioProperties p = measure("xing.mp3", c.bytes);
        EXPECT_TRUE(p.variableBitRate) << c.name;
        EXPECT_EQ(p.durationMs, c.duration) << c.name;
        EXPECT_EQ(p.bitRate, c.bitRate) << c.name;
        EXPECT_EQ(p.sampleRate, c.sampleRate) << c.name;
    }
}

TEST(MpegPropertiesTest, GivesNoPropertiesWithoutARunOfFrames) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool measured;
    };
    const Bytes bigTag = tag(3, frame(3, "TIT2", latin1("x")), 5000);
    const uint32_t bigTagSize = uint32_t(bigTag.size() - 10);
    const Case cases[] = {
        {"9000 bytes", cbrFrames(22).substr(0, 9000), false},
        {"10128 bytes", cbrFrames(25).substr(0, 10128), false},
        {"10129 bytes", cbrFrames(25).substr(0, 10129), true},
        // The window starts at the tag size and spans tag size + 10000 bytes.
        {"short behind a tag",
         bigTag + cbrFrames(40).substr(0, 2 * bigTagSize + 10128 - bigTag.size()), false},
        {"long enough behind a tag",
         bigTag + cbrFrames(40).substr(0, 2 * bigTagSize + 10129 - bigTag.size()), true},
        {"no frames", Bytes(300000, '\0'), false},
        {"sync bytes only", Bytes(300000, '\xFF'), false},
        // A lone header is taken for the stream once the next window holds
        // no header at all.
        {"a lone header", Bytes(100, '\0') + mpeg1Header(9) + Bytes(50000, '\0'), true},
        {"frames after garbage", Bytes(15000, '\x01') + cbrFrames(200), true},
    };
    for (const Case& c : cases) {
        const AudioProperties p = measure("none.mp3", c.bytes);
        EXPECT_EQ(p.sampleRate != 0, c.measured) << c.name;
        if (!c.measured) {
            EXPECT_EQ(p.durationMs, 0) << c.name;
            EXPECT_EQ(p.bitRate, 0) << c.name;
            EXPECT_FALSE(p.variableBitRate) << c.name;
        }
    }
}

TEST(MpegPropertiesTest, MatchesFfprobeOnLameFiles) {
    struct Case {
        const char* name;
        const char* recipe;
        int sourceRate;
        int rate; // of the stream
        int channels;
    };
    // lame writes an Info header into constant-bit-rate files unless told not
    // to (-t); the resampled ones are MPEG-2 streams of 576 samples a frame.
    const Case cases[] = {
        {"cbr.mp3", "lame --quiet -b 128 {in} {out}", 44100, 44100, 2},
        {"vbr.mp3", "lame --quiet -V 4 {in} {out}", 44100, 44100, 2},
        {"no-xing.mp3", "lame --quiet -t -b 160 {in} {out}", 44100, 44100, 2},
        {"mpeg2-vbr.mp3", "lame --quiet -V 5 {in} {out}", 22050, 22050, 1},
        {"mpeg2-cbr.mp3", "lame --quiet -b 64 {in} {out}", 22050, 22050, 2},
        {"22k-vbr.mp3", "lame --quiet --resample 22.05 -V 6 {in} {out}", 44100, 22050, 2},
        {"16k-vbr.mp3", "lame --quiet --resample 16 -V 6 {in} {out}", 44100, 16000, 2},
        {"16k-no-xing.mp3", "lame --quiet -t --resample 16 -b 32 {in} {out}", 44100, 16000, 1},
        {"24k-vbr.mp3", "lame --quiet --resample 24 -V 6 {in} {out}", 44100, 24000, 2},
        {"24k-cbr.mp3", "lame --quiet --resample 24 -b 64 {in} {out}", 44100, 24000, 2},
    };
    if (!haveTool("lame") || !haveTool("ffprobe")) GTEST_SKIP() << "lame or ffprobe missing";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = encoded(c.name, c.recipe, c.sourceRate, c.channels, 20);
        ASSERT_FALSE(path.empty());
        std::istringstream probe(capture("ffprobe -v error -show_entries format=duration,bit_rate "
                                         "-of default=noprint_wrappers=1:nokey=1 " +
                                         shellQuoted(path)));
        double seconds = 0;
        long bitRate = 0;
        ASSERT_TRUE(probe >> seconds >> bitRate);
        auto reader = open(path, false);
        EXPECT_EQ(reader->getSampleRate(), c.rate);
        EXPECT_EQ(reader->isStereo(), c.channels == 2);
        EXPECT_EQ(reader->isVBR(), std::string(c.recipe).find(" -t ") == std::string::npos);

        // Durations from a frame count are truncated to the millisecond; a
        // duration from the size leaves out 128 bytes for an ID3v1 tag.
        const double ms = seconds * 1000;
        const double bytesPerMs = reader->getBitrate() / 8000.0;
        const double slack = reader->isVBR() ? 1.0 : 128 / bytesPerMs + 1;
        EXPECT_NEAR(reader->getDurationMs(), ms, slack);
        // A bit rate from the byte count is a whole number of bytes a
        // millisecond, times 8000.
        EXPECT_LE(reader->getBitrate(), bitRate + bitRate / 100);
        EXPECT_GT(reader->getBitrate(), bitRate - 8000 - bitRate / 100);
    }
}

TEST(MpegPropertiesTest, ReadsTruncatedLameFilesAsFarAsTheyGo) {
    const std::string path = encoded("vbr.mp3", "lame --quiet -V 4 {in} {out}", 44100, 2, 20);
    if (path.empty()) GTEST_SKIP() << "lame missing";
    const Bytes whole = readBytes(path);
    for (size_t n : {size_t(0), size_t(3), size_t(200), size_t(5000), size_t(10128), size_t(10129),
                     size_t(30000), whole.size() / 2, whole.size() - 1}) {
        const AudioProperties p = measure("truncated.mp3", whole.substr(0, n));
        const bool measured = n > 10128;
        EXPECT_EQ(p.sampleRate, measured ? 44100 : 0) << n;
        // The Xing header still tells the whole stream's length.
        if (measured) {
            EXPECT_GT(p.durationMs, 19000) << n;
        }
    }
}
