#pragma once
// Reading an M3U or extended M3U playlist file into a user playlist's
// entries. Entries keep their paths; the songs are resolved later.

namespace Tonvale {

class Engine;
class UserPlaylist;

// True when the name is longer than the extension and ends with it, ignoring
// case ("x.m3u" yes, ".m3u" no).
bool hasPlaylistExtension(const wchar_t* name, const wchar_t* extension);

// (Re)reads the playlist's ".m3u" file. A playlist without a path, or with
// unsaved changes, is left alone and counts as read. False for any other
// name or a file that cannot be opened.
bool readPlaylistFile(Engine& engine, UserPlaylist& playlist);

} // namespace Tonvale
