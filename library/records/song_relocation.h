#pragma once
// Pointing a library song at the place its file really is now, shared by the
// refresh and the song-file moves.

namespace Tonvale {

class Engine;
class Song;

// Sets the song's location to pooled copies of folder and file name (null
// keeps that part) and marks the library dirty. With refile, albums by folder
// on and a new folder (ignoring case), the song leaves its album first and
// joins the album of the same name for its new folder (made when missing);
// an old album left empty is removed. False, with nothing changed, when the
// song is not in the library. The caller holds the job mutex.
bool relocateSong(Engine& engine, Song* song, const wchar_t* folder, const wchar_t* fileName,
                  bool refile, void* context);

} // namespace Tonvale
