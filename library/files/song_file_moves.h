#pragma once
// Copying, renaming and moving song files with the library kept in step.
// A rename or move never replaces an existing file and never loses the one
// it moves: the file is at its old place or its new one, and the library
// points at whichever it is.

#include <string>
#include <vector>

class AutoTagsTableRow;

namespace Tonvale {

class Engine;
class EngineListener;
class Song;

// Copies source to target (folders made as needed; an equal target of the
// same size and time counts as copied). With writeTags and an analysed song
// whose file does not hold its analysis yet, the copy gets the song's
// payloads; the source and the song are unchanged. listener may be null.
bool copyFile(const std::wstring& source, const std::wstring& target, EngineListener* listener,
              Song* song, bool writeTags);

// Renames the song's file by the pattern in file-name mode: in its own
// folder, or, when the pattern holds '\' (a folder level), to the absolute
// path it expands to, with albums re-filed by folder. False, with nothing
// changed, when a value is missing, the result is no usable path, another
// file is there, or the move fails.
bool renameSongByPattern(Engine& engine, Song* song, const std::string& pattern);

// Carries out path edits (each row's path moves or is copied to its new
// value). Failures are appended to failedPaths, songs whose location changed
// to changedSongs. False when any edit failed, true otherwise (also after a
// cancel). listener null: the engine's.
bool applyPathEdits(Engine& engine, const std::vector<AutoTagsTableRow*>& edits, bool copyMode,
                    bool removeFolders, std::vector<std::wstring>& failedPaths,
                    std::vector<Song*>& changedSongs, EngineListener* listener, void* context);

// Removes the folder and then each parent while they are empty; true when
// at least one was removed.
bool removeEmptyFolders(const std::wstring& folder);

// Whether a full path fits the library: absolute, under 1024 characters,
// no component longer than 255 bytes or named "." or "..".
bool isLibraryPath(const std::wstring& path);

} // namespace Tonvale
