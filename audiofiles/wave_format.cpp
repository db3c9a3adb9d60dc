#include "audiofiles/wave_format.h"

namespace Tonvale {

namespace {

NarrowDecodeFunction installedLoader = nullptr;

const wchar_t* const extensions[] = {L".wav", L".wave", nullptr};

} // namespace

WaveFormat& WaveFormat::instance() {
    static WaveFormat format;
    return format;
}

std::wstring WaveFormat::getName() const {
    return L"Wave";
}

const wchar_t* const* WaveFormat::getExtensions() const {
    return extensions;
}

bool WaveFormat::accepts(const wchar_t* path, int length) const {
    return endsWithAnyExtension(path, length, extensions);
}

// Their tags are ID3 tags; there is no writer until the ID3 reader exists.
TagWriter* WaveFormat::createTagWriter(const wchar_t* path, bool skipAudioProperties) const {
    return nullptr;
}

bool WaveFormat::canWriteTagsToCopy(const wchar_t* path) const {
    return true;
}

bool WaveFormat::decode(SignalObj* signal, const wchar_t* path, int maxMs) const {
    return decodeWithNarrowPath(installedLoader, signal, path, maxMs);
}

void WaveFormat::setDecodeFunction(NarrowDecodeFunction loader) {
    installedLoader = loader;
}

NarrowDecodeFunction WaveFormat::decodeFunction() {
    return installedLoader;
}

void registerWaveFormat() {
    FileFormat::addFormat(&WaveFormat::instance());
}

} // namespace Tonvale
