/*
 * Ties the .wav and .wave extensions to the shared PCM loader format and hands its single instance
 * to the registry.
 */
#include "audiofiles/wave_format.h"

namespace Tonvale {

namespace {
const wchar_t* const extensions[] = {L".wav", L".wave", nullptr};
} // namespace

WaveFormat::WaveFormat() : PcmLoaderFormat(L"Wave", extensions) {}

WaveFormat& WaveFormat::instance() {
    static WaveFormat format;
    return format;
}

void registerWaveFormat() {
    FileFormat::addFormat(&WaveFormat::instance());
}

} // namespace Tonvale
