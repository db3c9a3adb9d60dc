#pragma once
// MP4 and AAC files (".aac", ".m4a", ".m4p", ".mp4"), and MP3 files too while
// the format is told to handle them; decoded through the movie toolbox layer
// once the analysis library installs its decoder.

#include <string>

#include "audiofiles/file_format.h"

namespace Tonvale {

class QuickTimeFormat : public FileFormat {
public:
    static QuickTimeFormat& instance();

    // "AAC"; "QuickTime" while MP3 files are handled.
    std::wstring getName() const override;
    const wchar_t* const* getExtensions() const override;
    bool accepts(const wchar_t* path, int length) const override;
    // The ID3 reader for ".mp3" paths while MP3 files are handled, the MP4
    // tag reader for every other path; never null.
    TagWriter* createTagWriter(const wchar_t* path, bool skipAudioProperties) const override;
    bool canWriteTagsToCopy(const wchar_t* path) const override { return false; }
    bool decode(SignalObj* signal, const wchar_t* path, int maxMs) const override;

    bool handlesMP3() const { return handlesMP3_; }
    void setHandlesMP3(bool on) { handlesMP3_ = on; }

    static void setDecodeFunction(DecodeFunction decoder) { instance().decoder_ = decoder; }
    static DecodeFunction decodeFunction() { return instance().decoder_; }

    // Where the outside MP4 tag helper lies; empty until registration sets it.
    const std::wstring& tagHelperFolder() const { return tagHelperFolder_; }
    void setTagHelperFolder(const std::wstring& folder) { tagHelperFolder_ = folder; }

private:
    QuickTimeFormat() = default;

    bool handlesMP3_ = false;
    DecodeFunction decoder_ = nullptr;
    std::wstring tagHelperFolder_;
};

// Takes effect on the next call of any QuickTimeFormat operation.
void setQuickTimeHandlesMP3(bool on);
// Keeps the folder of the MP4 tag helper, then appends the singleton.
void registerQuickTimeFormat(const wchar_t* folder);

} // namespace Tonvale
