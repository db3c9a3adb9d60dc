/*
 * Ties the .ogg extension to its tag reader and to a decoder installed at run time, through one
 * shared format object that registerOggFormat adds to the format list.
 */
#include "audiofiles/ogg_format.h"

#include "audiofiles/ogg_comments.h"

namespace Tonvale {

namespace {
// The null entry ends the list.
const wchar_t* const extensions[] = {L".ogg", nullptr};
} // namespace

OggFormat& OggFormat::instance() {
    static OggFormat format;
    return format;
}

const wchar_t* const* OggFormat::getExtensions() const {
    return extensions;
}

bool OggFormat::accepts(const wchar_t* path, int length) const {
    return endsWithAnyExtension(path, length, extensions);
}

TagWriter* OggFormat::createTagWriter(const wchar_t* path, bool skipAudioProperties) const {
    // skipAudioProperties has no effect here: the reader measures duration and bit rate in its
    // constructor.
    return createOggDecoder(path != nullptr ? path : L"");
}

bool OggFormat::decode(SignalObj* signal, const wchar_t* path, int maxMs) const {
    return decodeWithWidePath(decoder_, signal, path, maxMs);
}

void registerOggFormat() {
    FileFormat::addFormat(&OggFormat::instance());
}

} // namespace Tonvale
