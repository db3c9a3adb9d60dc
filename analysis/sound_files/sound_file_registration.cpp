/*
 * Connects the WAVE and AIFF loaders to their formats, setting each decode function first so that
 * a format has its loader when registered.
 */
#include "analysis/sound_files/sound_file_registration.h"

#include "analysis/sound_files/aiff_file.h"
#include "analysis/sound_files/wave_file.h"
#include "audiofiles/aiff_format.h"
#include "audiofiles/wave_format.h"

void registerWaveDecoding() {
    Tonvale::WaveFormat::setDecodeFunction(&loadWaveFile);
    Tonvale::registerWaveFormat();
}

void registerAIFFDecoding() {
    Tonvale::AIFFFormat::setDecodeFunction(&loadAIFFFile);
    Tonvale::registerAIFFFormat();
}
