#pragma once
// A format whose audio the analysis library's own readers decode: the reader
// is installed later as a loader taking the narrow path, so this library never
// links the analysis code.

#include "audiofiles/file_format.h"

namespace Tonvale {

class PcmLoaderFormat : public FileFormat {
public:
    std::wstring getName() const override { return name_; }
    const wchar_t* const* getExtensions() const override { return extensions_; }
    bool accepts(const wchar_t* path, int length) const override;
    // Their tags are ID3 tags (an AIFF file's chunks are not parsed for them).
    TagWriter* createTagWriter(const wchar_t* path, bool skipAudioProperties) const override;
    bool canWriteTagsToCopy(const wchar_t* path) const override { return true; }
    bool decode(SignalObj* signal, const wchar_t* path, int maxMs) const override;

    // One slot per format; installing again replaces the loader, null removes it.
    void setLoader(NarrowDecodeFunction loader) { loader_ = loader; }
    NarrowDecodeFunction loader() const { return loader_; }

protected:
    PcmLoaderFormat(const wchar_t* name, const wchar_t* const* extensions)
        : name_(name), extensions_(extensions) {}

private:
    const wchar_t* name_;
    const wchar_t* const* extensions_;
    NarrowDecodeFunction loader_ = nullptr;
};

} // namespace Tonvale
