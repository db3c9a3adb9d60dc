/*
 * Tests and sets the Saving mark under one lock, so two threads cannot both win a song; the
 * guard's destructor releases only a claim it obtained, so a refused one leaves the holder's mark
 * alone.
 */
#include "library/files/song_file_claim.h"

#include "foundation/mutex.h"
#include "library/model/song.h"

namespace Tonvale {

namespace {
constexpr int32_t claimLockId = 73;
} // namespace

bool claimSongFile(Song& song, std::wstring& path) {
    Lock lock(globalJobMutex(), claimLockId);
    if ((song.flags & Song::Saving) != 0) return false;
    song.flags |= Song::Saving;
    path = song.getFullPath();
    return true;
}

void releaseSongFile(Song& song) {
    Lock lock(globalJobMutex(), claimLockId);
    song.flags &= ~Song::Saving;
}

// The claim writes into path_, which is declared before held_ and so already constructed; keep
// that member order.
SongFileClaim::SongFileClaim(Song& song) : song_(song), held_(claimSongFile(song, path_)) {}

SongFileClaim::~SongFileClaim() {
    if (held_) releaseSongFile(song_);
}

} // namespace Tonvale
