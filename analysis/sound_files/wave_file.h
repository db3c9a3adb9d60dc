#pragma once
// Reader of 16-bit PCM WAVE files with one or two channels.

#include "analysis/sound_files/sound_file_reader.h"

class WaveFile : public PcmFileReader {
public:
    WaveFile() = default;

    // Walks the RIFF chunks for "fmt " and "data", in any order and with
    // other chunks between them, and leaves the file at the first sample.
    bool Open(const char* path) override;
    // Little-endian samples, assembled byte by byte.
    bool ReadSamples(int16_t* buffer) override;

protected:
    void toSamples(int16_t* values, int count) override;
};

// Fills the signal from a WAVE file; see loadSoundFile.
bool loadWaveFile(SignalObj* signal, const char* path, int limit);
