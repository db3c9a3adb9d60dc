/*
 * Checks the sound decoders against command-line tools. Fixtures run a recipe on a common stereo
 * track to make an encoded file, and for the reference tests a second recipe turns that file into
 * raw samples with another decoder. decodeWith then runs the decoder under test, and the two sets
 * of values are compared, exactly for FLAC and within one unit for the lossy formats. Further
 * tests compare a decoder with itself: cut by a time limit against whole, and mixed while decoding
 * against mixed afterwards. The remaining ones cover a missing length, high sample rates and how
 * early a limited conversion stops.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/signal/signal_obj.h"
#include "analysis/sound_files/flac_file.h"
#include "analysis/sound_files/ogg_file.h"
#include "analysis/sound_files/quicktime_file.h"
#include "analysis/sound_files/wave_file.h"
#include "foundation/platform_layer.h"
#include "tests/analysis/decoding_fixtures.h"

using namespace decoding_fixtures;

namespace {

constexpr long kTrackFrames = long{kTrackRate} * kTrackSeconds;

// out[k] is taken from reference channel source[k]; -1 means silence.
struct FoldCase {
    const char* name;
    const char* soxEffects; // applied to the track before encoding
    int bits;
    // This counts the channels interleaved in the reference file; the channels expected from the
    // decoder under test are the size of source.
    int referenceChannels;
    std::vector<int> source;
    // It applies to every output channel of the case, after the reference has been brought to 16
    // bits.
    double scale; // 1 unless a silent centre still counts in the mean
};

// A side next to a silent centre: its mean over weights 1 and 1/sqrt(2).
constexpr double kBesideSilentCentre = 1.0 / (1.0 + 0.70710678118654752);

} // namespace

TEST(PcmDecodersTest, FLACMatchesTheReferenceDecoderExactly) {
    // In a remix list each entry builds one output channel from the numbered input channels, and 0
    // makes a silent one. So "1 2 0" is left, right and a silent centre.
    const FoldCase cases[] = {
        {"stereo16", "", 16, 2, {0, 1}, 1},
        {"mono16", "remix 1", 16, 1, {0}, 1},
        {"stereo24", "", 24, 2, {0, 1}, 1},
        {"stereo8", "", 8, 2, {0, 1}, 1},
        // Identical channels fold to themselves; left-side channels go left.
        {"three", "remix 1 1 1", 16, 3, {0, 0}, 1},
        {"three-centre", "remix 1 2 0", 16, 3, {0, 1}, kBesideSilentCentre},
        {"quad", "remix 1 0 1 0", 16, 4, {0, -1}, 1},
        {"six", "remix 1 1 1 1 1 1", 24, 6, {0, 0}, 1},
    };
    Fixtures& fixtures = Fixtures::get();
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name);
        // Dither is switched off with -D so that repeated channels stay identical to the last bit.
        // The encoder is told not to map channels, so it takes the plain three, four and six
        // channel files as they are.
        const std::string flac = fixtures.make(
            name + ".flac", "sox -D {in} -b " + std::to_string(c.bits) + " {tmp} " + c.soxEffects +
                                " && flac --silent -f --channel-map=none -o {out} {tmp}");
        // An empty path fails the test instead of skipping it, so the tools named in the recipes
        // have to be installed.
        ASSERT_FALSE(flac.empty());
        // Headerless, signed and little-endian output lets readRaw work from the byte width alone:
        // bits / 8 is 1, 2 or 3.
        const std::string raw = fixtures.make(
            name + ".raw", "flac --silent -d -f --force-raw-format --endian=little --sign=signed "
                           "-o {out} " +
                               shellQuoted(flac));
        ASSERT_FALSE(raw.empty());
        const std::vector<int32_t> reference = readRaw(raw, c.bits / 8);
        // The loop below indexes the reference by frame and channel, so its size must be right
        // before the loop runs.
        ASSERT_EQ(reference.size(), size_t(kTrackFrames) * c.referenceChannels);

        // A limit of 0 decodes the whole file.
        const Decoded decoded = decodeWith(&decodeFLAC, flac, 0);
        ASSERT_TRUE(decoded.ok);
        const int out = static_cast<int>(c.source.size());
        EXPECT_EQ(decoded.channels, out);
        EXPECT_EQ(decoded.stereo, out == 2);
        EXPECT_EQ(decoded.rate, kTrackRate);
        ASSERT_EQ(decoded.values.size(), size_t(kTrackFrames) * out);
        long mismatches = 0;
        for (long f = 0; f < kTrackFrames; ++f) {
            for (int k = 0; k < out; ++k) {
                int32_t expected = 0;
                if (c.source[k] >= 0) {
                    const int32_t value = reference[f * c.referenceChannels + c.source[k]];
                    // The high 16 bits of wider samples; narrower ones scaled up.
                    expected = c.bits >= 16 ? value >> (c.bits - 16) : value * (1 << (16 - c.bits));
                    // With a silent centre the side is weighted by about 0.5858, so a reference
                    // value of 1000 becomes 585.8 and rounds to 586.
                    if (c.scale != 1)
                        expected = static_cast<int32_t>(std::lround(expected * c.scale));
                }
                // The count rises only when the values differ, as the && stops early otherwise.
                // The first four differences are printed and the rest merely counted, so a broken
                // decoder does not flood the log.
                if (decoded.values[f * out + k] != expected && ++mismatches < 5)
                    ADD_FAILURE() << "frame " << f << " channel " << k << ": "
                                  << decoded.values[f * out + k] << " != " << expected;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(PcmDecodersTest, OggMatchesTheReferenceDecoder) {
    // The encoder maps the WAVE channel order (left, right, centre) to the
    // stream's (left, centre, right) and the reference decoder maps it back.
    const FoldCase cases[] = {
        {"ogg-stereo", "", 16, 2, {0, 1}, 1},
        {"ogg-mono", "remix 1", 16, 1, {0}, 1},
        {"ogg-three", "remix 1 1 1", 16, 3, {0, 0}, 1},
        {"ogg-three-centre", "remix 1 2 0", 16, 3, {0, 1}, kBesideSilentCentre},
        {"ogg-quad", "remix 1 2 1 2", 16, 4, {0, 1}, 1},
    };
    Fixtures& fixtures = Fixtures::get();
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const std::string ogg =
            fixtures.make(name + ".ogg", std::string("sox -D {in} {tmp} ") + c.soxEffects +
                                             " && oggenc -Q -q 4 -o {out} {tmp}");
        ASSERT_FALSE(ogg.empty());
        // The reference decoder writes a WAVE file to the temporary path, and sox then strips it
        // to bare 16-bit samples for readRaw.
        const std::string raw = fixtures.make(
            name + ".raw", "oggdec -Q -o {tmp} " + shellQuoted(ogg) +
                               " && sox {tmp} -t raw -e signed-integer -b 16 -L {out}");
        ASSERT_FALSE(raw.empty());
        const std::vector<int32_t> reference = readRaw(raw, 2);
        // The length is taken from the reference decoder's output, not from the track's nominal
        // length.
        const long frames = static_cast<long>(reference.size()) / c.referenceChannels;
        const int out = static_cast<int>(c.source.size());

        const Decoded decoded = decodeWith(&decodeOgg, ogg, 0);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.channels, out);
        EXPECT_EQ(decoded.rate, kTrackRate);
        ASSERT_EQ(decoded.values.size(), size_t(frames) * out);
        int largest = 0;
        for (long f = 0; f < frames; ++f) {
            for (int k = 0; k < out; ++k) {
                // The source is used as an index without a check, so cases in this table must not
                // use -1 for silence.
                const double expected = reference[f * c.referenceChannels + c.source[k]] * c.scale;
                // The scaled reference keeps its fraction here and the difference is rounded
                // afterwards: 585.8 against 587 differs by 1.2, which counts as 1 and still
                // passes.
                const double difference = std::abs(decoded.values[f * out + k] - expected);
                largest = std::max(largest, static_cast<int>(std::lround(difference)));
            }
        }
        // Within the coding's rounding.
        EXPECT_LE(largest, 1);
    }
}

TEST(PcmDecodersTest, MovieDecoderMatchesTheReferenceDecoder) {
    struct Case {
        const char* name;
        const char* recipe;
    };
    // Both bit rate modes of MP3 are covered, and AAC both in a movie container and as a bare ADTS
    // stream.
    const Case cases[] = {
        {"cbr.mp3", "lame --silent -b 128 {in} {out}"},
        {"vbr.mp3", "lame --silent -V 4 {in} {out}"},
        {"aac.m4a", "ffmpeg -v error -y -i {in} -c:a aac -b:a 128k {out}"},
        {"adts.aac", "ffmpeg -v error -y -i {in} -c:a aac -b:a 128k -f adts {out}"},
    };
    Fixtures& fixtures = Fixtures::get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const std::string file = fixtures.make(name, c.recipe);
        ASSERT_FALSE(file.empty());
        const std::string raw =
            fixtures.make(name + ".raw", "ffmpeg -v error -y -i " + shellQuoted(file) +
                                             " -f s16le -c:a pcm_s16le {out}");
        ASSERT_FALSE(raw.empty());
        const std::vector<int32_t> reference = readRaw(raw, 2);

        const Decoded decoded = decodeWith(&decodeQuickTime, file, 0);
        ASSERT_TRUE(decoded.ok);
        EXPECT_TRUE(decoded.stereo);
        EXPECT_EQ(decoded.rate, kTrackRate);
        // The reference drops the encoder's priming; this decoder keeps it.
        const Alignment alignment = align(decoded.values, reference, 2, 3000);
        // A shift of zero or more means that extra frames may come before the reference's first
        // frame, but none of its start may be missing.
        EXPECT_GE(alignment.shift, 0);
        // Every reference frame needs a decoded counterpart; otherwise a small largest difference
        // could come from a short overlap.
        EXPECT_EQ(alignment.sharedFrames, reference.size() / 2);
        // Within the rounding of the decoder's float output to 16 bits.
        EXPECT_LE(alignment.largestDifference, 1);
    }
}

TEST(PcmDecodersTest, MovieDecoderMixesMoreChannelsDownToStereo) {
    Fixtures& fixtures = Fixtures::get();
    // The six channels are filled from the stereo track: its left goes to front left, centre and
    // back left, its right to front right, low frequency and back right.
    const std::string file = fixtures.make(
        "six.m4a", "ffmpeg -v error -y -i {in} -af 'pan=5.1|FL=c0|FR=c1|FC=c0|LFE=c1|BL=c0|BR=c1' "
                   "-c:a aac -b:a 256k {out}");
    ASSERT_FALSE(file.empty());
    // Here the reference tool does its own mixdown through -ac 2, so the test pins the decoder to
    // the same channel weights.
    const std::string raw =
        fixtures.make("six.m4a.raw", "ffmpeg -v error -y -i " + shellQuoted(file) +
                                         " -ac 2 -f s16le -c:a pcm_s16le {out}");
    ASSERT_FALSE(raw.empty());
    const Decoded decoded = decodeWith(&decodeQuickTime, file, 0);
    ASSERT_TRUE(decoded.ok);
    EXPECT_TRUE(decoded.stereo);
    EXPECT_EQ(decoded.channels, 2);
    const Alignment alignment = align(decoded.values, readRaw(raw, 2), 2, 3000);
    EXPECT_LE(alignment.largestDifference, 1);
}

TEST(PcmDecodersTest, LimitsKeepTheFirstMilliseconds) {
    struct Case {
        const char* name;
        const char* recipe;
        DecodeFunction decode;
    };
    const Case cases[] = {
        {"limit.flac", "flac --silent -f -o {out} {in}", &decodeFLAC},
        {"limit.ogg", "oggenc -Q -o {out} {in}", &decodeOgg},
        {"limit.mp3", "lame --silent -b 128 {in} {out}", &decodeQuickTime},
        {"limit.m4a", "ffmpeg -v error -y -i {in} -c:a aac {out}", &decodeQuickTime},
    };
    Fixtures& fixtures = Fixtures::get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = fixtures.make(c.name, c.recipe);
        ASSERT_FALSE(file.empty());
        const Decoded whole = decodeWith(c.decode, file, 0);
        ASSERT_TRUE(whole.ok);
        // The track is stereo and none of these recipes changes that, so two values make a frame.
        const size_t wholeFrames = whole.values.size() / 2;
        // The whole decode may be longer than the track, since lossy coding can add frames at
        // either end, but never shorter.
        EXPECT_GE(wholeFrames, size_t(kTrackFrames));

        const Decoded second = decodeWith(c.decode, file, 1000);
        ASSERT_TRUE(second.ok);
        // 1000 ms is kTrackRate frames of two values. The match must be exact, so a decoder has to
        // cut inside its last block instead of keeping all of it.
        ASSERT_EQ(second.values.size(), size_t(2 * kTrackRate));
        // Limiting may drop the tail but not alter what comes before it, so the values must equal
        // the start of the whole decode.
        EXPECT_TRUE(std::equal(second.values.begin(), second.values.end(), whole.values.begin()));

        // A limit beyond the end keeps everything, as no limit does.
        const Decoded longer = decodeWith(c.decode, file, 60000);
        ASSERT_TRUE(longer.ok);
        EXPECT_EQ(longer.values, whole.values);
        // A negative limit means the same as 0: no limit.
        const Decoded unlimited = decodeWith(c.decode, file, -1);
        EXPECT_EQ(unlimited.values, whole.values);
    }
}

// Mixed while it decodes, the sound is what the stereo preparation makes of
// the two channels: the sum, or for channels that cancel out the difference,
// with the same statistics, also where a limit cuts it (inside a block of
// every decoder) and for more channels than two.
TEST(PcmDecodersTest, DecodersMixAsTheStereoPreparation) {
    struct Case {
        const char* name;
        DecodeFunction decode;
        const char* recipe;
        // True where the second channel is the first one negated. The sum would then be silence,
        // so the difference is the mix expected.
        bool difference;
    };
    // The plain WAVE case has no encoder to follow, so the temporary file itself is moved to the
    // output; the next string stops after sox to let an encoder read it.
    const char* const inverted = "sox -D {in} {tmp} remix 1 1v-1 && mv {tmp} {out}";
    const std::string invert = "sox -D {in} {tmp} remix 1 1v-1 && ";
    // The table keeps bare character pointers into these strings, so they have to be named
    // variables that live as long as the table.
    const std::string invertedMp3 = invert + "lame --silent -b 128 {tmp} {out}";
    const std::string invertedFlac = invert + "flac --silent -o {out} {tmp}";
    const std::string invertedOgg = invert + "oggenc -Q -o {out} {tmp}";
    // This adapts loadWaveFile, which takes a narrow path, to the wide-path signature of the other
    // decoders. The converted string is a temporary that lives until the call returns.
    const DecodeFunction decodeWave = [](SignalObj* signal, const wchar_t* path, int maxMs) {
        return loadWaveFile(signal, toNarrowString(path).c_str(), maxMs);
    };
    const Case cases[] = {
        {"stereo.wav", decodeWave, "cp {in} {out}", false},
        {"inverted.wav", decodeWave, inverted, true},
        {"cbr.mp3", &decodeQuickTime, "lame --silent -b 128 {in} {out}", false},
        {"inverted.mp3", &decodeQuickTime, invertedMp3.c_str(), true},
        {"aac.m4a", &decodeQuickTime, "ffmpeg -v error -y -i {in} -c:a aac -b:a 128k {out}", false},
        {"mixed.flac", &decodeFLAC, "flac --silent -o {out} {in}", false},
        {"inverted.flac", &decodeFLAC, invertedFlac.c_str(), true},
        {"surround.flac", &decodeFLAC,
         "sox -D {in} {tmp} remix 1 2 1v0.5,2v0.5 0 1v0.7 2v0.3 && flac --silent "
         "--channel-map=none -o {out} {tmp}",
         false},
        {"mixed.ogg", &decodeOgg, "oggenc -Q -o {out} {in}", false},
        {"inverted.ogg", &decodeOgg, invertedOgg.c_str(), true},
        {"surround.ogg", &decodeOgg,
         "sox -D {in} {tmp} remix 1 1v0.5,2v0.5 2 1v0.7 2v0.3 0 && oggenc -Q -o {out} {tmp}",
         false},
    };
    Fixtures& fixtures = Fixtures::get();
    for (const Case& c : cases) {
        const std::string file = fixtures.make(c.name, c.recipe);
        ASSERT_FALSE(file.empty()) << c.name;
        const std::wstring wide = utf8Decode(file);
        // At 44100 frames a second, 1003 ms is 44232.3 frames, so both ways of mixing must also
        // agree on how a fractional frame is cut.
        for (int maxMs : {0, 1000, 1003}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << maxMs);
            SignalObj two;
            ASSERT_TRUE(c.decode(&two, wide.c_str(), maxMs));
            ASSERT_EQ(two.valuesPerFrame, 2);
            // The statistics have to come first: correlation is read just below to choose the mix,
            // and they describe the two channels that mixing then replaces.
            two.StereoStats();
            EXPECT_EQ(two.correlation < -0.98, c.difference);
            if (two.correlation < -0.98)
                two.MixDifference();
            else
                two.MixSum();

            SignalObj mixed;
            // The flag must be set before decoding, since it changes what the decoder stores.
            mixed.mixOnDecode = true;
            ASSERT_TRUE(c.decode(&mixed, wide.c_str(), maxMs));
            EXPECT_EQ(mixed.valuesPerFrame, 1);
            // The signal still counts as stereo although it holds one value per frame: the flag
            // tells what the source was, valuesPerFrame what is stored.
            EXPECT_TRUE(mixed.stereo);
            EXPECT_TRUE(mixed.statisticsDone);
            // Equal lengths are required before the samples are compared, as the comparison reads
            // both buffers over the first one's length.
            ASSERT_EQ(mixed.frames, two.frames);
            EXPECT_EQ(mixed.duration, two.duration);
            EXPECT_EQ(mixed.rate, two.rate);
            // The statistics are compared exactly, not within a tolerance, so gathering them block
            // by block has to give the same result as one pass over the finished signal.
            EXPECT_EQ(mixed.correlation, two.correlation);
            EXPECT_EQ(mixed.balance, two.balance);
            EXPECT_EQ(mixed.channelDifference, two.channelDifference);
            EXPECT_TRUE(std::equal(mixed.data, mixed.data + mixed.frames, two.data));
        }
    }
}

TEST(PcmDecodersTest, MovieConversionStopsSoonAfterTheLimit) {
    // LimitsKeepTheFirstMilliseconds makes a file of the same name; keep the two recipes alike so
    // that it does not matter which test runs first.
    const std::string file =
        Fixtures::get().make("limit.m4a", "ffmpeg -v error -y -i {in} -c:a aac {out}");
    ASSERT_FALSE(file.empty());
    // (1000 x 2 / 1000) x 44100 x 2 bytes, and at most one output buffer more.
    const int limitBytes = 176400;
    // The limit is given at construction because Open already does the converting, as the sample
    // count checked right after it shows.
    QuickTimeFile limited(1000);
    ASSERT_TRUE(limited.Open(file.c_str()));
    // SampleCount counts the values of both channels, each two bytes wide, hence the factor of 2.
    EXPECT_GE(limited.SampleCount() * 2, limitBytes);
    // Without an early stop the count would grow with the length of the file; one buffer of slack
    // is allowed because the limit need not fall on a buffer's edge.
    EXPECT_LT(limited.SampleCount() * 2, limitBytes + 65536);
    EXPECT_EQ(limited.SampleRate(), kTrackRate);
    EXPECT_TRUE(limited.IsStereo());
    // ReadSamples is given no size, so the buffer must have room for SampleCount values.
    std::vector<int16_t> buffer(limited.SampleCount());
    EXPECT_TRUE(limited.ReadSamples(buffer.data()));
    // Read once: the converted sound is handed over and freed.
    limited.Close();

    QuickTimeFile whole(0);
    ASSERT_TRUE(whole.Open(file.c_str()));
    // More values than the track holds are expected, since the encoder's priming is kept.
    EXPECT_GT(whole.SampleCount(), 2 * kTrackFrames);
    EXPECT_FALSE(whole.Create("x", 44100, 2));
}

TEST(PcmDecodersTest, FLACWithoutAStatedLengthIsDecodedWhole) {
    Fixtures& fixtures = Fixtures::get();
    // Written through a pipe, the encoder cannot go back to state the length.
    const std::string file = fixtures.make(
        "unstated.flac", "sox {in} -t raw -e signed-integer -b 16 -L - | flac --silent "
                         "--force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
                         "--sample-rate=44100 -c - | cat > {out}");
    ASSERT_FALSE(file.empty());
    // The same track encoded with its length stated serves as the yardstick for the decode below.
    const std::string stated = fixtures.make("stated.flac", "flac --silent -f -o {out} {in}");
    FLACFile probe;
    ASSERT_TRUE(probe.Open(file.c_str()));
    // Room for 600 seconds of values, 300 of stereo.
    EXPECT_EQ(probe.SampleCount(), kTrackRate * 600);
    probe.Close();

    const Decoded decoded = decodeWith(&decodeFLAC, file, 0);
    ASSERT_TRUE(decoded.ok);
    // Only what was decoded is kept: no unwritten tail.
    EXPECT_EQ(decoded.values, decodeWith(&decodeFLAC, stated, 0).values);
    // The duration is in milliseconds and must follow the frames decoded, not the 300 seconds of
    // room reserved.
    EXPECT_DOUBLE_EQ(decoded.duration, kTrackSeconds * 1000.0);
}

TEST(PcmDecodersTest, MovieDecoderKeepsRatesBeyondSixteenBits) {
    const std::string file = Fixtures::get().make(
        "fast.m4a", "ffmpeg -v error -y -i {in} -ar 96000 -c:a aac -b:a 256k {out}");
    ASSERT_FALSE(file.empty());
    const Decoded decoded = decodeWith(&decodeQuickTime, file, 500);
    ASSERT_TRUE(decoded.ok);
    // 96000 does not fit an unsigned 16-bit field, where it would wrap to 96000 - 65536 = 30464.
    EXPECT_EQ(decoded.rate, 96000);
    // 500 ms at 96000 is 48000 frames of two values, so the limit too has to be worked out with
    // the full rate.
    EXPECT_EQ(decoded.values.size(), size_t(2 * 48000));
}
