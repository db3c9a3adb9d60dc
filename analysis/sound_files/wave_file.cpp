/*
 * Reads the headers of a WAVE file and turns its sample data into native 16-bit values. Open must
 * succeed first: it walks the chunks, checks the sizes of the two it needs against the file's real
 * length, and leaves the sample count and file position that ReadSamples relies on. ReadSamples
 * then loads the raw bytes into the caller's buffer and converts them in place. Refusals in Open's
 * own checks go through fail with a message that gives the cause.
 */
#include "analysis/sound_files/wave_file.h"

#include <cstring>
#include <string>

namespace {

constexpr int64_t riffHeaderBytes = 12;
constexpr int64_t chunkHeaderBytes = 8;
constexpr uint32_t pcmFormatBytes = 16;
// RIFF header, a 16-byte "fmt " chunk and the "data" chunk header.
constexpr int64_t smallestWaveFile =
    riffHeaderBytes + chunkHeaderBytes + pcmFormatBytes + chunkHeaderBytes;

// Compares exactly four bytes: tags in the file have no terminating zero, and "fmt " includes its
// space.
bool isTag(const uint8_t* bytes, const char* tag) {
    return std::memcmp(bytes, tag, 4) == 0;
}

} // namespace

bool WaveFile::Open(const char* path) {
    if (!openFile(path)) return false;
    if (fileSize_ < smallestWaveFile) {
        return fail("file of " + std::to_string(fileSize_) +
                    " bytes is too short for a WAVE header");
    }
    uint8_t riff[riffHeaderBytes];
    if (!readAt(0, riff, sizeof riff)) return fail("cannot read the RIFF header");
    // The RIFF size is not trusted: many writers leave it wrong.
    if (!isTag(riff, "RIFF") || !isTag(riff + 8, "WAVE")) return fail("not a RIFF WAVE file");

    bool haveFormat = false;
    int64_t dataOffset = -1;
    uint32_t dataBytes = 0;
    int64_t offset = riffHeaderBytes;
    // Ends once both chunks are found or no full chunk header fits. A chunk at offset 12 with size
    // 5 has its body at 20, and the next header is read at 20 + 5 + 1 = 26. The offset is 64-bit,
    // so a huge size cannot wrap it back and make the loop run for ever.
    while (offset + chunkHeaderBytes <= fileSize_ && !(haveFormat && dataOffset >= 0)) {
        uint8_t chunk[chunkHeaderBytes];
        if (!readAt(offset, chunk, sizeof chunk)) return fail("cannot read a chunk header");
        const uint32_t size = little32(chunk + 4);
        const int64_t body = offset + chunkHeaderBytes;
        const int64_t remaining = fileSize_ - body;

        if (isTag(chunk, "fmt ") && !haveFormat) {
            if (size < pcmFormatBytes) {
                return fail("\"fmt \" chunk of " + std::to_string(size) + " bytes is too short");
            }
            if (size > remaining) return fail("\"fmt \" chunk runs past the end of the file");
            uint8_t format[pcmFormatBytes];
            // Only the first 16 bytes are used; the rest of a longer chunk is skipped when offset
            // moves by the full size.
            if (!readAt(body, format, sizeof format)) return fail("cannot read the \"fmt \" chunk");
            const uint16_t formatTag = little16(format);
            const uint16_t channelCount = little16(format + 2);
            const uint32_t rate = little32(format + 4);
            const uint16_t bits = little16(format + 14);
            if (formatTag != 1) {
                return fail("format " + std::to_string(formatTag) +
                            " is not supported (only PCM, format 1, is read)");
            }
            if (channelCount != 1 && channelCount != 2) {
                return fail(std::to_string(channelCount) +
                            " channels are not supported (1 or 2 are read)");
            }
            if (bits != 16) {
                return fail(std::to_string(bits) +
                            "-bit samples are not supported (16-bit samples are read)");
            }
            // A rate of 0 would divide every duration by zero.
            if (rate == 0 || rate > static_cast<uint32_t>(INT32_MAX)) {
                return fail("sample rate " + std::to_string(rate) + " is not supported");
            }
            channels_ = channelCount;
            stereo_ = channelCount == 2;
            // The check above keeps the rate within an int, so the cast cannot make it negative.
            sampleRate_ = static_cast<int>(rate);
            haveFormat = true;
        } else if (isTag(chunk, "data") && dataOffset < 0) {
            if (size > static_cast<uint32_t>(INT32_MAX)) {
                return fail("data chunk of " + std::to_string(size) +
                            " bytes is too large (2 GiB or more)");
            }
            // Checked before anything is allocated for the samples.
            if (size > remaining) {
                return fail("data chunk announces " + std::to_string(size) +
                            " bytes but the file holds " + std::to_string(remaining) +
                            " after its header");
            }
            // Only the place is noted here, since "fmt " may still follow.
            dataOffset = body;
            dataBytes = size;
        }
        // Chunks are padded to an even size.
        offset = body + static_cast<int64_t>(size) + (size & 1);
    }
    if (!haveFormat) return fail("no \"fmt \" chunk");
    if (dataOffset < 0) return fail("no \"data\" chunk");

    // Counts values over both channels: 8 bytes of stereo are 4 values, or 2 frames. An odd last
    // byte is dropped.
    setSampleCount(static_cast<int>(dataBytes / 2));
    if (!seekTo(dataOffset)) return fail("cannot seek to the samples");
    error_.clear();
    return true;
}

bool WaveFile::ReadSamples(int16_t* buffer) {
    if (!readSampleBytes(buffer)) return false;
    toSamples(buffer, sampleCount_);
    return true;
}

void WaveFile::toSamples(int16_t* values, int count) {
    // Converting in place works because sample i is read from bytes 2i and 2i + 1 before it is
    // written there, and no later step needs those bytes. Bytes FE FF make 0xFFFE, which is -2 as
    // a signed sample.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values);
    for (int i = 0; i < count; ++i) {
        // Each sample's two bytes lie exactly where the sample goes.
        values[i] = signed16(little16(bytes + 2 * i));
    }
}

bool loadWaveFile(SignalObj* signal, const char* path, int limit) {
    WaveFile reader;
    return loadSoundFile(reader, signal, path, limit, "loadWaveFile");
}
