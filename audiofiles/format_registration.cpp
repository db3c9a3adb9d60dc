/*
 * Runs the format setup as one fixed sequence: the MP3 switch is set before the QuickTime format
 * is registered, the AAC safe-save switch after it.
 */
#include "audiofiles/format_registration.h"

#include "audiofiles/flac_format.h"
#include "audiofiles/ogg_format.h"
#include "audiofiles/quicktime_decoder.h"
#include "audiofiles/quicktime_format.h"
#include "audiofiles/wave_format.h"

namespace Tonvale {

void registerToolFormats(const wchar_t* tagHelperFolder) {
    setQuickTimeHandlesMP3(true);
    registerQuickTimeFormat(tagHelperFolder);
    setAACSafeSave(true);
    registerWaveFormat();
    registerFLACFormat();
    registerOggFormat();
}

} // namespace Tonvale
