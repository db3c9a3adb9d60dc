// Writing a signal out through a sound file: it stands with the sound files,
// which read and write signals, so that the signal code needs none of them.

#include <cstdint>

#include "analysis/signal/kivex_error.h"
#include "analysis/signal/signal_obj.h"
#include "analysis/sound_files/sound_file.h"

void SignalObj::Save(const char* path, SoundFile& file) const {
    if (!file.Create(path, rate, valuesPerFrame)) throw KivexError("Failed to open wave file");
    const int64_t count = int64_t{valuesPerFrame} * frames;
    for (int64_t i = 0; i < count && i < totalValues; ++i)
        file.WriteSample(data[i]);
    file.Close();
}
