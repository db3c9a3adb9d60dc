/*
 * Analysis and fingerprint payloads are built from a song, compared with what its file holds, and
 * written only where they differ. archiveSongs picks the marked songs and passes them one by one
 * to archiveSong, which claims the file, opens a writer and calls savePendingChanges. Song flags
 * are read and changed under the job mutex, while the file itself is written outside it. The
 * PendingArchive mark is the work list: it survives a failed save, so a later run finds the song
 * again.
 */
#include "library/files/tag_archive.h"

#include <cstring>
#include <memory>

#include "foundation/log_file.h"
#include "foundation/mutex.h"
#include "library/files/song_file_claim.h"
#include "library/files/songs_from_tags.h"
#include "library/files/tag_payloads.h"
#include "library/model/album.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/engine_listener.h"
#include "library/tags/tag_writer.h"

namespace {

using Tonvale::Song;

constexpr int32_t archiveLockId = 74;

// Lengths are compared before bytes, so memcmp never runs past the shorter buffer. A missing
// buffer on either side counts as different.
bool samePayload(const unsigned char* held, int heldLength, const unsigned char* made,
                 int madeLength) {
    return held != nullptr && made != nullptr && heldLength == madeLength &&
           std::memcmp(held, made, size_t(madeLength)) == 0;
}

// The caller holds the job mutex.
void noteArchived(Tonvale::Engine* engine, Song& song) {
    // A song already noted leaves the engine alone, so checking an archived file again does not
    // make the library dirty.
    if ((song.flags & Song::HasArchivedAnalysis) != 0) return;
    song.flags |= Song::HasArchivedAnalysis;
    if (engine != nullptr) engine->markDirty(false);
}

// Failed members count as finished; otherwise one unreadable song would hold back its whole album
// for good. A song without an album has nothing to wait for. The flags are read under the caller's
// job mutex.
bool albumComplete(const Song& song) {
    if (song.album == nullptr) return true;
    for (const Song* member : song.album->songs)
        if (member != nullptr && (member->flags & (Song::Processed | Song::Failed)) == 0)
            return false;
    return true;
}

} // namespace

namespace storeData {

bool savePendingChanges(Tonvale::Engine* engine, Tonvale::TagWriter& writer, Song& song,
                        const std::wstring& target) {
    // ID3 user frames keep a zero byte between description and value.
    const bool separator = writer.getKind() == Tonvale::ID3TagWriterKind;
    // Becomes true once the writer accepts at least one payload; only then is the file written.
    bool pending = false;
    // The payloads are taken under the job mutex, the file is written
    // outside it; the caller holds the song's file claim when target is empty.
    std::unique_ptr<Lock> lock = std::make_unique<Lock>(globalJobMutex(), archiveLockId);
    // The lock sits in a unique_ptr so that it can be let go halfway, while the early returns
    // still release it by themselves.
    if ((song.flags & Song::ReadOnly) != 0) return false;

    if (song.isAnalyzed()) {
        const unsigned char* held = nullptr;
        int heldLength = 0;
        uint8_t skip = 0;
        const bool inFile = writer.getAnalysisData(held, heldLength, skip);
        // Any analysis found by the writer sets the mark, even one that differs from the song's
        // and is about to be replaced.
        if (inFile) noteArchived(engine, song);
        int length = 0;
        std::unique_ptr<unsigned char[]> payload(Tonvale::makeAnalysisTag(song, length, separator));
        if (payload && length > 0 &&
            !(inFile && samePayload(held, heldLength, payload.get(), length)))
            pending = writer.setAnalysisData(payload.release(), length) || pending;
    }
    if (song.fingerprint) {
        const unsigned char* held = nullptr;
        int heldLength = 0;
        uint8_t skip = 0;
        const bool inFile = writer.getFingerprintData(held, heldLength, skip);
        int length = 0;
        std::unique_ptr<unsigned char[]> payload(
            Tonvale::makeFingerprintTag(song, length, separator));
        // The setter stands before the || so that it also runs when the analysis is already
        // pending. In the other order the fingerprint would be left out whenever both need
        // writing. release() hands the buffer over to the writer.
        if (payload && length > 0 &&
            !(inFile && samePayload(held, heldLength, payload.get(), length)))
            pending = writer.setFingerprintData(payload.release(), length) || pending;
    }
    if (!pending) return true;
    // Writing a file can take long; other jobs may use the library meanwhile.
    lock.reset();

    try {
        const int result = target.empty() ? writer.savePendingChanges(Tonvale::keepFileTimes)
                                          : writer.saveTo(target, Tonvale::keepFileTimes);
        if (result != Tonvale::TagSaved) return false;
    } catch (...) {
        logMessage(0, L"Error in storeData::savePendingChanges");
        return false;
    }
    // Only a save in place changes the song's own file. Writing to another path says nothing about
    // it, so the song is not noted then.
    if (target.empty()) {
        Lock noted(globalJobMutex(), archiveLockId);
        noteArchived(engine, song);
    }
    return true;
}

} // namespace storeData

namespace Tonvale {

bool Engine::archiveSong(Engine* engine, Song* song) {
    // A missing or read-only song gives true because there is nothing to do, and archiveSongs
    // counts it like a saved one.
    if (song == nullptr) return true;
    {
        Lock lock(globalJobMutex(), archiveLockId);
        if ((song->flags & Song::ReadOnly) != 0) return true;
    }
    // Another save or a move of this file is under way; the mark stays for a
    // later run.
    SongFileClaim claim(*song);
    if (!claim.held()) return false;
    const std::wstring& path = claim.path();
    try {
        std::unique_ptr<TagDecoder> decoder(openTagDecoder(path.c_str(), false));
        auto* writer = dynamic_cast<TagWriter*>(decoder.get());
        if (writer == nullptr) return true;
        // The empty target means saving in place, which needs the claim held above until the
        // function returns.
        const bool saved = storeData::savePendingChanges(engine, *writer, *song, std::wstring());
        // A failed save keeps the mark, so a later run tries again.
        if (saved) {
            Lock lock(globalJobMutex(), archiveLockId);
            song->flags &= ~Song::PendingArchive;
        }
        return saved;
    } catch (...) {
        if (logExceptions) logMessage(0, (L"Error archiving: " + path).c_str());
        return false;
    }
}

int Engine::archiveSongs(Engine* engine, int mode, void* context) {
    if (engine == nullptr) return 0;
    int count = 0;
    // Archiving changes no list, but the walk takes the songs first anyway.
    std::vector<Song*> songs;
    {
        // Plain pointers are copied under the mutex, so the loop below does not walk the engine's
        // own list while files are being written.
        Lock lock(globalJobMutex(), archiveLockId);
        songs.reserve(engine->songs.size());
        for (const auto& song : engine->songs)
            songs.push_back(song.get());
    }
    for (Song* song : songs) {
        {
            Lock lock(globalJobMutex(), archiveLockId);
            // Flags are tested again for each song under the lock, since they may have changed
            // while earlier files were written.
            if ((song->flags & Song::PendingArchive) == 0 || !song->isAnalyzed() ||
                song->isTagWriteBlocked() || (song->flags & Song::Saving) != 0)
                continue;
            if (mode == 1 || mode == 2) {
                if ((song->flags & Song::Processed) == 0) {
                    // In modes 1 and 2 a song that is not Processed loses its mark and is not
                    // archived by later runs unless it is marked again.
                    song->flags &= ~Song::PendingArchive;
                    continue;
                }
                // The mark stays while the album is unfinished. With nine of ten songs processed,
                // mode 1 archives the nine, while mode 2 waits until the tenth is Processed or
                // Failed.
                if (mode == 2 && !albumComplete(*song)) continue;
            }
        }
        if (archiveSong(engine, song)) ++count;
        // Asked only after a song went through archiveSong; the count returned includes that song.
        if (engine->listener != nullptr && engine->listener->isCancelled(context)) return count;
    }
    return count;
}

} // namespace Tonvale
