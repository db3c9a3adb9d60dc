#pragma once
// Reading fixed places of a file, and the byte orders its headers use.

#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace Tonvale {

// Reads exactly count bytes at offset; false on an error or the file's end.
inline bool readFileBytes(int fd, int64_t offset, unsigned char* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n =
            pread(fd, buffer + done, count - done, offset + static_cast<int64_t>(done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The first `bytes` bytes (at most 4) as a big-endian number.
inline uint32_t bigEndian(const unsigned char* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

inline uint32_t littleEndian32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint16_t littleEndian16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

} // namespace Tonvale
