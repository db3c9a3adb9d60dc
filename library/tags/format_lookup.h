#pragma once
// The library's window on the file-format registry. The registry lives in the
// audio-file layer, which stands on the library, so the library reaches it
// through two plain functions that layer installs at start-up. Until then no
// path has a format.

namespace Tonvale {

class TagWriter;

struct FormatLookup {
    // True when a registered format claims the path (length characters).
    bool (*claims)(const wchar_t* path, int length) = nullptr;
    // The claiming format's new reader-writer for the path (owned by the
    // caller), or null when no format claims it.
    TagWriter* (*createTagWriter)(const wchar_t* path, bool skipAudioProperties) = nullptr;
};

// Installed once at start, before any worker runs; read without a lock.
void setFormatLookup(const FormatLookup& lookup);
const FormatLookup& formatLookup();

bool hasFormatFor(const wchar_t* path, int length);
bool hasFormatForPath(const wchar_t* path);
TagWriter* createTagWriterForPath(const wchar_t* path, bool skipAudioProperties);

} // namespace Tonvale
