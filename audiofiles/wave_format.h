#pragma once
// PCM WAVE files (".wav", ".wave"), decoded by the analysis library's reader once its loader is
// installed.

#include "audiofiles/pcm_loader_format.h"

namespace Tonvale {

class WaveFormat : public PcmLoaderFormat {
public:
    static WaveFormat& instance();

    static void setDecodeFunction(NarrowDecodeFunction loader) { instance().setLoader(loader); }
    static NarrowDecodeFunction decodeFunction() { return instance().loader(); }

private:
    WaveFormat();
};

// Appends the singleton to the registry.
void registerWaveFormat();

} // namespace Tonvale
