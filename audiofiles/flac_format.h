#pragma once
// FLAC files (".flac", ".fla", and cue-sheet track paths such as
// "album.flac#3"), decoded once the analysis library installs its decoder.

#include "audiofiles/file_format.h"

namespace Tonvale {

class FLACFormat : public FileFormat {
public:
    static FLACFormat& instance();

    std::wstring getName() const override { return L"FLAC"; }
    const wchar_t* const* getExtensions() const override;
    // Also true when the last '.' of the whole path (even in a folder name)
    // is followed by "flac#", letters in either case.
    bool accepts(const wchar_t* path, int length) const override;
    // The Vorbis comment reader; never null.
    TagWriter* createTagWriter(const wchar_t* path, bool skipAudioProperties) const override;
    bool canWriteTagsToCopy(const wchar_t* path) const override { return false; }
    bool decode(SignalObj* signal, const wchar_t* path, int maxMs) const override;

    static void setDecodeFunction(DecodeFunction decoder) { instance().decoder_ = decoder; }
    static DecodeFunction decodeFunction() { return instance().decoder_; }

private:
    FLACFormat() = default;

    DecodeFunction decoder_ = nullptr;
};

void registerFLACFormat();

} // namespace Tonvale
