/*
 * Holds one process-wide pair of format functions and answers path questions through it. Until
 * setFormatLookup fills the pair, both pointers are null and every question gets false or null.
 */
#include "library/tags/format_lookup.h"

#include <cstdint>
#include <cwchar>

namespace Tonvale {

namespace {

FormatLookup& installed() {
    static FormatLookup lookup;
    return lookup;
}

} // namespace

void setFormatLookup(const FormatLookup& lookup) {
    installed() = lookup;
}

const FormatLookup& formatLookup() {
    return installed();
}

bool hasFormatFor(const wchar_t* path, int length) {
    const FormatLookup& lookup = installed();
    return path && lookup.claims && lookup.claims(path, length);
}

bool hasFormatForPath(const wchar_t* path) {
    if (!path) return false;
    // Longer lengths are turned away before the cast to int, which could otherwise yield a
    // negative length.
    size_t length = std::wcslen(path);
    if (length > size_t(INT32_MAX)) return false;
    return hasFormatFor(path, static_cast<int>(length));
}

TagWriter* createTagWriterForPath(const wchar_t* path, bool skipAudioProperties) {
    const FormatLookup& lookup = installed();
    if (!path || !lookup.createTagWriter) return nullptr;
    return lookup.createTagWriter(path, skipAudioProperties);
}

} // namespace Tonvale
