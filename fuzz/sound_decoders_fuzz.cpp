// Feeds arbitrary bytes to the FLAC, Ogg Vorbis and movie decoders through a
// file, as they only read files. The first byte picks the decoder, and
// whether stereo is folded as it decodes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/signal/kivex_error.h"
#include "analysis/signal/signal_obj.h"
#include "analysis/sound_files/flac_file.h"
#include "analysis/sound_files/ogg_file.h"
#include "analysis/sound_files/quicktime_file.h"
#include "foundation/utf8_codec.h"
#include "fuzz/fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !fuzz_input::writeInput(data + 1, size - 1)) return 0;
    using Decode = bool (*)(SignalObj*, const wchar_t*, int);
    const Decode decoders[] = {&decodeFLAC, &decodeOgg, &decodeQuickTime};
    const std::wstring path = utf8Decode(fuzz_input::inputPath());
    SignalObj signal;
    signal.mixOnDecode = data[0] / 3 % 2 == 1;
    try {
        // A short limit keeps each run small, as the decoders' own caps do.
        decoders[data[0] % 3](&signal, path.c_str(), 2000);
    } catch (const KivexError&) {
        // Memory and cropping errors are the signal's own, and defined.
    }
    return 0;
}
