/*
 * Presents FLAC to the rest of the program as one shared FLACFormat that recognizes paths, makes
 * the tag writer and passes decoding on with the function held in decoder_.
 */
#include "audiofiles/flac_format.h"

#include "audiofiles/flac_comments.h"

#include <cwchar>

namespace Tonvale {

namespace {

const wchar_t* const extensions[] = {L".flac", L".fla", nullptr};
const wchar_t* const shortExtension[] = {L".fla", nullptr};
const wchar_t* const longExtension[] = {L".flac", nullptr};

bool isLetter(wchar_t c, wchar_t lower) {
    return c == lower || c == lower - (L'a' - L'A');
}

} // namespace

FLACFormat& FLACFormat::instance() {
    static FLACFormat format;
    return format;
}

const wchar_t* const* FLACFormat::getExtensions() const {
    return extensions;
}

bool FLACFormat::accepts(const wchar_t* path, int length) const {
    if (path == nullptr) return false;
    if (endsWithAnyExtension(path, length, shortExtension)) return true;
    if (endsWithAnyExtension(path, length, longExtension)) return true;
    // The search ignores length and takes the last dot of the whole string. In album.flac#3 the #
    // is at dot[5]; album.fla#3 fails here, as its # is at dot[4].
    const wchar_t* dot = std::wcsrchr(path, L'.');
    if (dot == nullptr) return false;
    // Each test stops at the terminator, so nothing past the text is read.
    return isLetter(dot[1], L'f') && isLetter(dot[2], L'l') && isLetter(dot[3], L'a') &&
           isLetter(dot[4], L'c') && dot[5] == L'#';
}

// skipAudioProperties has no effect: the constructor takes the audio facts from the same metadata
// pass as the comments.
TagWriter* FLACFormat::createTagWriter(const wchar_t* path, bool skipAudioProperties) const {
    return createFLACDecoder(path != nullptr ? path : L"");
}

bool FLACFormat::decode(SignalObj* signal, const wchar_t* path, int maxMs) const {
    return decodeWithWidePath(decoder_, signal, path, maxMs);
}

void registerFLACFormat() {
    FileFormat::addFormat(&FLACFormat::instance());
}

} // namespace Tonvale
