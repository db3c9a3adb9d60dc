#pragma once
// Bringing files into a library: a single audio file, a folder tree of audio
// files, or an M3U playlist file. Audio files are recognised by name alone
// through the format registry; their songs are filled from their tags.
//
// The add runs on the caller's thread and takes no lock: a caller that adds
// while job workers run holds the global job mutex itself.

#include <memory>
#include <vector>

namespace Tonvale {

class Engine;
class FileImporter;
class Song;
class SongFilter;
class UserPlaylist;

// Process-wide switches, all off unless a host or the tool sets them.
extern bool addPlaylistsInFolders;    // folder scans pass playlist files on (known ones: seen)
extern bool createPlaylistsInFolders; // ... and unknown ones become new playlists
extern bool xspfEnabled;              // ".xspf" names count as playlists (never read)
extern bool quickTagScan;             // new songs' tags are read without the stream scan
extern bool logAddedFiles;            // "Added: folder/name" for every new song

// Songs met by an add (new or already in the library); not owned.
using SongList = std::vector<Song*>;
// New songs an add made, for the caller to insert (Engine::addSongs).
using SongBatch = std::vector<std::unique_ptr<Song>>;

// A folder tree, a single audio file or a playlist file. Without a batch,
// new songs are in the library's song list when the call returns. True when
// at least one song or playlist was added.
bool addPath(Engine& engine, const wchar_t* path, SongList* found, SongBatch* batch,
             SongFilter* exclude, FileImporter* importer, void* context);

// The folder scan in its own autorelease pool; an exception is logged as
// trapped in "addDirectory" and gives false. Folders already visited by this
// walk (the same device and inode, reached again through a link) are skipped.
bool addDirectory(Engine& engine, const wchar_t* folder, SongList* found, SongBatch* batch,
                  SongFilter* exclude, void* context);
// One folder level; recurses through addDirectory. Names beginning with '.'
// are skipped. The listener's progress slot may cancel the whole walk.
bool scanDirectory(Engine& engine, const wchar_t* folder, SongList* found, SongBatch* batch,
                   SongFilter* exclude, void* context);

// True when a new song was made. A file already in the library is marked
// seen and listed in found.
bool addFile(Engine& engine, const wchar_t* folder, const wchar_t* fileName,
             const wchar_t* fullPath, SongList* found, SongBatch* batch, SongFilter* exclude,
             FileImporter* importer, void* context);

// The new playlist (owned by the engine), or null: also when the path is
// already a playlist of the library, which is then marked seen.
UserPlaylist* addPlaylistFile(Engine& engine, const wchar_t* path, bool create, void* context);

// A name longer than 4 characters ending ".m3u", or with xspfEnabled longer
// than 5 ending ".xspf" (case-insensitive).
bool isPlaylistName(const wchar_t* name);

} // namespace Tonvale
