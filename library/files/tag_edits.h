#pragma once
// Writing proposed tag edits into the songs' audio files, one open and one
// save per file, and reading the saved tags back into the library.

#include <string>
#include <vector>

class AutoTagEdits;

namespace Tonvale {

class Engine;
class EngineListener;
class Song;

// The library song an edit is about: its path split at the last '/', the
// exact spelling preferred among locations equal but for letter case. Null
// for a cluster or a path with no '/'.
Song* findSongForEdit(Engine& engine, const AutoTagEdits* edit);

// The library song at a full path, the exact spelling only (exactOnly) or
// else one equal but for letter case. Takes the job mutex.
Song* findSongAtPath(Engine& engine, const std::wstring& path, bool exactOnly);

// Applies the selected edits of songs whose tags may be written. An edit is
// marked applied only when its field was kept and its file saved; a file that
// does not open or does not save goes to failedPaths, a saved song to
// savedSongs (once) with its tags read again. False only when something
// unexpected ended the work; true also after a cancel. listener null: the
// engine's.
bool applyEdits(Engine& engine, const std::vector<AutoTagEdits*>& edits,
                std::vector<std::wstring>& failedPaths, std::vector<Song*>& savedSongs,
                EngineListener* listener, void* context);

} // namespace Tonvale
