// Feeds the MPEG stream scan with files grown from arbitrary bytes. The scan
// looks at nothing shorter than its first window of 10000 bytes, so the first
// bytes of an input choose the tag size, the file's length and the length
// text, and the rest is repeated to fill the file: a short input that holds a
// frame or two becomes a run of frames, a Xing header or a stream that breaks
// off and makes the search double its window.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audiofiles/mpeg_properties.h"
#include "fuzz/fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint32_t tagSize = uint32_t(data[0]) | uint32_t(data[1]) << 8;
    const size_t fileSize = (size_t(data[2]) | size_t(data[3]) << 8) * 8;
    const std::wstring lengthText =
        data[4] < 128 ? std::wstring() : std::to_wstring(int(data[4] - 128) * 1000 - 5000);
    const uint8_t* pattern = data + 5;
    const size_t patternSize = size - 5;

    // Filled by doubling copies: the files run to half a megabyte.
    std::vector<uint8_t> bytes(fileSize, 0);
    if (patternSize > 0 && fileSize > 0) {
        size_t filled = std::min(patternSize, fileSize);
        std::memcpy(bytes.data(), pattern, filled);
        while (filled < fileSize) {
            const size_t n = std::min(filled, fileSize - filled);
            std::memcpy(bytes.data() + filled, bytes.data(), n);
            filled += n;
        }
    }
    if (!fuzz_input::writeInput(bytes.data(), bytes.size())) return 0;

    const int fd = open(fuzz_input::inputPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    Tonvale::AudioProperties properties;
    Tonvale::scanMpegStream(fd, int64_t(fileSize), tagSize, lengthText, properties);
    close(fd);
    return 0;
}
