#pragma once
// One private temporary file per fuzz process, rewritten with each input,
// for readers that only take a path. Removed when the process exits.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzz_input {

inline std::string& inputPath() {
    static std::string path;
    return path;
}

inline void removeInput() {
    if (!inputPath().empty()) unlink(inputPath().c_str());
}

// Writes the bytes to the file; false when the file cannot be made or written.
inline bool writeInput(const uint8_t* data, size_t size) {
    std::string& path = inputPath();
    if (path.empty()) {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern =
            std::string(folder != nullptr && *folder ? folder : "/tmp") + "/fuzz_input_XXXXXX";
        int fd = mkstemp(&pattern[0]);
        if (fd < 0) return false;
        close(fd);
        path = pattern;
        std::atexit(removeInput);
    }
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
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

} // namespace fuzz_input
