#pragma once
// AIFF files (".aif", ".aiff"), decoded by the analysis library's reader once
// its loader is installed.

#include "audiofiles/file_format.h"

namespace Tonvale {

class AIFFFormat : public FileFormat {
public:
    static AIFFFormat& instance();

    std::wstring getName() const override;
    const wchar_t* const* getExtensions() const override;
    bool accepts(const wchar_t* path, int length) const override;
    TagWriter* createTagWriter(const wchar_t* path, bool skipAudioProperties) const override;
    bool canWriteTagsToCopy(const wchar_t* path) const override;
    bool decode(SignalObj* signal, const wchar_t* path, int maxMs) const override;

    // One process-wide slot; installing again replaces the loader, null
    // removes it.
    static void setDecodeFunction(NarrowDecodeFunction loader);
    static NarrowDecodeFunction decodeFunction();

private:
    AIFFFormat() = default;
};

// Appends the AIFF singleton to the registry.
void registerAIFFFormat();

} // namespace Tonvale
