#pragma once
// Reader of FLAC files through libFLAC: the stream facts come from the
// metadata. Samples of any width come out as 16-bit values (the high 16 bits
// of wider samples).

#include <string>

#include <FLAC/stream_decoder.h>

#include "analysis/sound_files/stream_sound_file.h"

class SignalObj;

class FLACFile : public StreamSoundFile {
public:
    FLACFile() = default;
    ~FLACFile();
    FLACFile(const FLACFile&) = delete;
    FLACFile& operator=(const FLACFile&) = delete;

    // False for a file that is not a readable FLAC stream with a sample rate
    // and channels.
    bool Open(const char* path) override;
    void Close() override;
    // SampleCount is the stream's length when it states one, else
    // sampleRate x 600.
    bool decodeInto(DecodedValues& values) override;
    int bitsPerSample() const { return bitsPerSample_; }

private:
    FLAC__StreamDecoder* decoder_ = nullptr; // made by Open, deleted by Close
    int bitsPerSample_ = 0;
    std::string path_;
};

// Fills the signal from a FLAC file and keeps its first maxMs when maxMs > 0.
// False, with the signal untouched, when the file cannot be opened.
bool decodeFLAC(SignalObj* signal, const wchar_t* path, int maxMs);
