/*
 * Walks the chunks of a RIFF WAVE file by their headers and reads no audio. The first "fmt " chunk
 * gives the rates, the first "data" chunk the size and the returned end position, and the walk
 * ends once both are found. The duration needs both, so it is worked out after the loop, whichever
 * chunk came first.
 */
#include "audiofiles/wave_properties.h"

#include <climits>
#include <cstring>

#include "audiofiles/file_bytes.h"
#include "foundation/number_conversion.h"

namespace Tonvale {

namespace {

const int maxChunks = 4096;

} // namespace

int64_t readWaveProperties(int fd, int64_t fileSize, AudioProperties& properties) {
    unsigned char riff[12];
    if (fileSize < 12 || !readFileBytes(fd, 0, riff, sizeof riff)) return 0;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return 0;

    bool haveFormat = false;
    // -1 means no data chunk yet, so an empty one, of size 0, still counts as found.
    int64_t dataSize = -1;
    int64_t dataEnd = 0;
    int64_t at = 12;
    // A file of nothing but empty chunks would otherwise cost one read per
    // eight bytes; real files hold a handful before their data.
    for (int chunks = 0; chunks < maxChunks && at + 8 <= fileSize && !(haveFormat && dataSize >= 0);
         ++chunks) {
        unsigned char chunk[8];
        if (!readFileBytes(fd, at, chunk, sizeof chunk)) break;
        const int64_t size = littleEndian32(chunk + 4);
        const int64_t body = at + 8;
        const int64_t remaining = fileSize - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
            unsigned char format[16];
            if (size < 16 || remaining < 16 || !readFileBytes(fd, body, format, sizeof format))
                break;
            const int channels = littleEndian16(format + 2);
            const int64_t byteRate = littleEndian32(format + 8);
            properties.stereo = channels > 1;
            properties.sampleRate = clampToInt32(littleEndian32(format + 4));
            properties.bitRate = clampToInt32(byteRate * 8);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && dataSize < 0) {
            // Streaming writers leave the size open; a truncated file holds less.
            dataSize = size < remaining ? size : remaining;
            dataEnd = body + dataSize;
        }
        if (size > remaining) break;
        // Chunks start at even offsets: a body of 5 bytes is followed by one pad byte, so the walk
        // moves on by 6.
        at = body + size + (size & 1);
    }
    // The divisor is whole bytes per millisecond: 1411200 bit/s gives 176. Below 8000 bit/s it
    // would be 0, and the duration is left as it was.
    if (dataSize >= 0 && properties.bitRate / 8000 > 0)
        properties.durationMs = clampToInt32(dataSize / (properties.bitRate / 8000));
    return dataEnd;
}

} // namespace Tonvale
