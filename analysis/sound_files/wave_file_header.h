#pragma once
// The standard 44-byte header of a 16-bit PCM WAVE file.

#include <cstdint>
#include <cstdio>

constexpr int waveHeaderSize = 44;

// All numbers little-endian; sizes wrap as the header's 32-bit fields do.
void makeWaveHeader(uint8_t header[waveHeaderSize], bool stereo, int sampleRate, int dataBytes);
// Writes the header to an open stream in one write; answers the bytes written.
int writeWaveHeader(FILE* stream, bool stereo, int sampleRate, int dataBytes);
