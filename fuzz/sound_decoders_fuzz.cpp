// Feeds arbitrary bytes to the FLAC, Ogg Vorbis and movie decoders through a
// file, as they only read files. The first byte picks the decoder.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "analysis/flac_file.h"
#include "analysis/kivex_error.h"
#include "analysis/ogg_file.h"
#include "analysis/quicktime_file.h"
#include "analysis/signal_obj.h"
#include "foundation/utf8_codec.h"

namespace {

std::string inputPath;

void removeInput() {
    if (!inputPath.empty()) unlink(inputPath.c_str());
}

bool writeInput(const uint8_t* data, size_t size) {
    if (inputPath.empty()) {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder != nullptr && *folder ? folder : "/tmp") +
                              "/sound_decoders_fuzz_XXXXXX";
        int fd = mkstemp(&pattern[0]);
        if (fd < 0) return false;
        close(fd);
        inputPath = pattern;
        std::atexit(removeInput);
    }
    int fd = open(inputPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !writeInput(data + 1, size - 1)) return 0;
    using Decode = bool (*)(SignalObj*, const wchar_t*, int);
    const Decode decoders[] = {&decodeFLAC, &decodeOgg, &decodeQuickTime};
    const std::wstring path = utf8Decode(inputPath);
    SignalObj signal;
    try {
        // A short limit keeps each run small, as the decoders' own caps do.
        decoders[data[0] % 3](&signal, path.c_str(), 2000);
    } catch (const KivexError&) {
        // Memory and cropping errors are the signal's own, and defined.
    }
    return 0;
}
