/*
 * Builds the fixed 44-byte WAVE header in memory, byte by byte so that the machine's own byte
 * order does not matter, and writes it to a stream.
 */
#include "analysis/sound_files/wave_file_header.h"

#include <cstring>

namespace {

void putLittle16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// The low half goes first: 0x12345678 becomes 78 56 34 12.
void putLittle32(uint8_t* at, uint32_t value) {
    putLittle16(at, value);
    putLittle16(at + 2, value >> 16);
}

} // namespace

void makeWaveHeader(uint8_t header[waveHeaderSize], bool stereo, int sampleRate, int dataBytes) {
    const uint32_t data = static_cast<uint32_t>(dataBytes);
    const uint32_t rate = static_cast<uint32_t>(sampleRate);
    const uint32_t blockSize = stereo ? 4 : 2;
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out the 8 bytes of its own tag and size: 44 - 8 = 36.
    putLittle32(header + 4, data + 36);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    putLittle32(header + 16, 16);
    putLittle16(header + 20, 1);
    putLittle16(header + 22, stereo ? 2 : 1);
    putLittle32(header + 24, rate);
    // Bytes per second: 44100 Hz stereo gives 44100 * 4 = 176400.
    putLittle32(header + 28, rate * blockSize);
    putLittle16(header + 32, blockSize);
    putLittle16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    putLittle32(header + 40, data);
}

int writeWaveHeader(FILE* stream, bool stereo, int sampleRate, int dataBytes) {
    if (stream == nullptr) return 0;
    uint8_t header[waveHeaderSize];
    makeWaveHeader(header, stereo, sampleRate, dataBytes);
    // Items of one byte make the result a byte count; less than 44 means a short write.
    return static_cast<int>(std::fwrite(header, 1, waveHeaderSize, stream));
}
