#pragma once
// One writer of a song's file at a time: a tag save, an archive of its
// payloads and a move or rename each claim the song (its Saving mark, under
// the job mutex) for their whole length, and refuse a song another holds.

#include <string>

namespace Tonvale {

class Song;

// Claims the song's file and gives its location as it is now; false, with
// path untouched, when another save or move holds the song.
bool claimSongFile(Song& song, std::wstring& path);
void releaseSongFile(Song& song);

// Holds a claim for its own lifetime.
class SongFileClaim {
public:
    explicit SongFileClaim(Song& song);
    ~SongFileClaim();
    SongFileClaim(const SongFileClaim&) = delete;
    SongFileClaim& operator=(const SongFileClaim&) = delete;

    bool held() const { return held_; }
    // The song's location when the claim was taken.
    const std::wstring& path() const { return path_; }

private:
    Song& song_;
    std::wstring path_;
    bool held_;
};

} // namespace Tonvale
