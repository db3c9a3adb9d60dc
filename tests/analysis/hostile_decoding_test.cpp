#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/sound_files/flac_file.h"
#include "analysis/sound_files/ogg_file.h"
#include "analysis/sound_files/quicktime_file.h"
#include "tests/analysis/decoding_fixtures.h"

using namespace decoding_fixtures;

namespace {

std::string noise(size_t count, uint32_t seed) {
    std::string bytes(count, '\0');
    for (char& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<char>(seed >> 24);
    }
    return bytes;
}

enum class Expect { Refused, Decoded, Either };

struct HostileCase {
    const char* name; // the file's name, so its extension as a format would see it
    DecodeFunction decode;
    // Makes the file from the fixtures; empty: the file is left missing.
    std::string (*make)(Fixtures& fixtures, const std::string& path);
    Expect expect;
};

std::string writeText(Fixtures&, const std::string& path) {
    writeBytes(path, "This is not a sound file at all, only a line of text.\n");
    return path;
}

std::string writeEmpty(Fixtures&, const std::string& path) {
    writeBytes(path, "");
    return path;
}

std::string writeNoise(Fixtures&, const std::string& path) {
    writeBytes(path, noise(65536, 7));
    return path;
}

std::string makeFolder(Fixtures&, const std::string& path) {
    mkdir(path.c_str(), 0700);
    return path;
}

std::string makeFifo(Fixtures&, const std::string& path) {
    mkfifo(path.c_str(), 0600);
    return path;
}

std::string leaveMissing(Fixtures&, const std::string& path) {
    return path;
}

// The first `keep` bytes of a good file; 0 keeps its first half (plus one
// byte, so a frame is cut), -1 the whole file under another name.
template <int keep> std::string cutFrom(const std::string& good, const std::string& path) {
    const std::string bytes = readBytes(good);
    const size_t size = keep > 0    ? std::min<size_t>(keep, bytes.size() / 2)
                        : keep == 0 ? bytes.size() / 2 + 1
                                    : bytes.size();
    writeBytes(path, bytes.substr(0, size));
    return path;
}

// A good file's start followed by noise where its audio continues.
std::string withNoisyTail(const std::string& good, const std::string& path, size_t keep) {
    writeBytes(path, readBytes(good).substr(0, keep) + noise(40000, 11));
    return path;
}

std::string goodFLAC(Fixtures& f) {
    return f.make("hostile.flac", "flac --silent -f -o {out} {in}");
}
std::string goodOgg(Fixtures& f) {
    return f.make("hostile.ogg", "oggenc -Q -o {out} {in}");
}
std::string goodMP3(Fixtures& f) {
    return f.make("hostile.mp3", "lame --silent -b 128 {in} {out}");
}
std::string goodMP4(Fixtures& f) {
    return f.make("hostile.m4a", "ffmpeg -v error -y -i {in} -c:a aac -movflags +faststart {out}");
}

} // namespace

// Whatever the file holds, a decoder refuses it or fills a sound signal;
// it never crashes or hangs.
TEST(HostileDecodingTest, BadFilesAreRefusedOrReadAsFarAsTheyAreSound) {
    const HostileCase cases[] = {
        {"text.flac", &decodeFLAC, &writeText, Expect::Refused},
        {"text.ogg", &decodeOgg, &writeText, Expect::Refused},
        {"text.m4a", &decodeQuickTime, &writeText, Expect::Refused},
        {"text.mp3", &decodeQuickTime, &writeText, Expect::Refused},
        {"empty.flac", &decodeFLAC, &writeEmpty, Expect::Refused},
        {"empty.ogg", &decodeOgg, &writeEmpty, Expect::Refused},
        {"empty.m4a", &decodeQuickTime, &writeEmpty, Expect::Refused},
        {"noise.flac", &decodeFLAC, &writeNoise, Expect::Refused},
        {"noise.ogg", &decodeOgg, &writeNoise, Expect::Refused},
        {"noise.m4a", &decodeQuickTime, &writeNoise, Expect::Either},
        {"noise.mp3", &decodeQuickTime, &writeNoise, Expect::Either},
        {"folder.flac", &decodeFLAC, &makeFolder, Expect::Refused},
        {"folder.ogg", &decodeOgg, &makeFolder, Expect::Refused},
        {"folder.m4a", &decodeQuickTime, &makeFolder, Expect::Refused},
        {"fifo.flac", &decodeFLAC, &makeFifo, Expect::Refused},
        {"fifo.ogg", &decodeOgg, &makeFifo, Expect::Refused},
        {"fifo.m4a", &decodeQuickTime, &makeFifo, Expect::Refused},
        {"missing.flac", &decodeFLAC, &leaveMissing, Expect::Refused},
        {"missing.ogg", &decodeOgg, &leaveMissing, Expect::Refused},
        {"missing.mp3", &decodeQuickTime, &leaveMissing, Expect::Refused},
        // Formats confused with each other.
        {"ogg-named.flac", &decodeFLAC,
         [](Fixtures& f, const std::string& p) { return cutFrom<-1>(goodOgg(f), p); },
         Expect::Refused},
        {"flac-named.ogg", &decodeOgg,
         [](Fixtures& f, const std::string& p) { return cutFrom<-1>(goodFLAC(f), p); },
         Expect::Refused},
        {"flac-named.m4a", &decodeQuickTime,
         [](Fixtures& f, const std::string& p) { return cutFrom<-1>(goodFLAC(f), p); },
         Expect::Refused},
        // Truncated files: what is there is decoded.
        {"half.flac", &decodeFLAC,
         [](Fixtures& f, const std::string& p) { return cutFrom<0>(goodFLAC(f), p); },
         Expect::Decoded},
        {"half.ogg", &decodeOgg,
         [](Fixtures& f, const std::string& p) { return cutFrom<0>(goodOgg(f), p); },
         Expect::Decoded},
        {"half.mp3", &decodeQuickTime,
         [](Fixtures& f, const std::string& p) { return cutFrom<0>(goodMP3(f), p); },
         Expect::Decoded},
        {"half.m4a", &decodeQuickTime,
         [](Fixtures& f, const std::string& p) { return cutFrom<0>(goodMP4(f), p); },
         Expect::Decoded},
        {"headers.flac", &decodeFLAC,
         [](Fixtures& f, const std::string& p) { return cutFrom<60>(goodFLAC(f), p); },
         Expect::Refused},
        {"headers.ogg", &decodeOgg,
         [](Fixtures& f, const std::string& p) { return cutFrom<200>(goodOgg(f), p); },
         Expect::Refused},
        {"headers.m4a", &decodeQuickTime,
         [](Fixtures& f, const std::string& p) { return cutFrom<600>(goodMP4(f), p); },
         Expect::Refused},
        // Damaged audio after sound headers.
        {"noisy.flac", &decodeFLAC,
         [](Fixtures& f, const std::string& p) { return withNoisyTail(goodFLAC(f), p, 20000); },
         Expect::Decoded},
        {"noisy.ogg", &decodeOgg,
         [](Fixtures& f, const std::string& p) { return withNoisyTail(goodOgg(f), p, 20000); },
         Expect::Decoded},
        {"noisy.mp3", &decodeQuickTime,
         [](Fixtures& f, const std::string& p) { return withNoisyTail(goodMP3(f), p, 20000); },
         Expect::Decoded},
        {"noisy.m4a", &decodeQuickTime,
         [](Fixtures& f, const std::string& p) { return withNoisyTail(goodMP4(f), p, 20000); },
         Expect::Decoded},
        // A movie with pictures and no sound.
        {"video.mp4", &decodeQuickTime,
         [](Fixtures& f, const std::string& p) {
             return f.make("video.mp4", "ffmpeg -v error -y -f lavfi -i "
                                        "testsrc=duration=1:size=64x64:rate=10 -c:v mpeg4 {out}");
         },
         Expect::Refused},
    };
    Fixtures& fixtures = Fixtures::get();
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(fixtures, fixtures.path(c.name));
        ASSERT_FALSE(path.empty());
        const Decoded decoded = decodeWith(c.decode, path, 0);
        if (c.expect != Expect::Either) {
            EXPECT_EQ(decoded.ok, c.expect == Expect::Decoded);
        }
        if (decoded.ok) {
            EXPECT_GT(decoded.rate, 0);
            EXPECT_EQ(decoded.values.size() % decoded.channels, 0u);
            // Never more than the whole track (and the coder's padding).
            EXPECT_LE(decoded.values.size(), size_t(2) * (kTrackRate * kTrackSeconds + 4096));
        }
        if (c.expect == Expect::Decoded) {
            EXPECT_GT(decoded.values.size(), 0u);
            // Cut or damaged: less than the whole track.
            EXPECT_LT(decoded.values.size(), size_t(2) * kTrackRate * kTrackSeconds);
        }
    }
}

// Reading before opening, or after a failed open, gives nothing and no crash.
TEST(HostileDecodingTest, ReadersThatAreNotOpenReadNothing) {
    int16_t buffer[4] = {1, 2, 3, 4};
    FLACFile flac;
    EXPECT_FALSE(flac.ReadSamples(buffer));
    EXPECT_FALSE(flac.Open(nullptr));
    EXPECT_EQ(flac.SampleCount(), 0);
    OggFile ogg;
    EXPECT_FALSE(ogg.ReadSamples(buffer));
    EXPECT_FALSE(ogg.Open("/nonexistent/file.ogg"));
    QuickTimeFile movie(0);
    EXPECT_FALSE(movie.Open(nullptr));
    EXPECT_TRUE(movie.ReadSamples(buffer));
    EXPECT_EQ(buffer[0], 1);
    EXPECT_FALSE(decodeFLAC(nullptr, L"x.flac", 0));
    SignalObj signal;
    EXPECT_FALSE(decodeOgg(&signal, nullptr, 0));
    EXPECT_FALSE(decodeQuickTime(&signal, L"/nonexistent/x.m4a", 0));
    EXPECT_EQ(signal.data, nullptr);
}

namespace {

// Half a second of an 8 kHz mono tone: a few kilobytes once encoded.
constexpr int kShortValues = 4000;
std::string shortTone(Fixtures& f, const std::string& name, const std::string& encode) {
    return f.make(name, "sox -D -n -r 8000 -c 1 -b 16 {tmp} synth 0.5 sine 440 && " + encode);
}

// The FLAC stream information claims 2^36 - 1 samples.
std::string claimHugeFLAC(Fixtures& f) {
    std::string bytes = readBytes(shortTone(f, "short.flac", "flac --silent -f -o {out} {tmp}"));
    if (bytes.size() < 42) return "";
    bytes[21] = static_cast<char>(bytes[21] | 0x0F); // the high 4 bits of the count
    for (int i = 22; i < 26; ++i)
        bytes[i] = static_cast<char>(0xFF);
    const std::string path = f.path("huge-claim.flac");
    writeBytes(path, bytes);
    return path;
}

uint32_t oggCrc(const std::string& page) {
    uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The last Ogg page's granule position claims 2^36 samples, its checksum
// made anew so that the page is sound.
std::string claimHugeOgg(Fixtures& f) {
    std::string bytes = readBytes(shortTone(f, "short.ogg", "oggenc -Q -o {out} {tmp}"));
    const size_t last = bytes.rfind("OggS");
    if (last == std::string::npos || bytes.size() < last + 27) return "";
    std::string page = bytes.substr(last);
    const uint64_t granule = uint64_t{1} << 36;
    for (int i = 0; i < 8; ++i)
        page[6 + i] = static_cast<char>((granule >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = 0;
    const uint32_t crc = oggCrc(page);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    const std::string path = f.path("huge-claim.ogg");
    writeBytes(path, bytes.substr(0, last) + page);
    return path;
}

// The process's address space now, in bytes.
rlim_t addressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Decodes in at most 256 MiB more address space; exits 0 when about the
// half second the file holds came out.
[[noreturn]] void decodeWithLittleMemory(DecodeFunction decode, const std::string& path) {
    const rlim_t limit = addressSpaceInUse() + (rlim_t{256} << 20);
    const struct rlimit bound = {limit, limit};
    setrlimit(RLIMIT_AS, &bound);
    const Decoded decoded = decodeWith(decode, path, 0);
    const long size = static_cast<long>(decoded.values.size());
    // Without the exit handlers: the parent's scratch folder must stay.
    _exit(decoded.ok && size > kShortValues * 3 / 4 && size < kShortValues * 2 ? 0 : 1);
}

} // namespace

// A small file that states a huge length decodes what it holds within a
// small address space: the stated length alone never sizes the buffer.
TEST(HostileDecodingTest, AStatedLengthThatLiesCostsNoMemory) {
    Fixtures& f = Fixtures::get();
    const struct {
        const char* name;
        std::string path;
        DecodeFunction decode;
    } cases[] = {
        {"flac", claimHugeFLAC(f), &decodeFLAC},
        {"ogg", claimHugeOgg(f), &decodeOgg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.empty());
        EXPECT_LT(readBytes(c.path).size(), 20000u);
        EXPECT_EXIT(decodeWithLittleMemory(c.decode, c.path), ::testing::ExitedWithCode(0), "");
    }
}
