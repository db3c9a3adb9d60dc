#pragma once
// Playlist files: M3U read into user playlists or plain path lists, the songs
// of a playlist found by name or file, and the M3U, extended M3U, ASX 3.0 and
// property-list writers. Every writer replaces its file whole (sibling
// temporary file, checked writes, sync, rename): a failed write leaves the old
// file as it was and answers false.

#include <string>
#include <vector>

namespace Tonvale {

class Engine;
class Song;
class UserPlaylist;

// Process-wide; empty by default, set by a host. While not empty the
// extended-M3U writers title songs by this naming pattern; a song for which
// a part of it has no value keeps its own title.
extern std::string playlistTitlePattern;

struct PlaylistEntry {
    std::wstring title;
    std::wstring location;
    int seconds = 0;
};

// The location of an outside music source's item; empty for any other song.
std::wstring getStreamLocation(const Song* song);

// The entry made absolute against the folder of the playlist's file.
std::wstring resolvePath(const UserPlaylist& playlist, const std::wstring& entry,
                         bool& wasRelative);

// Reads the playlist's file into its references: an entry whose song is in
// the library refers to the song, any other keeps its path. False without a
// path or when the file is no regular file or cannot be opened; nothing
// changes then.
bool loadM3U(UserPlaylist& playlist, Engine* engine);
// The absolute entry paths of an M3U file; false when it is no regular file
// or cannot be opened.
bool readM3UPaths(const std::wstring& path, std::vector<std::wstring>& out);
// Appends the songs of the engine's playlist of that name (or path, case
// ignored), else of the M3U file at that path (regular files only), else of
// the file the host maps the text to. The number appended.
int findPlaylistSongs(Engine& engine, const std::wstring& nameOrPath, std::vector<Song*>& out);

bool writePlaylistFile(UserPlaylist& playlist, Engine* engine);
bool writeEntriesM3U(const std::wstring& path, const std::vector<PlaylistEntry>& entries);
bool writeSongsM3U(const std::wstring& path, Engine* engine, const std::vector<Song*>& songs,
                   bool extended);
// Extended when a title pattern is set or any song is a music-source item.
bool writeSongs(const std::wstring& path, Engine* engine, const std::vector<Song*>& songs);
bool writeASX(const std::wstring& path, const std::vector<Song*>& songs);
bool writePlist(const std::wstring& path, const std::vector<Song*>& songs);

// A text made safe for one line of a playlist or an XML text: CR, LF and
// other control characters become spaces; for XML also code points XML 1.0
// forbids (lone surrogates, U+FFFE, U+FFFF).
std::wstring blankControls(const std::wstring& text, bool forXML);

} // namespace Tonvale
