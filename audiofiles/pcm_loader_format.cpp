/*
 * Serves formats that differ only in name, extensions and loader: matching uses the extension list
 * given at construction, tags go to the ID3 reader, and audio to the installed loader.
 */
#include "audiofiles/pcm_loader_format.h"

#include "audiofiles/id3_reader.h"

namespace Tonvale {

bool PcmLoaderFormat::accepts(const wchar_t* path, int length) const {
    return endsWithAnyExtension(path, length, extensions_);
}

TagWriter* PcmLoaderFormat::createTagWriter(const wchar_t* path, bool skipAudioProperties) const {
    return createID3Reader(path, skipAudioProperties);
}

bool PcmLoaderFormat::decode(SignalObj* signal, const wchar_t* path, int maxMs) const {
    return decodeWithNarrowPath(loader_, signal, path, maxMs);
}

} // namespace Tonvale
