#pragma once
// Reading an M3U or extended M3U playlist file into a user playlist's
// entries. Entries keep their paths; the songs are resolved later.

#include <cstdio>
#include <functional>
#include <string>

namespace Tonvale {

class Engine;
class UserPlaylist;

// True when the name is longer than the extension and ends with it, ignoring
// case ("x.m3u" yes, ".m3u" no).
bool hasPlaylistExtension(const wchar_t* name, const wchar_t* extension);

// Walks the lines of an open M3U file: header is called for a line starting
// with "#EXTM3U" (any case), entry for every other non-comment line with its
// path made absolute against the folder of base. Other comments, blank lines,
// overlong lines and lines holding a NUL are skipped; a byte-order mark
// before the first line is dropped.
void readPlaylistEntries(FILE* file, const std::wstring& base, const std::function<void()>& header,
                         const std::function<void(std::wstring& path, bool wasRelative)>& entry);

// Reads the lines of an open M3U file into the playlist's entries, after
// those it has: entries are made absolute against the playlist's own path,
// "#EXTM3U" marks it extended, other comments, blank lines, overlong lines
// and lines holding a NUL are skipped. Sets the relative-paths flag when
// every entry was relative and clears it when every entry was absolute.
bool readPlaylistLines(UserPlaylist& playlist, FILE* file);

// (Re)reads the playlist's ".m3u" file. A playlist without a path, or with
// unsaved changes, is left alone and counts as read. False for any other
// name or a file that cannot be opened.
bool readPlaylistFile(Engine& engine, UserPlaylist& playlist);

} // namespace Tonvale
