/*
 * Decides which paths belong to the MP4 and AAC family, and to MP3 when switched on, and which tag
 * reader and decoder serve them. One singleton holds the MP3 switch, the decoder pointer and the
 * helper folder. The name, the extension list, path matching and the choice of tag reader each
 * consult the switch when called, so they change together.
 */
#include "audiofiles/quicktime_format.h"

#include <cstdint>
#include <cwchar>

#include "audiofiles/id3_reader.h"
#include "audiofiles/quicktime_decoder.h"

namespace Tonvale {

namespace {
// The closing nullptr marks the end, because getExtensions hands out a bare pointer without a
// count.
const wchar_t* const movieExtensions[] = {L".aac", L".m4a", L".m4p", L".mp4", nullptr};
const wchar_t* const allExtensions[] = {L".aac", L".m4a", L".m4p", L".mp4", L".mp3", nullptr};
const wchar_t* const mp3Extension[] = {L".mp3", nullptr};
} // namespace

QuickTimeFormat& QuickTimeFormat::instance() {
    static QuickTimeFormat format;
    return format;
}

std::wstring QuickTimeFormat::getName() const {
    return handlesMP3_ ? L"QuickTime" : L"AAC";
}

const wchar_t* const* QuickTimeFormat::getExtensions() const {
    return handlesMP3_ ? allExtensions : movieExtensions;
}

bool QuickTimeFormat::accepts(const wchar_t* path, int length) const {
    if (endsWithAnyExtension(path, length, movieExtensions)) return true;
    return handlesMP3_ && endsWithAnyExtension(path, length, mp3Extension);
}

TagWriter* QuickTimeFormat::createTagWriter(const wchar_t* path, bool skipAudioProperties) const {
    // MP3 files decode here but keep their ID3 tags.
    if (handlesMP3_ && path != nullptr) {
        // The matcher takes an int length, so a path too long for one skips the ".mp3" test and
        // gets the MP4 reader.
        const size_t length = std::wcslen(path);
        if (length <= INT32_MAX &&
            endsWithAnyExtension(path, static_cast<int>(length), mp3Extension)) {
            return createID3Reader(path, skipAudioProperties);
        }
    }
    return createQuickTimeDecoder(path);
}

bool QuickTimeFormat::decode(SignalObj* signal, const wchar_t* path, int maxMs) const {
    return decodeWithWidePath(decoder_, signal, path, maxMs);
}

void setQuickTimeHandlesMP3(bool on) {
    QuickTimeFormat::instance().setHandlesMP3(on);
}

void registerQuickTimeFormat(const wchar_t* folder) {
    // A std::wstring must not be built from a null pointer, so null becomes an empty folder.
    QuickTimeFormat::instance().setTagHelperFolder(folder != nullptr ? folder : L"");
    FileFormat::addFormat(&QuickTimeFormat::instance());
}

} // namespace Tonvale
