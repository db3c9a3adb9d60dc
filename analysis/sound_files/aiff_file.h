#pragma once
// Reader of files with the fixed 44-byte PCM header of a plain WAVE file:
// no magic is checked and the samples start at offset 44.

#include "analysis/sound_files/sound_file_reader.h"

class AIFFFile : public PcmFileReader {
public:
    AIFFFile() = default;

    bool Open(const char* path) override;
    // Takes the sample bytes as they lie in the file.
    bool ReadSamples(int16_t* buffer) override;
};

// Fills the signal from such a file; see loadSoundFile.
bool loadAIFFFile(SignalObj* signal, const char* path, int limit);
