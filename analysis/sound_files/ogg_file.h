#pragma once
// Reader of Ogg Vorbis files through libvorbisfile.

#include <cstdio>

#include <vorbis/vorbisfile.h>

#include "analysis/sound_files/stream_sound_file.h"

class SignalObj;

class OggFile : public StreamSoundFile {
public:
    OggFile() = default;
    ~OggFile();
    OggFile(const OggFile&) = delete;
    OggFile& operator=(const OggFile&) = delete;

    bool Open(const char* path) override;
    // Clears the decoder, which closes the file.
    void Close() override;
    // SampleCount is the stream's length.
    bool decodeInto(DecodedValues& values) override;

private:
    OggVorbis_File vorbisFile_{};
    bool open_ = false;
};

// Fills the signal from an Ogg Vorbis file and keeps its first maxMs when
// maxMs > 0. False, with the signal untouched, when the file cannot be opened.
bool decodeOgg(SignalObj* signal, const wchar_t* path, int maxMs);
