#pragma once
// Ogg Vorbis files (".ogg"), decoded once the analysis library installs its
// decoder.

#include "audiofiles/file_format.h"

namespace Tonvale {

class OggFormat : public FileFormat {
public:
    static OggFormat& instance();

    std::wstring getName() const override { return L"Ogg Vorbis"; }
    const wchar_t* const* getExtensions() const override;
    bool accepts(const wchar_t* path, int length) const override;
    // The Vorbis comment reader; never null.
    TagWriter* createTagWriter(const wchar_t* path, bool skipAudioProperties) const override;
    bool canWriteTagsToCopy(const wchar_t* path) const override { return true; }
    bool decode(SignalObj* signal, const wchar_t* path, int maxMs) const override;

    static void setDecodeFunction(DecodeFunction decoder) { instance().decoder_ = decoder; }
    static DecodeFunction decodeFunction() { return instance().decoder_; }

private:
    OggFormat() = default;

    DecodeFunction decoder_ = nullptr;
};

void registerOggFormat();

} // namespace Tonvale
