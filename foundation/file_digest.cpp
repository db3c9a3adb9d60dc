/*
 * Computes SHA-1 digests of song files: one of the whole file and, for .mp3 paths, a second fed
 * from the MPEG audio frames. The two path functions open the file, choose the route by suffix and
 * turn any exception into 0. On the MP3 route sha1Mp3 reads the file once in chunks, gives each
 * chunk to the whole digest and then steps from frame header to frame header. Its carry, holder
 * and inFrame take a frame's state over the border between chunks.
 */
#include "foundation/file_digest.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "foundation/failure_notices.h"
#include "foundation/platform_layer.h"
#include "foundation/regular_file.h"

namespace {

// Must stay above the longest frame, 1441 bytes (320000 bit/s at 32000 Hz, padded). A frame then
// spans at most two full chunks, and feeding carry bytes stays inside the buffer even after a
// short read.
const int chunkSize = 8192;

// Bits per second by the header's 4-bit index. isMpegFrameHeader refuses indexes 0 and 15, so
// their zeros are never used.
const int mpeg1BitRates[16] = {0,      32000,  40000,  48000,  56000,  64000,  80000,  96000,
                               112000, 128000, 160000, 192000, 224000, 256000, 320000, 0};
const int mpeg2BitRates[16] = {0,     8000,  16000, 24000,  32000,  40000,  48000,  56000,
                               64000, 80000, 96000, 112000, 128000, 144000, 160000, 0};
// Hertz by the header's 2-bit index. The zero at index 3 would be a divisor in mpegFrameLength;
// the header check keeps it out.
const int mpeg1SampleRates[4] = {44100, 48000, 32000, 0};
const int mpeg2SampleRates[4] = {22050, 24000, 16000, 0};

// Works only for suffixes of four characters and minds case: "a.mp3" matches, "a.MP3" and a bare
// ".mp3" do not.
bool hasSuffix(const wchar_t* path, const wchar_t* suffix) {
    size_t length = wcslen(path);
    return length > 4 && wcscmp(path + length - 4, suffix) == 0;
}

struct FileCloser {
    // unique_ptr does not call this for a null file.
    void operator()(FILE* file) const { fclose(file); }
};
using OpenFile = std::unique_ptr<FILE, FileCloser>;

// The song file, only when it is a regular file; the reason in words when not.
OpenFile openSongFile(const wchar_t* path) {
    OpenFile file(openRegularFileStream(path));
    if (!file)
        noticeFailure("Unable to read " + toNarrowString(path) + ": " + regularFileFailure());
    return file;
}

} // namespace

bool isMpegFrameHeader(const unsigned char* bytes, int position, int end) {
    // Negative positions do occur: sha1Mp3 starts its scan at -1 or -2 when the bytes it kept
    // began no header. All four header bytes must lie before end.
    if (position < 0 || position + 3 >= end) return false;
    const unsigned char* h = bytes + position;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    int version = h[1] & 0x18;
    // Only MPEG-1 (0x18) and MPEG-2 (0x10) pass, and below only Layer III.
    if (version != 0x18 && version != 0x10) return false;
    if ((h[1] >> 1 & 3) != 1) return false;
    int bitRateIndex = h[2] >> 4;
    if (bitRateIndex < 1 || bitRateIndex > 14) return false;
    if ((h[2] >> 2 & 3) == 3) return false;
    return (h[3] & 3) != 2;
}

int mpegFrameLength(const unsigned char* header) {
    // Also guards the table lookups and the division below.
    if (!isMpegFrameHeader(header, 0, 4)) return 0;
    bool mpeg1 = (header[1] & 0x18) == 0x18;
    int bitRate = (mpeg1 ? mpeg1BitRates : mpeg2BitRates)[header[2] >> 4];
    int sampleRate = (mpeg1 ? mpeg1SampleRates : mpeg2SampleRates)[header[2] >> 2 & 3];
    int padding = header[2] >> 1 & 1;
    // The bytes FF FB 90 mean 128000 bit/s at 44100 Hz: 147456000 / 352800 gives 417, and the
    // padding bit (92 instead of 90) makes it 418.
    return bitRate * 1152 / (sampleRate * 8) + padding;
}

int sha1Mp3(unsigned char* wholeDigest, unsigned char* audioDigest, Sha1Context& wholeContext,
            Sha1Context& audioContext, FILE* file) {
    sha1Init(wholeContext);
    sha1Init(audioContext);
    // Reused for every read and never cleared: a feed that reaches past a
    // short last chunk takes the previous chunk's bytes, as the digest demands.
    std::vector<unsigned char> chunk(chunkSize, 0);
    unsigned char* data = chunk.data();
    int carry = 0;
    bool inFrame = false;
    long frames = 0;
    unsigned char holder[4] = {0, 0, 0, 0};

    size_t got;
    while (file && (got = fread(data, 1, chunkSize, file)) > 0) {
        int n = int(got);
        sha1Update(wholeContext, data, got);

        if (carry < 0) {
            // A frame ended 1 or 2 bytes before the last chunk's end: complete
            // the header that may begin there.
            int kept = -carry;
            std::memcpy(holder + kept, data, size_t(4 - kept));
            if (isMpegFrameHeader(holder, 0, 4)) {
                ++frames;
                sha1Update(audioContext, holder, size_t(kept));
                carry = mpegFrameLength(holder) + carry;
                sha1Update(audioContext, data, size_t(carry));
                inFrame = true;
            }
        }
        if (inFrame && carry > 0) sha1Update(audioContext, data, size_t(carry));
        if (carry >= n) continue;

        // Skips the bytes that belong to the frame begun in the previous chunk.
        int p = carry;
        while (p < n) {
            if (!isMpegFrameHeader(data, p, n)) {
                // No header here: the scan moves on by one byte until it finds one, and the bytes
                // passed over stay out of the audio digest.
                inFrame = false;
                ++p;
                continue;
            }
            ++frames;
            std::memcpy(holder, data + p, 4);
            int length = mpegFrameLength(holder);
            int e = p + length;
            if (e <= n - 3) {
                sha1Update(audioContext, data + p, size_t(length));
                inFrame = true;
                p = e;
                continue;
            }
            // What the frame still needs from the next chunk. With n 8192, p 8000 and length 417,
            // e is 8417: 192 bytes are fed now and carry is 225.
            carry = e - n;
            if (carry >= 0)
                sha1Update(audioContext, data + p, size_t(n - p));
            else
                std::memcpy(holder, data + e, size_t(-carry));
            inFrame = true;
            break;
        }
    }
    sha1Final(wholeDigest, wholeContext);
    sha1Final(audioDigest, audioContext);
    // audioDigest is filled in even when no frame was found; the missing digestAudio bit tells the
    // caller so.
    return frames > 0 ? digestWhole | digestAudio : digestWhole;
}

int digestFile(const wchar_t* path, unsigned char* wholeDigest, unsigned char* audioDigest) {
    try {
        if (!path) return 0;
        OpenFile file(openSongFile(path));
        if (!file) return 0;
        Sha1Context whole, audio;
        if (hasSuffix(path, L".mp3"))
            return sha1Mp3(wholeDigest, audioDigest, whole, audio, file.get());
        sha1File(wholeDigest, whole, file.get());
        return digestWhole;
    } catch (...) {
        return 0;
    }
}

// Only .m4a paths use offset; an .mp3 path goes the same way as in digestFile, and other files
// leave secondDigest untouched.
int digestFileFrom(const wchar_t* path, unsigned char* firstDigest, unsigned char* secondDigest,
                   int64_t offset) {
    try {
        if (!path) return 0;
        OpenFile file(openSongFile(path));
        if (!file) return 0;
        Sha1Context first, second;
        if (hasSuffix(path, L".mp3"))
            return sha1Mp3(firstDigest, secondDigest, first, second, file.get());
        sha1File(firstDigest, first, file.get());
        if (hasSuffix(path, L".m4a")) {
            sha1FileFrom(secondDigest, second, file.get(), offset);
            return 0;
        }
        return digestWhole;
    } catch (...) {
        return 0;
    }
}
