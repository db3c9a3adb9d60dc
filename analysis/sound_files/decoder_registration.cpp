/*
 * Pairs each decoder with its format, setting the decode function before the format is registered.
 * registerHelperFormats runs these pairs in a fixed order for the helper program, with the WAVE
 * pair taken from the sound file registration.
 */
#include "analysis/sound_files/decoder_registration.h"

#include <string>

#include "analysis/sound_files/flac_file.h"
#include "analysis/sound_files/ogg_file.h"
#include "analysis/sound_files/quicktime_file.h"
#include "analysis/sound_files/sound_file_registration.h"
#include "audiofiles/flac_format.h"
#include "audiofiles/ogg_format.h"
#include "audiofiles/quicktime_format.h"
#include "foundation/platform_layer.h"

void registerQuickTimeDecoding(const wchar_t* folder) {
    Tonvale::QuickTimeFormat::setDecodeFunction(&decodeQuickTime);
    Tonvale::registerQuickTimeFormat(folder);
}

void registerFLACDecoding() {
    Tonvale::FLACFormat::setDecodeFunction(&decodeFLAC);
    Tonvale::registerFLACFormat();
}

void registerOggDecoding() {
    Tonvale::OggFormat::setDecodeFunction(&decodeOgg);
    Tonvale::registerOggFormat();
}

void registerHelperFormats() {
    // Kept in a local so that the pointer passed on below stays valid during the call.
    const std::wstring resources = getResourcesDirectory();
    Tonvale::setQuickTimeHandlesMP3(true);
    registerOggDecoding();
    registerFLACDecoding();
    registerWaveDecoding();
    registerQuickTimeDecoding(resources.c_str());
}
