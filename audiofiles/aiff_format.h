#pragma once
// AIFF files (".aif", ".aiff"), decoded by the analysis library's reader once its loader is
// installed.

#include "audiofiles/pcm_loader_format.h"

namespace Tonvale {

class AIFFFormat : public PcmLoaderFormat {
public:
    static AIFFFormat& instance();

    static void setDecodeFunction(NarrowDecodeFunction loader) { instance().setLoader(loader); }
    static NarrowDecodeFunction decodeFunction() { return instance().loader(); }

private:
    AIFFFormat();
};

// Appends the singleton to the registry.
void registerAIFFFormat();

} // namespace Tonvale
