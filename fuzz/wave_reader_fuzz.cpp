// Feeds arbitrary bytes to the WAVE and 44-byte-header readers through a
// file, as the loaders only read files.

#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/signal/kivex_error.h"
#include "analysis/signal/signal_obj.h"
#include "analysis/sound_files/aiff_file.h"
#include "analysis/sound_files/wave_file.h"
#include "fuzz/fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_input::writeInput(data, size)) return 0;
    for (auto loader : {&loadWaveFile, &loadAIFFFile}) {
        for (int limit : {-1, 1000}) {
            try {
                // Stereo is read whole, and folded as it is read for a print.
                SignalObj signal;
                signal.mixOnDecode = limit > 0;
                loader(&signal, fuzz_input::inputPath().c_str(), limit);
            } catch (const KivexError&) {
                // Refusals of the signal itself are a defined outcome.
            }
        }
    }
    return 0;
}
