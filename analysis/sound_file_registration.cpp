/*
 * Connects the WAVE and AIFF loaders to their formats, each loader being installed as the decode
 * function before its format is registered.
 */
#include "analysis/sound_file_registration.h"

#include "analysis/aiff_file.h"
#include "analysis/wave_file.h"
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
