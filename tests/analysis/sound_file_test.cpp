/*
 * Checks the WAVE and AIFF readers and the header writer against files built byte by byte or made
 * by sox and ffmpeg, which must be installed for the tests that call them. Samples from pattern
 * become bytes through rawBytes, get a header from chunk and riff or from headerWritten, and go to
 * disk through writeFile. They are loaded through the load functions, the registered formats or
 * the reader classes, and expectSignal compares the result with the input. Refused files are
 * judged by a piece of their error text and by a signal that stays empty. Files live in a scratch
 * folder that belongs to the fixture.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/signal/kivex_error.h"
#include "analysis/signal/signal_obj.h"
#include "analysis/sound_files/aiff_file.h"
#include "analysis/sound_files/sound_file_registration.h"
#include "analysis/sound_files/wave_file.h"
#include "analysis/sound_files/wave_file_header.h"
#include "audiofiles/file_format.h"
#include "foundation/utf8_codec.h"
#include "tests/platform/scratch_folder.h"

namespace {

using Bytes = std::string;

// Truncating matters because tests write several cases to one path: a shorter file must not keep
// the tail of a longer one.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// True only for exit status 0. A program that is not installed makes the shell return another
// status, so it shows up as a failed command.
bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Single quotes keep spaces and other shell characters literal. The path itself must not contain a
// single quote.
std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// Deterministic samples over the whole 16-bit range, extremes first.
std::vector<int16_t> pattern(size_t count) {
    // A shorter pattern is a prefix of a longer one, since neither the extremes nor the generator
    // depends on the count. pattern(4), for example, is -32768, 32767, 0, -1.
    std::vector<int16_t> samples(count);
    const int16_t extremes[] = {-32768, 32767, 0, -1, 1, 256, -256};
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        // The generator also steps while the extremes are handed out. Its upper 16 bits, 0 to
        // 65535, minus 32768 cover -32768 to 32767.
        state = state * 1664525u + 1013904223u;
        samples[i] = i < std::size(extremes) ? extremes[i]
                                             : static_cast<int16_t>(int32_t(state >> 16) - 32768);
    }
    return samples;
}

// Lowest byte first, whatever the byte order of the machine: 0x1234 becomes 34 12.
Bytes little16(uint32_t v) {
    return Bytes{char(v & 0xff), char((v >> 8) & 0xff)};
}
Bytes little32(uint32_t v) {
    return little16(v & 0xffff) + little16(v >> 16);
}

Bytes rawBytes(const std::vector<int16_t>& samples) {
    Bytes bytes;
    // The cast to unsigned keeps the two's complement bits, so -1 becomes ff ff.
    for (int16_t s : samples)
        bytes += little16(static_cast<uint16_t>(s));
    return bytes;
}

// The announced size is separate from the body so that a test can write a chunk that lies about
// its length.
Bytes chunk(const std::string& id, const Bytes& body, uint32_t announced) {
    Bytes c = id + little32(announced) + body;
    // RIFF chunks start on even offsets. The padding byte follows an odd body but is not counted
    // in the announced size.
    if (body.size() % 2) c += '\0';
    return c;
}
Bytes chunk(const std::string& id, const Bytes& body) {
    return chunk(id, body, static_cast<uint32_t>(body.size()));
}

Bytes formatBody(int format, int channels, uint32_t rate, int bits, size_t extra = 0) {
    // Bytes per frame: two channels of 16 bits give 4, and at 44100 Hz a byte rate of 176400.
    int block = channels * bits / 8;
    return little16(format) + little16(channels) + little32(rate) + little32(rate * block) +
           little16(block) + little16(bits) + Bytes(extra, '\0');
}

Bytes riff(const Bytes& chunks) {
    // The RIFF size leaves out its own eight bytes but includes the four of the WAVE tag, hence
    // the 4.
    return "RIFF" + little32(4 + chunks.size()) + "WAVE" + chunks;
}

// The plain 44-byte layout, through our own header writer.
Bytes headerWritten(const std::vector<int16_t>& samples, int channels, int rate) {
    uint8_t header[waveHeaderSize];
    // The size argument is in bytes and samples already counts the values of both channels, so two
    // bytes per value is the whole data size.
    makeWaveHeader(header, channels == 2, rate, static_cast<int>(samples.size() * 2));
    return Bytes(reinterpret_cast<char*>(header), waveHeaderSize) + rawBytes(samples);
}

struct Loaded {
    bool ok = false;
    std::string error;
};

Loaded openWave(const std::string& path) {
    WaveFile file;
    Loaded result;
    result.ok = file.Open(path.c_str());
    // The text is copied before Close, so the result does not depend on what closing does to it.
    result.error = file.errorText();
    file.Close();
    return result;
}

// samples holds the channels interleaved, so frames are its size divided by channels. For example,
// 8820 stereo values at 44100 Hz are 4410 frames and 100 ms. The duration check assumes an
// uncropped signal.
void expectSignal(const SignalObj& signal, const std::vector<int16_t>& samples, int channels,
                  int rate) {
    EXPECT_EQ(signal.stereo, channels == 2);
    EXPECT_EQ(signal.Channels(), channels);
    EXPECT_EQ(signal.rate, rate);
    // This must stop the helper, because the comparison at the end reads totalValues values from
    // the buffer. It ends the helper only, not the calling test.
    ASSERT_EQ(signal.totalValues, static_cast<int32_t>(samples.size()));
    EXPECT_EQ(signal.frames, static_cast<int32_t>(samples.size()) / channels);
    EXPECT_DOUBLE_EQ(signal.duration, signal.frames * 1000.0 / rate);
    // With no samples the buffer pointer is left unchecked, so an empty signal may have one or
    // not.
    if (samples.empty()) return;
    ASSERT_NE(signal.data, nullptr);
    EXPECT_EQ(std::vector<int16_t>(signal.data, signal.data + signal.totalValues), samples);
}

class SoundFileTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test writes to paths built from
    // an empty folder name.
    void SetUp() override { ASSERT_FALSE(folder.path().empty()); }
    ScratchFolder folder;
};

} // namespace

// Files from other writers and from our own, with the chunk layouts a reader
// meets in practice, are read sample for sample.
TEST_F(SoundFileTest, ReadsWaveFilesSampleExact) {
    using Maker = std::function<bool(const std::string& path, const std::vector<int16_t>& samples,
                                     int channels, int rate)>;
    const std::string raw = folder / "input.raw";
    auto external = [&](const std::string& command) {
        // The returned maker captures by value because it runs long after the command parameter of
        // this call is gone.
        return [=](const std::string& path, const std::vector<int16_t>& samples, int channels,
                   int rate) {
            writeFile(raw, rawBytes(samples));
            std::string line = command;
            for (auto [key, value] :
                 {std::pair<std::string, std::string>{"%c", std::to_string(channels)},
                  {"%r", std::to_string(rate)},
                  {"%i", quoted(raw)},
                  {"%o", quoted(path)}}) {
                // Replaces every occurrence of a two-character key. A value must not contain its
                // own key, or the search would find it again without end.
                for (size_t at; (at = line.find(key)) != std::string::npos;)
                    line.replace(at, 2, value);
            }
            return run(line);
        };
    };
    auto chunks = [](std::function<Bytes(const Bytes& format, const Bytes& data)> layout) {
        return [=](const std::string& path, const std::vector<int16_t>& samples, int channels,
                   int rate) {
            // The layout function receives the fmt body and the sample bytes and decides on chunks
            // and their order; format 1 is plain PCM.
            writeFile(path, riff(layout(formatBody(1, channels, rate, 16), rawBytes(samples))));
            return true;
        };
    };
    struct Case {
        const char* name;
        Maker make;
        int channels;
        int rate;
        size_t samples;
        // Set where a LIST chunk is expected ahead of the samples, the layout in which data does
        // not start at byte 44.
        bool expectList;
    };
    // The samples column counts values over all channels, so 8820 in stereo are 4410 frames. The
    // -D option switches off sox's dithering, which could otherwise alter the values.
    const Case cases[] = {
        {"sox mono", external("sox -D -t raw -r %r -e signed -b 16 -c %c -L %i %o"), 1, 8000, 4001,
         false},
        {"sox stereo", external("sox -D -t raw -r %r -e signed -b 16 -c %c -L %i %o"), 2, 44100,
         8820, false},
        {"ffmpeg mono",
         external("ffmpeg -nostdin -loglevel error -y -f s16le -ar %r -ac %c -i %i %o"), 1, 22050,
         2205, true},
        {"ffmpeg stereo",
         external("ffmpeg -nostdin -loglevel error -y -f s16le -ar %r -ac %c -i %i %o"), 2, 48000,
         9600, true},
        {"header writer mono",
         [](const std::string& path, const std::vector<int16_t>& s, int c, int r) {
             writeFile(path, headerWritten(s, c, r));
             return true;
         },
         1, 11025, 1103, false},
        {"header writer stereo",
         [](const std::string& path, const std::vector<int16_t>& s, int c, int r) {
             writeFile(path, headerWritten(s, c, r));
             return true;
         },
         2, 44100, 882, false},
        {"18-byte fmt chunk", chunks([](const Bytes& f, const Bytes& d) {
             // The two zero bytes are an extension length of 0, which brings the 16-byte format
             // body to 18.
             return chunk("fmt ", f + Bytes(2, '\0')) + chunk("data", d);
         }),
         1, 8000, 100, false},
        {"junk before fmt, odd LIST before data", chunks([](const Bytes& f, const Bytes& d) {
             // The explicit length 17 is needed because the literal contains zero bytes. Since 17
             // is odd, chunk adds a padding byte; a reader that ignored it would look for the data
             // chunk one byte too early.
             return chunk("JUNK", Bytes(28, 'j')) + chunk("fmt ", f) +
                    chunk("LIST", Bytes("INFOISFT\x05\0\0\0abcde", 17)) + chunk("data", d);
         }),
         2, 8000, 100, true},
        {"data before fmt",
         chunks([](const Bytes& f, const Bytes& d) { return chunk("data", d) + chunk("fmt ", f); }),
         1, 8000, 99, false},
        {"chunk after data", chunks([](const Bytes& f, const Bytes& d) {
             // Sound must end where the data chunk ends: reading on to the end of the file would
             // add the ID3 bytes as samples.
             return chunk("fmt ", f) + chunk("data", d) + chunk("ID3 ", Bytes(10, 'x'));
         }),
         1, 8000, 50, false},
        {"empty data",
         chunks([](const Bytes& f, const Bytes& d) { return chunk("fmt ", f) + chunk("data", d); }),
         1, 8000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / "exact.wav";
        const std::vector<int16_t> samples = pattern(c.samples);
        ASSERT_TRUE(c.make(path, samples, c.channels, c.rate));
        const Bytes bytes = readFile(path);
        // Confirms that the writer really put LIST before the data, as otherwise the case would
        // pass without testing the skip.
        if (c.expectList) {
            ASSERT_NE(bytes.find("LIST"), Bytes::npos);
            EXPECT_LT(bytes.find("LIST"), bytes.find("data"));
        }
        SignalObj signal;
        ASSERT_TRUE(loadWaveFile(&signal, path.c_str(), -1));
        expectSignal(signal, samples, c.channels, c.rate);
    }
}

TEST_F(SoundFileTest, DecodesThroughTheRegisteredWaveFormat) {
    const std::vector<int16_t> samples = pattern(2000);
    // The name combines a space, a two-byte UTF-8 letter and an upper-case extension, so the
    // lookup has to match the extension regardless of case and the path has to survive the trip
    // through wide characters.
    const std::string path = folder / "Caf\xc3\xa9 Song.WAV";
    writeFile(path, headerWritten(samples, 2, 22050));

    // Registration comes first, as the lookup below relies on the format being known.
    registerWaveDecoding();
    const std::wstring widePath = utf8Decode(path);
    Tonvale::FileFormat* format = Tonvale::FileFormat::findFormatForPath(widePath.c_str());
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->getName(), L"Wave");
    SignalObj signal;
    ASSERT_TRUE(format->decode(&signal, widePath.c_str(), 0));
    expectSignal(signal, samples, 2, 22050);

    SignalObj untouched;
    EXPECT_FALSE(format->decode(&untouched, utf8Decode(folder / "missing.wav").c_str(), 0));
    EXPECT_EQ(untouched.data, nullptr);
}

// Whatever cannot be read is refused with a reason, before any sample buffer
// is made.
TEST_F(SoundFileTest, RefusesWhatItCannotRead) {
    // 200 mono values are 400 bytes of data after a 44-byte header, 444 in all; the truncated
    // cases are cut from this.
    const Bytes validMono = headerWritten(pattern(200), 1, 8000);
    auto bytes = [](Bytes content) {
        return [=](const std::string& path) {
            writeFile(path, content);
            return true;
        };
    };
    auto sox = [&](const std::string& options) {
        return [=](const std::string& path) {
            return run("sox -D -n -r 8000 " + options + " " + quoted(path) +
                       " synth 0.1 sine 440 gain -3");
        };
    };
    struct Case {
        const char* name;
        std::function<bool(const std::string& path)> make;
        const char* reason;
    };
    // sox writes 24-bit and three-channel files as format 65534, the extensible one, so they fail
    // on the format itself. The handmade versions use format 1 to get as far as the checks on bits
    // and channels. The truncated file keeps 433 of 444 bytes, which leaves 389 of the announced
    // 400. A size of 0x80000000 is one more than a signed 32-bit number can hold.
    const Case cases[] = {
        {"8-bit samples", sox("-b 8 -c 1"), "8-bit samples are not supported"},
        {"24-bit samples from sox", sox("-b 24 -c 1"), "format 65534 is not supported"},
        {"24-bit samples",
         bytes(riff(chunk("fmt ", formatBody(1, 1, 8000, 24)) + chunk("data", Bytes(60, '\0')))),
         "24-bit samples are not supported"},
        {"three channels from sox", sox("-b 16 -c 3"), "format 65534 is not supported"},
        {"three channels",
         bytes(riff(chunk("fmt ", formatBody(1, 3, 8000, 16)) + chunk("data", Bytes(60, '\0')))),
         "3 channels are not supported"},
        {"no channels",
         bytes(riff(chunk("fmt ", formatBody(1, 0, 8000, 16)) + chunk("data", Bytes(60, '\0')))),
         "0 channels are not supported"},
        {"floating-point samples", sox("-e floating-point -b 32 -c 1"),
         "format 3 is not supported"},
        {"truncated file", bytes(validMono.substr(0, validMono.size() - 11)),
         "data chunk announces 400 bytes but the file holds 389"},
        {"header lying about its size",
         bytes(riff(chunk("fmt ", formatBody(1, 2, 44100, 16)) +
                    chunk("data", Bytes(100, '\0'), 0x7ffffff0u))),
         "data chunk announces 2147483632 bytes but the file holds 100"},
        {"data of 2 GiB",
         bytes(riff(chunk("fmt ", formatBody(1, 1, 8000, 16)) +
                    chunk("data", Bytes(64, '\0'), 0x80000000u))),
         "too large"},
        {"text named .wav", bytes(Bytes(200, 'a') + "this is not audio\n"), "not a RIFF WAVE file"},
        {"RIFF but not WAVE", bytes("RIFF" + little32(100) + "AVI " + Bytes(100, '\0')),
         "not a RIFF WAVE file"},
        {"43 bytes", bytes(validMono.substr(0, 43)), "43 bytes is too short for a WAVE header"},
        {"empty file", bytes(""), "0 bytes is too short"},
        {"sample rate 0",
         bytes(riff(chunk("fmt ", formatBody(1, 1, 0, 16)) + chunk("data", Bytes(64, '\0')))),
         "sample rate 0 is not supported"},
        {"short fmt chunk",
         bytes(riff(chunk("fmt ", formatBody(1, 1, 8000, 16).substr(0, 14)) +
                    chunk("data", Bytes(64, '\0')))),
         "\"fmt \" chunk of 14 bytes is too short"},
        {"fmt chunk past the end",
         bytes(
             riff(chunk("fmt ", formatBody(1, 1, 8000, 16), 4000) + chunk("data", Bytes(8, '\0')))),
         "\"fmt \" chunk runs past the end"},
        {"no data chunk",
         bytes(riff(chunk("fmt ", formatBody(1, 1, 8000, 16)) + chunk("LIST", Bytes(40, 'x')))),
         "no \"data\" chunk"},
        {"no fmt chunk", bytes(riff(chunk("data", Bytes(64, '\0')) + chunk("LIST", Bytes(4, 'x')))),
         "no \"fmt \" chunk"},
        {"missing file", [](const std::string&) { return true; }, "cannot open"},
        {"folder named .wav",
         [](const std::string& path) { return std::filesystem::create_directory(path); },
         "not a regular file"},
    };
    // Every case gets its own name, because one creates a folder at its path and the missing-file
    // case needs a path where nothing exists.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / "refused" + std::to_string(index++) + ".wav";
        ASSERT_TRUE(c.make(path));
        Loaded opened = openWave(path);
        EXPECT_FALSE(opened.ok);
        EXPECT_NE(opened.error.find(c.reason), std::string::npos) << opened.error;

        // The same file goes through the load function as well, which must fail without creating a
        // buffer or setting a count.
        SignalObj signal;
        EXPECT_FALSE(loadWaveFile(&signal, path.c_str(), -1));
        EXPECT_EQ(signal.data, nullptr);
        EXPECT_EQ(signal.totalValues, 0);
    }
    SignalObj signal;
    // A null path and a null signal are refused by return value too.
    EXPECT_FALSE(loadWaveFile(&signal, nullptr, -1));
    EXPECT_FALSE(loadWaveFile(nullptr, (folder / "refused0.wav").c_str(), -1));
}

// A stereo data chunk that ends in half a frame gives whole frames only, so
// the signal's buffer holds every sample read.
TEST_F(SoundFileTest, KeepsWholeFramesOnly) {
    struct Case {
        int channels;
        size_t dataBytes;
        int expectedSamples;
    };
    // Two bytes per value: 6 bytes in stereo are three values, or one frame and a half, so 2
    // remain. In mono, 5 bytes are two values and a stray byte, again 2. Less than one frame gives
    // an empty signal, not an error.
    const Case cases[] = {{2, 6, 2}, {2, 4, 2}, {2, 2, 0}, {2, 3, 0}, {1, 5, 2}, {1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.dataBytes));
        // For odd lengths chunk adds a padding byte, so the file holds one byte more than
        // announced; that byte must not complete a sample.
        const Bytes data = rawBytes(pattern(4)).substr(0, c.dataBytes);
        const std::string path = folder / "frames.wav";
        writeFile(path,
                  riff(chunk("fmt ", formatBody(1, c.channels, 8000, 16)) + chunk("data", data)));
        WaveFile file;
        ASSERT_TRUE(file.Open(path.c_str()));
        // SampleCount counts values over all channels, not frames.
        EXPECT_EQ(file.SampleCount(), c.expectedSamples);
        file.Close();

        SignalObj signal;
        ASSERT_TRUE(loadWaveFile(&signal, path.c_str(), -1));
        const std::vector<int16_t> all = pattern(4);
        expectSignal(signal, std::vector<int16_t>(all.begin(), all.begin() + c.expectedSamples),
                     c.channels, 8000);
    }
}

TEST_F(SoundFileTest, KeepsTheFirstLimitMilliseconds) {
    struct Case {
        int rate;
        int channels;
        int seconds;
        int limit;
        int expectedFrames;
    };
    // Limits are in milliseconds, and 0 or below keeps everything. A partial frame is dropped: 1
    // ms at 44100 Hz is 44.1 frames, so 44 remain. The 1000 Hz rate keeps twelve minutes of sound
    // down to 1.44 MB.
    const Case cases[] = {
        {1000, 1, 720, 600000, 600000}, // twelve minutes, ten kept
        {1000, 1, 720, -1, 720000},     {1000, 1, 720, 0, 720000},
        {8000, 2, 3, 1000, 8000},       {8000, 1, 3, 3000, 24000}, // not longer than the limit
        {8000, 1, 3, 5000, 24000},      {44100, 1, 1, 1, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s, limit " + std::to_string(c.limit));
        const std::vector<int16_t> samples = pattern(size_t(c.rate) * c.channels * c.seconds);
        const std::string path = folder / "limit.wav";
        writeFile(path, headerWritten(samples, c.channels, c.rate));
        SignalObj signal;
        ASSERT_TRUE(loadWaveFile(&signal, path.c_str(), c.limit));
        EXPECT_EQ(signal.frames, c.expectedFrames);
        ASSERT_EQ(signal.totalValues, c.expectedFrames * c.channels);
        EXPECT_TRUE(std::equal(signal.data, signal.data + signal.totalValues, samples.begin()));
        // A one-second file cropped to 44 frames still reports 1000 ms. That is why expectSignal,
        // which derives the duration from the frames kept, cannot be used here.
        EXPECT_DOUBLE_EQ(signal.duration, c.seconds * 1000.0); // before the crop
    }
}

TEST_F(SoundFileTest, ReadsTheFixedHeaderLayoutAsAIFF) {
    struct Case {
        int channels;
        int rate;
        size_t samples;
    };
    for (const Case& c : {Case{1, 8000, 801}, Case{2, 44100, 4410}}) {
        SCOPED_TRACE(c.channels);
        const std::vector<int16_t> samples = pattern(c.samples);
        const std::string path = folder / "layout.aiff";
        // The content is the same 44-byte little-endian header as for WAVE; only the file name
        // says AIFF.
        writeFile(path, headerWritten(samples, c.channels, c.rate));
        SignalObj signal;
        ASSERT_TRUE(loadAIFFFile(&signal, path.c_str(), -1));
        expectSignal(signal, samples, c.channels, c.rate);
    }

    // Any channel value above 1 at offset 22 counts as stereo.
    Bytes threeChannels = headerWritten(pattern(12), 2, 8000);
    // Offset 22 is the low byte of the channel count, so the header now says 3 instead of 2. The
    // reader still reports two channels and the 12 values of the data.
    threeChannels[22] = 3;
    writeFile(folder / "three.aif", threeChannels);
    AIFFFile file;
    ASSERT_TRUE(file.Open((folder / "three.aif").c_str()));
    EXPECT_TRUE(file.IsStereo());
    EXPECT_EQ(file.channels(), 2);
    EXPECT_EQ(file.SampleCount(), 12);
    file.Close();

    const std::vector<int16_t> samples = pattern(300);
    const std::string path = folder / "Registered.AIF";
    writeFile(path, headerWritten(samples, 1, 16000));
    registerAIFFDecoding();
    const std::wstring widePath = utf8Decode(path);
    Tonvale::FileFormat* format = Tonvale::FileFormat::findFormatForPath(widePath.c_str());
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->getName(), L"AIFF");
    SignalObj signal;
    ASSERT_TRUE(format->decode(&signal, widePath.c_str(), -1));
    expectSignal(signal, samples, 1, 16000);
}

// A real big-endian AIFF file is taken as the fixed layout too: its values
// mean nothing, but reading it is safe either way.
TEST_F(SoundFileTest, RefusesOrSurvivesWhatTheAIFFReaderCannotRead) {
    const std::string realAiff = folder / "real.aiff";
    ASSERT_TRUE(run("sox -D -n -r 8000 -b 16 -c 1 " + quoted(realAiff) + " synth 0.2 sine 440"));
    SignalObj fromReal;
    // Either outcome is accepted. If loading succeeds, the two-byte values claimed must fit in the
    // file, which bounds the count by what was really there.
    bool loaded = loadAIFFFile(&fromReal, realAiff.c_str(), -1);
    if (loaded) {
        EXPECT_LE(int64_t(fromReal.totalValues) * 2, int64_t(readFile(realAiff).size()));
    }

    const Bytes valid = headerWritten(pattern(100), 1, 8000);
    Bytes lying = valid;
    // Byte 43 is the highest byte of the data size. With 0x40 there, 200 becomes 1073742024.
    lying[43] = 0x40; // announces about a gigabyte
    Bytes rateZero = valid;
    // Bytes 24 to 27 hold the sample rate.
    rateZero[24] = rateZero[25] = rateZero[26] = rateZero[27] = 0;
    Bytes negative = valid;
    // Sets the top bit of the size, which makes it negative when taken as a signed 32-bit number
    // and at least 2 GiB when taken as unsigned.
    negative[43] = char(0x80);
    struct Case {
        const char* name;
        Bytes content;
        const char* reason;
    };
    // The valid file has 44 + 200 bytes. Cutting two leaves 198 after the header, the number the
    // message must name.
    const Case cases[] = {
        {"43 bytes", valid.substr(0, 43), "43 bytes is too short"},
        {"truncated", valid.substr(0, valid.size() - 2), "holds 198 after the header"},
        {"lying size", lying, "but the file holds 200"},
        {"2 GiB", negative, "2 GiB or more"},
        {"sample rate 0", rateZero, "sample rate 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / "refused.aif";
        writeFile(path, c.content);
        AIFFFile file;
        EXPECT_FALSE(file.Open(path.c_str()));
        EXPECT_NE(file.errorText().find(c.reason), std::string::npos) << file.errorText();
        SignalObj signal;
        EXPECT_FALSE(loadAIFFFile(&signal, path.c_str(), -1));
        EXPECT_EQ(signal.data, nullptr);
    }
}

TEST_F(SoundFileTest, WritesTheStandardHeader) {
    struct Case {
        bool stereo;
        int rate;
        int dataBytes;
        const char* expected; // 44 bytes in hex
    };
    // Numbers are stored lowest byte first. For 1000 data bytes the RIFF size is 1036, or 0x40c,
    // written 0c040000. In the last case 2147483647 + 36 gives 0x80000023, written 23000080.
    const Case cases[] = {
        {false, 22050, 1000,
         "52494646"
         "0c040000"
         "57415645"
         "666d7420"
         "10000000"
         "0100"
         "0100"
         "22560000"
         "44ac0000"
         "0200"
         "1000"
         "64617461"
         "e8030000"},
        {true, 44100, 176400,
         "52494646"
         "34b10200"
         "57415645"
         "666d7420"
         "10000000"
         "0100"
         "0200"
         "44ac0000"
         "10b10200"
         "0400"
         "1000"
         "64617461"
         "10b10200"},
        {true, 8000, 2147483647, // the RIFF size wraps as its 32-bit field does
         "52494646"
         "23000080"
         "57415645"
         "666d7420"
         "10000000"
         "0100"
         "0200"
         "401f0000"
         "007d0000"
         "0400"
         "1000"
         "64617461"
         "ffffff7f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        uint8_t header[waveHeaderSize];
        makeWaveHeader(header, c.stereo, c.rate, c.dataBytes);
        std::string hex;
        for (uint8_t b : header) {
            // Two hex digits and the terminating zero.
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        EXPECT_EQ(hex, c.expected);

        FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(writeWaveHeader(stream, c.stereo, c.rate, c.dataBytes), waveHeaderSize);
        EXPECT_EQ(std::ftell(stream), waveHeaderSize);
        // C requires repositioning between writing and reading on the same stream; this also
        // returns to the start of the header.
        std::rewind(stream);
        uint8_t written[waveHeaderSize];
        EXPECT_EQ(std::fread(written, 1, waveHeaderSize, stream), size_t(waveHeaderSize));
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(written), waveHeaderSize),
                  Bytes(reinterpret_cast<char*>(header), waveHeaderSize));
        std::fclose(stream);
    }
    // A null stream gives a count of 0 bytes.
    EXPECT_EQ(writeWaveHeader(nullptr, false, 8000, 0), 0);
}

// A file made with the header writer is read back by our reader and by an
// independent one.
TEST_F(SoundFileTest, HeaderWriterRoundTrip) {
    struct Case {
        int channels;
        int rate;
        size_t samples;
    };
    for (const Case& c : {Case{1, 22050, 2205}, Case{2, 44100, 8820}}) {
        SCOPED_TRACE(c.channels);
        const std::vector<int16_t> samples = pattern(c.samples);
        const std::string path = folder / "written.wav";
        FILE* stream = std::fopen(path.c_str(), "wb");
        ASSERT_NE(stream, nullptr);
        // The header goes out first with the final data size, so the caller must know the number
        // of samples beforehand.
        ASSERT_EQ(writeWaveHeader(stream, c.channels == 2, c.rate, int(samples.size() * 2)),
                  waveHeaderSize);
        const Bytes raw = rawBytes(samples);
        ASSERT_EQ(std::fwrite(raw.data(), 1, raw.size(), stream), raw.size());
        // Closing flushes the buffered samples, so it has to succeed before the file is opened
        // again by name.
        ASSERT_EQ(std::fclose(stream), 0);

        SignalObj signal;
        ASSERT_TRUE(loadWaveFile(&signal, path.c_str(), -1));
        expectSignal(signal, samples, c.channels, c.rate);

        const std::string copy = folder / "copy.raw";
        // sox strips the header and writes bare little-endian samples, which must equal the bytes
        // that went in.
        ASSERT_TRUE(run("sox -D " + quoted(path) + " -t raw -e signed -b 16 -L " + quoted(copy)));
        EXPECT_EQ(readFile(copy), raw);
        const std::string info = folder / "info.txt";
        // run cannot be used here, as it sends the output to /dev/null and the printed rate is
        // what is needed.
        ASSERT_TRUE(std::system(("sox --i -r " + quoted(path) + " > " + quoted(info)).c_str()) ==
                    0);
        EXPECT_EQ(std::stoi(readFile(info)), c.rate);
    }
}

TEST_F(SoundFileTest, ReadersCannotWrite) {
    WaveFile wave;
    AIFFFile aiff;
    // Both readers are driven through their common base, so the same expectations hold for either.
    for (PcmFileReader* reader :
         {static_cast<PcmFileReader*>(&wave), static_cast<PcmFileReader*>(&aiff)}) {
        EXPECT_FALSE(reader->Create((folder / "new.wav").c_str(), 44100, 2));
        EXPECT_FALSE(std::filesystem::exists(folder / "new.wav"));
        EXPECT_EQ(reader->SampleRate(), 0);
        EXPECT_EQ(reader->SampleCount(), 0);
        EXPECT_FALSE(reader->IsStereo());
        EXPECT_EQ(reader->channels(), 1);
        // The rate can be set without an open file and is reported back as given.
        reader->SetSampleRate(32000);
        EXPECT_EQ(reader->SampleRate(), 32000);
        int16_t sample = 0;
        EXPECT_FALSE(reader->ReadSamples(&sample)); // not open
        // Closing a reader that was never opened has to be harmless.
        reader->Close();
    }

    SignalObj signal;
    signal.CreateBuffer(4, 8000, false);
    for (int i = 0; i < 4; ++i)
        signal.data[i] = static_cast<int16_t>(i);
    try {
        // Saving through a reader must surface as a KivexError with this text and code -1, not as
        // a silent return.
        signal.Save((folder / "saved.wav").c_str(), wave);
        ADD_FAILURE() << "Save through a reader succeeded";
    } catch (const KivexError& error) {
        EXPECT_EQ(error.message(), "Failed to open wave file");
        EXPECT_EQ(error.code(), -1);
    }
}
