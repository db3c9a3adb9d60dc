// Feeds arbitrary bytes to the WAVE and 44-byte-header readers through a
// file, as the loaders only read files.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "analysis/aiff_file.h"
#include "analysis/kivex_error.h"
#include "analysis/signal_obj.h"
#include "analysis/wave_file.h"

namespace {

std::string inputPath;

void removeInput() {
    if (!inputPath.empty()) unlink(inputPath.c_str());
}

bool writeInput(const uint8_t* data, size_t size) {
    if (inputPath.empty()) {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder != nullptr && *folder ? folder : "/tmp") +
                              "/wave_reader_fuzz_XXXXXX";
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
    if (!writeInput(data, size)) return 0;
    for (auto loader : {&loadWaveFile, &loadAIFFFile}) {
        for (int limit : {-1, 1000}) {
            try {
                SignalObj signal;
                loader(&signal, inputPath.c_str(), limit);
            } catch (const KivexError&) {
                // Refusals of the signal itself are a defined outcome.
            }
        }
    }
    return 0;
}
