#pragma once
// Turning an audio file's tags into the fields of a library song, and linking
// the song to the library's artist, album and genre objects.

#include <string>

namespace Tonvale {

class Engine;
class Song;
class TagDecoder;

// When on (the default), an analysis and fingerprint archived in the tags are
// taken over by songs that are not analysed yet. Process-wide; set by a host
// or the tool.
extern bool useArchivedAnalysis;

// The tag reader of the path's format, owned by the caller; null when no
// format claims the path or its reader reports itself invalid. quick skips
// the scan of the audio stream's properties.
TagDecoder* openTagDecoder(const wchar_t* path, bool quick);

// Trims the text in place; the text when something is left (defaulted
// false), else the default (defaulted true).
std::wstring tagTextOrDefault(std::wstring& text, const wchar_t* defaultText, bool& defaulted);

// Copies what the decoder offers into the song (decoder null: one is opened
// for path and closed again). True when the artist, album, year, genre, a
// role artist or the analysis changed; a title change alone gives false.
// False at once, with the song untouched, when no decoder can be had.
bool updateSongFromTags(Engine& engine, const wchar_t* path, Song& song, TagDecoder* decoder,
                        void* context, bool quick);

} // namespace Tonvale
