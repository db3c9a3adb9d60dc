/*
 * Edited table rows are turned into tag changes in the songs' files, and the library is then
 * refreshed from those files. applyEdits finds the song of each checked row and gathers the rows
 * by song; applyGroup then claims, opens, changes and saves each file once. A row's applied mark
 * is set only after its file was saved. The job mutex is held for lookups and for the final
 * update, but not during the save.
 */
#include "library/files/tag_edits.h"

#include <algorithm>
#include <memory>
#include <string>

#include "foundation/log_file.h"
#include "foundation/mutex.h"
#include "foundation/platform_layer.h"
#include "library/files/song_file_claim.h"
#include "library/files/songs_from_tags.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/auto_tags_table_row.h"
#include "library/records/engine_listener.h"
#include "library/tags/tag_writer.h"

namespace Tonvale {

namespace {

constexpr int32_t editLockId = 72;

// The path is the one the row gave and serves for reporting failures. The file that is opened
// comes from the claim instead, as the song may have moved since.
struct TagEditGroup {
    Song* song;
    std::wstring path;
    std::vector<AutoTagsTableRow*> edits;
};

// The setter of a field id; false when the writer does not keep the value or
// the field has no setter.
bool setField(TagWriter& writer, int field, const std::wstring& value) {
    switch (field) {
    case 0:
        return writer.setAlbum(value);
    case 1:
        return writer.setArtist(value);
    case 3:
        return writer.setTitle(value);
    case 4:
        return writer.setTrack(value);
    case 5:
        return writer.setYear(value);
    case 8:
        return writer.setGenre(value);
    case 14:
        return writer.setComposer(value);
    case 15:
        return writer.setConductor(value);
    case 16:
        return writer.setOrchestra(value);
    case 17:
        return writer.setLyricist(value);
    default:
        return false;
    }
}

bool cancelled(EngineListener* listener, void* context) {
    // Without a listener nothing can be cancelled.
    return listener && listener->isCancelled(context);
}

void applyGroup(Engine& engine, TagEditGroup& group, std::vector<std::wstring>& failedPaths,
                std::vector<Song*>& savedSongs, EngineListener* listener, void* context) {
    // A move or another save of this file is under way: the edit would be
    // written to a file about to go, or lost under the other save.
    SongFileClaim claim(*group.song);
    if (!claim.held()) {
        failedPaths.push_back(group.path);
        return;
    }
    // The song's own file, where it is now.
    const std::wstring& path = claim.path();
    std::unique_ptr<TagDecoder> decoder(openTagDecoder(path.c_str(), false));
    auto* writer = dynamic_cast<TagWriter*>(decoder.get());
    if (!writer) {
        failedPaths.push_back(group.path);
        return;
    }
    // Holds the edits the writer accepted. Only these are marked applied; a refused one keeps
    // applied at 0 and is not reported as a failed path.
    std::vector<AutoTagsTableRow*> kept;
    for (AutoTagsTableRow* edit : group.edits) {
        // A cancel stops further edits from being taken, but those already accepted are still
        // saved below.
        if (cancelled(listener, context)) break;
        if (setField(*writer, edit->field, edit->newText)) kept.push_back(edit);
    }
    // Nothing was accepted, so the file is left untouched.
    if (kept.empty()) return;
    // Stays at -1 if the save throws, so that an exception ends in the same failure branch as a
    // bad result.
    int result = -1;
    try {
        result = writer->savePendingChanges(keepFileTimes);
    } catch (...) {
        logTrappedException(L"Error in applyEdits (TagWriter::savePendingChanges)");
    }
    // The writer is closed before updateSongFromTags opens the same file again to read it.
    decoder.reset();
    if (result != TagSaved) {
        failedPaths.push_back(group.path);
        return;
    }
    // Held to the end of the function: the rows, the saved list and the song's fields change
    // together under the job mutex.
    Lock lock(globalJobMutex(), editLockId);
    for (AutoTagsTableRow* edit : kept)
        edit->applied = 1;
    // A song the caller's list already contains is not added twice.
    if (std::find(savedSongs.begin(), savedSongs.end(), group.song) == savedSongs.end())
        savedSongs.push_back(group.song);
    // The library shows what the file now holds.
    updateSongFromTags(engine, path.c_str(), *group.song, nullptr, context, false);
    // Done whatever the update returned, because it gives false when only the title changed.
    engine.markDirty(false);
}

} // namespace

// An exact match wins over one that differs in case. With songs at /m/A.mp3 and /m/a.mp3, asking
// for /m/a.mp3 gives the second. Asking for /M/a.mp3 can give the first match found, or null with
// exactOnly.
Song* findSongAtPath(Engine& engine, const std::wstring& path, bool exactOnly) {
    const size_t slash = path.rfind(L'/');
    // A bare file name has no folder to search in. For "/a.mp3" the folder is empty, which matches
    // a song whose directory is null or empty.
    if (slash == std::wstring::npos) return nullptr;
    const std::wstring folder = path.substr(0, slash);
    const std::wstring file = path.substr(slash + 1);
    Lock lock(globalJobMutex(), editLockId);
    Song* first = engine.findSong(folder.c_str(), file.c_str());
    if (!first) return nullptr;
    // Locations equal but for case sit together in the sorted list.
    const int start = engine.getSongIndex(first);
    // A negative index starts the loop at the end of the list, so it does not run and the result
    // falls to the last line.
    for (size_t i = start < 0 ? engine.songs.size() : size_t(start); i < engine.songs.size(); ++i) {
        const Song* song = engine.songs[i].get();
        const wchar_t* directory = song->directory ? song->directory : L"";
        const wchar_t* name = song->fileName ? song->fileName : L"";
        // The first location that differs by more than case ends the run; no exact match can
        // follow it in the sorted list.
        if (wcsCaseCompare(directory, folder.c_str()) != 0 ||
            wcsCaseCompare(name, file.c_str()) != 0)
            break;
        if (folder == directory && file == name) return engine.songs[i].get();
    }
    return exactOnly ? nullptr : first;
}

Song* findSongForEdit(Engine& engine, const AutoTagEdits* edit) {
    // The cast gives null for a null edit as well as for another kind of edit, so both end here
    // together with cluster rows.
    auto* row = dynamic_cast<const AutoTagsTableRow*>(edit);
    if (!row || row->isCluster()) return nullptr;
    return findSongAtPath(engine, row->path, false);
}

bool applyEdits(Engine& engine, const std::vector<AutoTagEdits*>& edits,
                std::vector<std::wstring>& failedPaths, std::vector<Song*>& savedSongs,
                EngineListener* listener, void* context) {
    if (!listener) listener = engine.listener;
    std::vector<TagEditGroup> groups;
    try {
        for (AutoTagEdits* edit : edits) {
            auto* row = dynamic_cast<AutoTagsTableRow*>(edit);
            if (!row) continue;
            // Reset before the checked test, so an unchecked row does not keep a mark from an
            // earlier run.
            row->applied = 0;
            if (!row->isChecked()) continue;
            Song* song = findSongForEdit(engine, row);
            // Rows without a song, or with one whose tags may not be written, are passed over
            // without an entry in failedPaths.
            if (!song) continue;
            {
                Lock lock(globalJobMutex(), editLockId);
                if (song->isTagWriteBlocked()) continue;
            }
            // Rows for the same song share one group, in their original order, so its file is
            // saved once. If two rows set the same field, the later one is handed to the writer
            // last.
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [song](const TagEditGroup& g) { return g.song == song; });
            if (group == groups.end())
                groups.push_back({song, row->path, {row}});
            else
                group->edits.push_back(row);
        }
        for (TagEditGroup& group : groups) {
            // A cancel is no failure: groups saved so far stay saved, and the result is true.
            if (cancelled(listener, context)) return true;
            applyGroup(engine, group, failedPaths, savedSongs, listener, context);
        }
    } catch (...) {
        logTrappedException(L"applyEdits");
        // Only an exception gives false. A file that could not be saved shows up in failedPaths
        // alone.
        return false;
    }
    return true;
}

} // namespace Tonvale
