/*
 * Puts two functions that look up a path in the FileFormat registry into a FormatLookup and passes
 * it to setFormatLookup. Without a matching format, one answers false and the other returns null.
 */
#include "audiofiles/library_format_lookup.h"

#include "audiofiles/file_format.h"
#include "library/tags/format_lookup.h"

namespace Tonvale {

namespace {

bool registryClaims(const wchar_t* path, int length) {
    return FileFormat::findFormat(path, length) != nullptr;
}

TagWriter* registryTagWriter(const wchar_t* path, bool skipAudioProperties) {
    FileFormat* format = FileFormat::findFormatForPath(path);
    return format ? format->createTagWriter(path, skipAudioProperties) : nullptr;
}

} // namespace

void connectLibraryFormatLookup() {
    FormatLookup lookup;
    lookup.claims = registryClaims;
    lookup.createTagWriter = registryTagWriter;
    setFormatLookup(lookup);
}

} // namespace Tonvale
