#include "audiofiles/aiff_format.h"

namespace Tonvale {

namespace {

NarrowDecodeFunction installedLoader = nullptr;

const wchar_t* const extensions[] = {L".aif", L".aiff", nullptr};

} // namespace

AIFFFormat& AIFFFormat::instance() {
    static AIFFFormat format;
    return format;
}

std::wstring AIFFFormat::getName() const {
    return L"AIFF";
}

const wchar_t* const* AIFFFormat::getExtensions() const {
    return extensions;
}

bool AIFFFormat::accepts(const wchar_t* path, int length) const {
    return endsWithAnyExtension(path, length, extensions);
}

// Their tags are ID3 tags; there is no writer until the ID3 reader exists.
TagWriter* AIFFFormat::createTagWriter(const wchar_t* path, bool skipAudioProperties) const {
    return nullptr;
}

bool AIFFFormat::canWriteTagsToCopy(const wchar_t* path) const {
    return true;
}

bool AIFFFormat::decode(SignalObj* signal, const wchar_t* path, int maxMs) const {
    return decodeWithNarrowPath(installedLoader, signal, path, maxMs);
}

void AIFFFormat::setDecodeFunction(NarrowDecodeFunction loader) {
    installedLoader = loader;
}

NarrowDecodeFunction AIFFFormat::decodeFunction() {
    return installedLoader;
}

void registerAIFFFormat() {
    FileFormat::addFormat(&AIFFFormat::instance());
}

} // namespace Tonvale
