/*
 * Checks SHA-1 and the digests of whole files and of the MPEG audio frames inside them. Small
 * helpers build files from deterministic filler bytes and frames with chosen headers, write them
 * to a temporary folder and compare the results as hex text. The expected values come from known
 * digests, from bytes assembled by hand, from sha1sum and from a reference script. Many layouts
 * place frames around multiples of 8192 bytes, because the audio digest depends on where the
 * reading chunks end.
 */
#include "foundation/file_digest.h"
#include "foundation/sha1.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

std::string hexOf(const unsigned char* digest) {
    std::string out;
    // Two hex digits and the terminating zero that snprintf writes.
    char b[3];
    for (size_t i = 0; i < sha1DigestSize; ++i) {
        std::snprintf(b, sizeof b, "%02x", digest[i]);
        out += b;
    }
    return out;
}

std::string sha1Hex(const Bytes& bytes) {
    unsigned char d[20];
    sha1String(std::string(bytes.begin(), bytes.end()), d);
    return hexOf(d);
}

const std::string emptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// Collects the standard output of a shell command. The exit status is dropped, so a command that
// fails shows up just as missing or short output.
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

bool haveTool(const char* name) {
    // The shell's own lookup is used, with its output discarded; status 0 means that the tool was
    // found.
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/digest-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The stream is closed when the function returns, so a digest taken afterwards reads the complete
// file. Existing contents are replaced.
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Digests {
    int result;
    std::string whole, audio;
};

Digests digestOf(const std::filesystem::path& path) {
    // Zeroed because digestFile leaves the audio digest untouched for names that do not qualify,
    // and hexOf reads both arrays regardless.
    unsigned char whole[20] = {0}, audio[20] = {0};
    int result = digestFile(path.wstring().c_str(), whole, audio);
    return {result, hexOf(whole), hexOf(audio)};
}

// A deterministic byte pattern that never holds 0xFF, so it cannot fake a
// frame header.
Bytes filler(size_t n, unsigned seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The remainder by 255 lies in 0 to 254, which keeps 0xFF out. The upper bits are taken
        // because the low bits of such a generator repeat after short periods.
        out[i] = (unsigned char)((seed >> 16) % 255);
    }
    return out;
}

// Builds MP3-like files: frames are a header and a body of the given length.
struct Mp3Builder {
    Bytes bytes;
    unsigned seed = 1;

    Mp3Builder& junk(size_t n) {
        // The seed moves on with every block, so no two blocks start from the same one and a block
        // that is swapped or fed twice changes the digest.
        Bytes j = filler(n, seed++);
        bytes.insert(bytes.end(), j.begin(), j.end());
        return *this;
    }
    Mp3Builder& raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // Frame of `length` bytes starting with the header bytes b1 b2.
    Mp3Builder& frame(unsigned char b1, unsigned char b2, size_t length, Bytes* copy = nullptr) {
        // The last header byte 0x44 has its two lowest bits clear, so the emphasis is 0 and the
        // header is accepted. The length must be at least 4, or the subtraction below wraps
        // around.
        Bytes f = {0xFF, b1, b2, 0x44};
        Bytes body = filler(length - 4, seed++);
        f.insert(f.end(), body.begin(), body.end());
        // Hands out the complete frame, header included, so that a test can assemble the bytes it
        // expects to be digested.
        if (copy) *copy = f;
        return raw(f);
    }
    // 128 kbit/s at 44100 Hz, MPEG-1: 417 bytes.
    Mp3Builder& frame417(Bytes* copy = nullptr) { return frame(0xFB, 0x90, 417, copy); }
};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies the half-open range from..to. Nothing is checked: from must not exceed to, nor to the
// size.
Bytes slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + from, b.begin() + to);
}

// --- SHA-1 -----------------------------------------------------------------------

TEST(Sha1Test, KnownVectors) {
    // A std::string and not a pointer, so that the message with a zero byte inside keeps its
    // length of 3.
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", emptySha1.c_str()},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
    };
    for (const Case& c : cases) {
        unsigned char d[20];
        EXPECT_EQ(sha1String(c.message, d), 1);
        EXPECT_EQ(hexOf(d), c.digest) << c.message.size() << " bytes";
    }
}

TEST(Sha1Test, PiecesGiveTheSameDigestAsOneUpdate) {
    Bytes message = filler(300, 7);
    unsigned char once[20];
    Sha1Context context;
    sha1Init(context);
    sha1Update(context, message.data(), message.size());
    sha1Final(once, context);
    // Splits around the block size and the length field's boundary.
    for (size_t split : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 299}) {
        unsigned char pieces[20];
        // The same context serves every round; initialising it again clears what the previous
        // digest left behind.
        sha1Init(context);
        sha1Update(context, message.data(), split);
        sha1Update(context, message.data() + split, message.size() - split);
        sha1Final(pieces, context);
        EXPECT_EQ(hexOf(pieces), hexOf(once)) << split;
    }
    // Here the total length varies, and with it the padding. One marker byte and eight length
    // bytes follow the message: 55 + 9 = 64 fills one block, while 56 needs a second.
    for (size_t length : {55, 56, 57, 63, 64, 65}) {
        Bytes m(message.begin(), message.begin() + length);
        std::string text(m.begin(), m.end());
        unsigned char d[20];
        sha1String(text, d);
        TempFolder folder;
        writeFile(folder / "m.bin", m);
        if (haveTool("sha1sum")) {
            // sha1sum prints 40 hex digits and then the file name, which is cut off here.
            std::string expect =
                commandOutput("sha1sum " + (folder / "m.bin").string()).substr(0, 40);
            EXPECT_EQ(hexOf(d), expect) << length;
        }
    }
}

// --- Frame headers ---------------------------------------------------------------

TEST(FileDigestTest, FrameLengths) {
    struct Case {
        unsigned char header[4];
        int length;
    };
    // The lengths follow 1152 / 8 * bit rate / sample rate, rounded down, plus 1 with padding. 144
    // * 128000 / 44100 is 417.9, so 417, or 418 padded; 144 * 320000 / 32000 + 1 is 1441.
    const Case cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, 417},  // MPEG-1, 128000, 44100
        {{0xFF, 0xFB, 0x92, 0x00}, 418},  // with padding
        {{0xFF, 0xF3, 0x80, 0x00}, 417},  // MPEG-2, 64000, 22050: 1152 samples
        {{0xFF, 0xFA, 0x90, 0x00}, 417},  // protection bit is not examined
        {{0xFF, 0xFB, 0xEA, 0x00}, 1441}, // 320000 at 32000 with padding: the largest
        {{0xFF, 0xFB, 0x14, 0x00}, 96},   // 32000 at 48000: the smallest
        {{0xFF, 0xF3, 0xE8, 0x00}, 1440}, // MPEG-2 160000 at 16000
        {{0xFF, 0xFB, 0x90, 0x02}, 0},    // emphasis 2: no frame
    };
    for (const Case& c : cases)
        EXPECT_EQ(mpegFrameLength(c.header), c.length)
            << std::hex << int(c.header[1]) << " " << int(c.header[2]) << " " << int(c.header[3]);
}

TEST(FileDigestTest, HeaderAcceptance) {
    struct Case {
        const char* what;
        unsigned char b[4];
        bool accepted;
    };
    // In the second byte the top three bits belong to the sync, the next two are the version and
    // the next two the layer. 0xFB is 111 11 01 1, MPEG-1 layer III; 0xE3 has version 00, 0xEB
    // version 01, and 0xDB breaks the sync. In the third byte the high half is the bit rate index
    // and the next two bits the sample rate: 0x9C is 1001 11 00, sample rate 3.
    const Case cases[] = {
        {"MPEG-1 layer III", {0xFF, 0xFB, 0x90, 0x00}, true},
        {"MPEG-2 layer III", {0xFF, 0xF3, 0x80, 0x00}, true},
        {"emphasis 1", {0xFF, 0xFB, 0x90, 0x01}, true},
        {"emphasis 3", {0xFF, 0xFB, 0x90, 0x03}, true},
        {"emphasis 2", {0xFF, 0xFB, 0x90, 0x02}, false},
        {"MPEG 2.5", {0xFF, 0xE3, 0x80, 0x00}, false},
        {"reserved version", {0xFF, 0xEB, 0x80, 0x00}, false},
        {"layer II", {0xFF, 0xFD, 0x90, 0x00}, false},
        {"layer I", {0xFF, 0xFF, 0x90, 0x00}, false},
        {"layer 0", {0xFF, 0xF9, 0x90, 0x00}, false},
        {"free format", {0xFF, 0xFB, 0x00, 0x00}, false},
        {"bit rate 15", {0xFF, 0xFB, 0xF0, 0x00}, false},
        {"sample rate 3", {0xFF, 0xFB, 0x9C, 0x00}, false},
        {"broken sync", {0xFF, 0xDB, 0x90, 0x00}, false},
        {"no sync", {0xFE, 0xFB, 0x90, 0x00}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isMpegFrameHeader(c.b, 0, 4), c.accepted) << c.what;

    const unsigned char b[] = {0x00, 0xFF, 0xFB, 0x90, 0x00};
    // The arguments are the buffer, the header's start and the end of the valid bytes. The header
    // covers indexes 1 to 4, so an end of 5 is the smallest that admits it.
    EXPECT_TRUE(isMpegFrameHeader(b, 1, 5));
    EXPECT_FALSE(isMpegFrameHeader(b, 1, 4)); // last header byte at the end
    EXPECT_FALSE(isMpegFrameHeader(b, -1, 5));
}

// --- Whole-file digests ------------------------------------------------------------

TEST(FileDigestTest, WholeFileDigestMatchesSha1sum) {
    if (!haveTool("sha1sum")) GTEST_SKIP() << "sha1sum missing";
    TempFolder folder;
    // Besides the empty file, the sizes lie just below, on and just above one 8192-byte chunk, and
    // the last spans several.
    for (size_t size : {0, 1, 8191, 8192, 8193, 100000}) {
        auto path = folder / ("data" + std::to_string(size) + ".bin");
        writeFile(path, filler(size, unsigned(size)));
        Digests d = digestOf(path);
        EXPECT_EQ(d.result, 1) << size;
        EXPECT_EQ(d.whole, commandOutput("sha1sum " + path.string()).substr(0, 40)) << size;
    }
    if (haveTool("sox")) {
        auto wav = folder / "tone.wav";
        ASSERT_EQ(std::system(("sox -D -n -r 44100 -c 2 -b 16 " + wav.string() +
                               " synth 1 sine 440 2>/dev/null")
                                  .c_str()),
                  0);
        EXPECT_EQ(digestOf(wav).whole, commandOutput("sha1sum " + wav.string()).substr(0, 40));
    }
}

// The result is 3 when audio frames were found, 1 when just the whole-file digest counts and 0
// when the file could not be read. The ending must be ".mp3" in lower case. Such a file without
// frames still gets its audio digest written, as the SHA-1 of no bytes, although the result is 1.
TEST(FileDigestTest, NamesDecideWhichDigests) {
    TempFolder folder;
    Bytes mp3 = Mp3Builder().junk(10).frame417().frame417().bytes;
    // The ten junk bytes in front are no part of the audio; the two frames run from there to the
    // end of the file.
    const std::string audio = sha1Hex(slice(mp3, 10, mp3.size()));
    struct Case {
        const char* name;
        Bytes contents;
        int result;
        std::string audio; // empty: the audio digest must stay untouched
    };
    const Case cases[] = {
        {"song.mp3", mp3, 3, audio},
        {"song.MP3", mp3, 1, ""},
        {"song.Mp3", mp3, 1, ""},
        {"song.mp3.bak", mp3, 1, ""},
        {"empty.mp3", {}, 1, emptySha1},
        {"empty.wav", {}, 1, ""},
        {"noframes.mp3", Mp3Builder().junk(5000).raw({0xFF, 0xFB, 0x90}).bytes, 1, emptySha1},
    };
    for (const Case& c : cases) {
        auto path = folder / c.name;
        writeFile(path, c.contents);
        unsigned char whole[20], audioDigest[20];
        // A known fill makes an unwritten digest recognisable: it prints as "abab" and so on, the
        // string built below.
        std::fill(std::begin(audioDigest), std::end(audioDigest), 0xAB);
        EXPECT_EQ(digestFile(path.wstring().c_str(), whole, audioDigest), c.result) << c.name;
        EXPECT_EQ(hexOf(whole), sha1Hex(c.contents)) << c.name;
        std::string untouched(40, 'a');
        for (size_t i = 1; i < 40; i += 2)
            untouched[i] = 'b';
        EXPECT_EQ(hexOf(audioDigest), c.audio.empty() ? untouched : c.audio) << c.name;
    }

    // A name that is exactly ".mp3" is not long enough for the audio digest.
    writeFile(folder / ".mp3", mp3);
    // The name passed has to be exactly four characters, with no folder in front, so the test must
    // work from inside the folder for a moment.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    unsigned char whole[20], audioDigest[20];
    int result = digestFile(L".mp3", whole, audioDigest);
    // Goes back before the result is checked and before the folder is removed, so later tests keep
    // their working directory.
    EXPECT_EQ(chdir(previous), 0);
    EXPECT_EQ(result, 1);

    EXPECT_EQ(digestFile((folder / "missing.mp3").wstring().c_str(), whole, audioDigest), 0);
    EXPECT_EQ(digestFile(nullptr, whole, audioDigest), 0);
}

TEST(FileDigestTest, DigestFromOffset) {
    TempFolder folder;
    Bytes data = filler(20000, 3);
    struct Case {
        const char* name;
        int result;
        bool second;
    };
    // For ".m4a" the second digest covers the bytes from the offset to the end, and the result is
    // 0 even though both digests are written. A missing file gives the same 0, so the result alone
    // does not tell the two apart.
    const Case cases[] = {{"a.m4a", 0, true}, {"a.aac", 1, false}};
    for (const Case& c : cases) {
        auto path = folder / c.name;
        writeFile(path, data);
        unsigned char first[20], second[20] = {0};
        EXPECT_EQ(digestFileFrom(path.wstring().c_str(), first, second, 12345), c.result);
        EXPECT_EQ(hexOf(first), sha1Hex(data)) << c.name;
        if (c.second) {
            EXPECT_EQ(hexOf(second), sha1Hex(slice(data, 12345, data.size())));
        }
    }
    auto mp3 = folder / "b.mp3";
    writeFile(mp3, Mp3Builder().frame417().bytes);
    unsigned char first[20], second[20];
    // An ".mp3" name gives 3 here, the same result as digestFile gives for a file with frames.
    EXPECT_EQ(digestFileFrom(mp3.wstring().c_str(), first, second, 0), 3);
    EXPECT_EQ(digestFileFrom((folder / "none.m4a").wstring().c_str(), first, second, 0), 0);
}

// --- The audio-frame digest ----------------------------------------------------------

// Layouts with the bytes that the digest must cover worked out by hand.
TEST(FileDigestTest, AudioDigestFeedsTheBytesWorkedOutByHand) {
    // The size of the chunks in which the file is read; the layouts below are placed relative to
    // it.
    const size_t n = 8192;
    // The fed bytes are the exact input expected for the audio SHA-1, in order and with repeats.
    struct Case {
        const char* what;
        Bytes file;
        Bytes fed;
    };
    std::vector<Case> cases;
    {
        Bytes f1, f2, f3;
        Mp3Builder b;
        // Three near misses stand between the frames: FF 00 has no sync, FF E0 has a version that
        // is refused, and the last four bytes carry emphasis 2.
        b.junk(100)
            .frame417(&f1)
            .frame417(&f2)
            .raw({0xFF, 0x00, 0xFF, 0xE0, 0x12})
            .frame417(&f3)
            .raw({0xFF, 0xFB, 0x90, 0x02})
            .junk(50);
        cases.push_back({"frames in one chunk, stray bytes between", b.bytes, cat({f1, f2, f3})});
    }
    {
        Bytes f1, f2, f3;
        Mp3Builder b;
        // The third header has the padding bit set, 0x82 instead of 0x80, and is therefore one
        // byte longer.
        b.frame(0xF3, 0x80, 417, &f1).frame(0xF3, 0x80, 417, &f2).frame(0xF3, 0x82, 418, &f3);
        cases.push_back({"MPEG-2 frames at 1152 samples", b.bytes, cat({f1, f2, f3})});
    }
    {
        Bytes f1, f2, f3;
        Mp3Builder b;
        // f1 starts at 7992 and ends at 8409, so 200 of its bytes lie in the first chunk and 217
        // in the second. It is still fed once and whole.
        b.junk(n - 200).frame417(&f1).frame417(&f2).frame417(&f3).junk(10);
        cases.push_back({"frame across the chunk end", b.bytes, cat({f1, f2, f3})});
    }
    {
        Bytes f0, f1, f2, f3;
        Mp3Builder b;
        // The junk is 7356 bytes long, so f0 covers 7356 to 7773, f1 ends at 8190, and f2 has its
        // first two bytes in the first chunk.
        b.junk(n - 2 - 417 - 417).frame417(&f0).frame417(&f1).frame417(&f2).frame417(&f3);
        // f1 ends 2 bytes before the chunk end and is left out; f2's header is
        // completed from the next chunk and its rest fed twice.
        Bytes rest = slice(f2, 2, 417);
        cases.push_back({"frame ending 2 bytes before the chunk end", b.bytes,
                         cat({f0, slice(f2, 0, 2), rest, rest, f3})});
    }
    {
        Bytes f1, f2;
        Mp3Builder b;
        // f1 ends at 8191 and is left out, like a frame ending two bytes before the boundary. The
        // byte after it is junk, so no header is completed, and f2 at 8291 is found by the
        // ordinary scan.
        b.junk(n - 1 - 417).frame417(&f1).junk(100).frame417(&f2);
        cases.push_back({"frame ending 1 byte before the end, nothing follows", b.bytes, f2});
    }
    {
        Bytes f1, f2;
        Mp3Builder b;
        // f1 starts at 8190, so the first chunk holds two of its four header bytes. No frame ended
        // just before it, and it is passed over, unlike f2 in the layout above that follows f1
        // directly.
        b.junk(n - 2).frame417(&f1).frame417(&f2);
        cases.push_back({"header in the last bytes of a chunk is missed", b.bytes, f2});
    }
    {
        Bytes f1, f2;
        Mp3Builder b;
        // f1 ends at 8190 and f2 covers 8292 to 8709. The 7675 junk bytes then reach 16384, so
        // that 90 44 opens the third chunk and, after a kept FF FB, completes a header for 417
        // bytes.
        b.junk(n - 2 - 417).frame417(&f1).junk(2 + 100).frame417(&f2).junk(n - 517);
        b.raw({0x90, 0x44}).junk(500);
        // The completion fails in the second chunk, but its negative carry
        // survives: the third chunk completes the holder from f2's header.
        Bytes third = slice(b.bytes, 2 * n, 2 * n + 415);
        cases.push_back({"failed completion tried again a chunk later", b.bytes,
                         cat({f2, {0xFF, 0xFB}, third, third})});
    }
    {
        Bytes f1;
        Mp3Builder b;
        // FF FB are the last two bytes of the first chunk and 90 44 the whole of the second, so
        // the file has 8194 bytes. The second read overwrites positions 0 and 1 of the array, and
        // the bytes from position 2 on are still those of the first chunk.
        b.junk(n - 2 - 417).frame417(&f1).raw({0xFF, 0xFB, 0x90, 0x44});
        // The short last chunk holds 2 bytes; the feed goes on into what the
        // read array still holds from the first chunk.
        Bytes stale = cat({{0x90, 0x44}, slice(b.bytes, 2, 415)});
        cases.push_back(
            {"short last chunk reuses the old bytes", b.bytes, cat({{0xFF, 0xFB}, stale, stale})});
    }
    TempFolder folder;
    for (const Case& c : cases) {
        auto path = folder / "case.mp3";
        writeFile(path, c.file);
        Digests d = digestOf(path);
        EXPECT_EQ(d.result, 3) << c.what;
        EXPECT_EQ(d.whole, sha1Hex(c.file)) << c.what;
        EXPECT_EQ(d.audio, sha1Hex(c.fed)) << c.what;
    }
}

// Every frame end around a chunk boundary, odd followers, random streams and
// real encoder output, each checked against the separate reference script.
TEST(FileDigestTest, AudioDigestAgreesWithTheReferenceScript) {
    if (!haveTool("python3")) GTEST_SKIP() << "python3 missing";
    const std::string script =
        std::string(TEST_SOURCE_DIR) + "/tests/foundation/mp3_digest_reference.py";
    TempFolder folder;
    std::vector<std::filesystem::path> files;
    auto add = [&](const Bytes& bytes) {
        // The number in the name is the count before this entry is added, so names are unique and
        // follow the order of the list.
        files.push_back(folder / ("f" + std::to_string(files.size()) + ".mp3"));
        writeFile(files.back(), bytes);
    };

    const size_t n = 8192;
    for (int delta = -5; delta <= 4; ++delta) {
        // The first frame of most layouts ends here, at 8187 to 8196, so the ends pass over the
        // boundary byte by byte.
        size_t end = size_t(int(n) + delta);
        add(Mp3Builder().junk(end - 417).frame417().frame417().frame417().bytes);
        add(Mp3Builder().junk(end - 417).frame417().junk(3).frame417().bytes);
        add(Mp3Builder().junk(end - 417).frame417().raw({0xFF, 0xFB}).junk(30).frame417().bytes);
        add(Mp3Builder().junk(end - 417).frame417().raw({0xFF, 0xFB, 0x90}).bytes);
        // A file that stops after a single sync byte, whichever side of the boundary that falls
        // on.
        add(Mp3Builder().junk(end - 417).frame417().raw({0xFF}).bytes);
        // Completion fails, then the negative carry meets the next boundary.
        add(Mp3Builder()
                .junk(end - 417)
                .frame417()
                .junk(n - 700)
                .frame417()
                .frame417()
                .junk(900)
                .bytes);
        // Here a frame starts at this position instead of ending there, and the frames are the
        // long ones of 1440 and 1441 bytes.
        add(Mp3Builder().junk(end).frame(0xF3, 0xE8, 1440).frame(0xFB, 0xEA, 1441).bytes);
        // The remainder takes the sign of delta, so 2 - delta % 3 lies between 0 and 4 and the
        // conversion cannot wrap. The pair 90 44 lands at 2n - 1, 2n + 2 or 2n + 5: for delta -5
        // it is 2n - 5 + 4.
        add(Mp3Builder()
                .junk(end - 417)
                .frame417()
                .junk(150)
                .frame417()
                .junk(n - 567 + size_t(2 - delta % 3))
                .raw({0x90, 0x44})
                .junk(700)
                .frame417()
                .bytes);
    }
    // A fixed seed gives the same decisions on every run, so a mismatch can be reproduced.
    unsigned seed = 2024;
    auto next = [&](unsigned range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (int file = 0; file < 40; ++file) {
        Mp3Builder b;
        b.seed = 100 + unsigned(file);
        // At least 9000 bytes, so every random file reaches into a second chunk. The last piece
        // may carry it past the target.
        size_t target = 9000 + next(40000);
        while (b.bytes.size() < target) {
            // One value in six gives junk and one a bare header-like group; the other four give
            // frames.
            switch (next(6)) {
            case 0:
                b.junk(next(40));
                break;
            case 1:
                // The sync bits are set and all others are random, so this may or may not pass as
                // a header. Nothing of the announced length follows it.
                b.raw({0xFF, (unsigned char)(0xE0 | next(32)), (unsigned char)next(256),
                       (unsigned char)next(256)});
                break;
            default: {
                bool mpeg1 = next(2) == 0;
                // The bit rate index runs from 1 to 14 and the sample rate index from 0 to 2,
                // which leaves out the refused values. With 9, 0 and padding 1 this gives 0x92.
                unsigned char b2 =
                    (unsigned char)((1 + next(14)) << 4 | next(3) << 2 | next(2) << 1);
                unsigned char h[4] = {0xFF, (unsigned char)(mpeg1 ? 0xFB : 0xF3), b2, 0};
                // The length comes from the header itself, so the next piece begins where this
                // frame says it ends. A length of 0 for a refused header would wrap in frame().
                b.frame(h[1], b2, size_t(mpegFrameLength(h)));
            }
            }
        }
        add(b.bytes);
    }
    if (haveTool("sox") && haveTool("lame")) {
        auto wav = folder / "tone.wav";
        // The commands are chained with &&, so a failure at any step makes the whole status
        // nonzero and the assertion below reports it.
        std::string commands =
            "sox -D -n -r 44100 -c 2 -b 16 " + wav.string() + " synth 3 sine 440 2>/dev/null" +
            " && lame --quiet -b 128 " + wav.string() + " " + (folder / "cbr.mp3").string() +
            " && lame --quiet -V 4 " + wav.string() + " " + (folder / "vbr.mp3").string() +
            " && lame --quiet -b 64 --resample 22.05 -m m " + wav.string() + " " +
            (folder / "mpeg2.mp3").string();
        ASSERT_EQ(std::system(commands.c_str()), 0);
        for (const char* name : {"cbr.mp3", "vbr.mp3", "mpeg2.mp3"})
            files.push_back(folder / name);
        if (haveTool("id3v2")) {
            // A tag in front and one at the end, as players write them.
            std::filesystem::copy_file(folder / "cbr.mp3", folder / "tagged.mp3");
            ASSERT_EQ(std::system(("id3v2 -a Artist -t Title " + (folder / "tagged.mp3").string() +
                                   " >/dev/null")
                                      .c_str()),
                      0);
            files.push_back(folder / "tagged.mp3");
        }
    }

    // One run of the script handles the whole list, so its output has to be read back in the same
    // order as the files were named.
    std::string command = "python3 " + script;
    for (const auto& f : files)
        command += " " + f.string();
    std::istringstream reference(commandOutput(command));
    for (const auto& f : files) {
        std::string whole, audio;
        long frames = -1;
        // Stops at the first missing entry, for instance when the script failed, because every
        // later file would lack its values as well.
        ASSERT_TRUE(bool(reference >> whole >> audio >> frames)) << "no reference for " << f;
        Digests d = digestOf(f);
        // The reference counts the frames, and a count above zero must agree with the result that
        // reports audio.
        EXPECT_EQ(d.result, frames > 0 ? 3 : 1) << f;
        EXPECT_EQ(d.whole, whole) << f;
        EXPECT_EQ(d.audio, audio) << f;
        if (f.filename() == "tagged.mp3") {
            EXPECT_EQ(d.whole, commandOutput("sha1sum " + f.string()).substr(0, 40));
            EXPECT_GT(frames, 10);
        }
    }
}

} // namespace
