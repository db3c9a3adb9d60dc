#include "library/files/song_file_moves.h"

#include <algorithm>
#include <memory>

#include "foundation/file_utilities.h"
#include "foundation/log_file.h"
#include "foundation/move_file.h"
#include "foundation/mutex.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/files/song_file_claim.h"
#include "library/files/songs_from_tags.h"
#include "library/files/tag_archive.h"
#include "library/files/tag_edits.h"
#include "library/model/engine.h"
#include "library/model/naming_pattern.h"
#include "library/model/song.h"
#include "library/records/auto_tags_table_row.h"
#include "library/records/engine_listener.h"
#include "library/records/listener_cancellation.h"
#include "library/records/song_relocation.h"
#include "library/tags/format_lookup.h"
#include "library/tags/tag_writer.h"

namespace Tonvale {

namespace {

constexpr size_t libraryPathLimit = 1024;
constexpr size_t componentLimit = 255;
constexpr int32_t moveLockId = 71;

void splitAtLastSlash(const std::wstring& path, std::wstring& folder, std::wstring& file) {
    const size_t slash = path.rfind(L'/');
    folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    file = slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Whether another library song is at path (its file there or missing): a
// copy or move onto it would take that song's only file, or leave two songs
// on one path.
bool isOtherSongsPath(Engine& engine, const std::wstring& path, const Song* song) {
    Song* there = findSongAtPath(engine, path, true);
    return there != nullptr && there != song;
}

bool relocateTo(Engine& engine, Song* song, const std::wstring& path, bool refile, void* context) {
    std::wstring folder, file;
    splitAtLastSlash(path, folder, file);
    Lock lock(globalJobMutex(), moveLockId);
    return relocateSong(engine, song, folder.c_str(), file.c_str(), refile, context);
}

// Moves the song's own file to "to" and points the song at it; the library
// follows the file once it is at the target, before the source goes, so a
// kill in between leaves the library on a path that holds the file. The song
// is claimed for the whole move: no tag save or archive writes it meanwhile.
// False leaves file and song where they were.
bool moveSongFile(Engine& engine, Song* song, const std::wstring& to, bool refile, void* context) {
    if (!isLibraryPath(to) || isOtherSongsPath(engine, to, song)) return false;
    SongFileClaim claim(*song);
    if (!claim.held()) return false;
    const std::wstring& from = claim.path();
    if (to == from) return true;
    if (!makeParentDirectories(to)) return false;
    bool followed = false;
    const MoveResult moved = moveFile(from, to, [&] {
        followed = relocateTo(engine, song, to, refile, context);
        return followed;
    });
    if (!moved.message.empty()) logMessage(0, toWideString(moved.message).c_str());
    if (!moved.ok()) {
        // The file stayed at its old path; so does the song.
        if (followed) relocateTo(engine, song, from, refile, context);
        return false;
    }
    if (moved.status == MoveStatus::SameFile && !followed)
        return relocateTo(engine, song, to, refile, context);
    return true;
}

// Whether a file name ends in an extension a registered format opens.
bool hasKnownExtension(const std::wstring& name) {
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0 || dot + 1 == name.size()) return false;
    return hasFormatForPath(name.c_str());
}

// The saved library follows the files a batch moved.
void saveMovedLibrary(Engine& engine, void* context) {
    if (engine.cachePath && engine.isDirty()) engine.flush(false, context);
}

} // namespace

bool isLibraryPath(const std::wstring& path) {
    if (path.empty() || path[0] != L'/' || path.size() >= libraryPathLimit) return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find(L'/', start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring component = path.substr(start, end - start);
        if (component == L"." || component == L"..") return false;
        if (toNarrowString(component).size() > componentLimit) return false;
        start = end + 1;
    }
    return path.back() != L'/';
}

bool copyFile(const std::wstring& source, const std::wstring& target, EngineListener* listener,
              Song* song, bool writeTags) {
    if (listener && listener->isCancelled(nullptr)) return false;
    ListenerCancellation cancel(listener, nullptr);
    if (!::copyFile(source, target, &cancel)) return false;
    if (!song || !writeTags) return true;
    {
        Lock lock(globalJobMutex(), moveLockId);
        if (!song->isAnalyzed() || (song->flags & Song::HasArchivedAnalysis)) return true;
    }
    std::unique_ptr<TagDecoder> decoder(openTagDecoder(target.c_str(), false));
    auto* writer = dynamic_cast<TagWriter*>(decoder.get());
    if (!writer) return false;
    // The payloads go into the copy; the song's own file still lacks them.
    const bool saved = storeData::savePendingChanges(nullptr, *writer, *song, std::wstring());
    Lock lock(globalJobMutex(), moveLockId);
    song->flags &= ~Song::HasArchivedAnalysis;
    return saved;
}

bool renameSongByPattern(Engine& engine, Song* song, const std::string& pattern) {
    if (!song) return false;
    {
        Lock lock(globalJobMutex(), moveLockId);
        if (engine.getSongIndex(song) < 0) return false;
    }
    const bool moveForm = pattern.find('\\') != std::string::npos;
    if (moveForm && !pattern.empty() && pattern[0] == '.') return false;
    bool ok = true;
    std::wstring expanded;
    std::wstring from;
    {
        Lock lock(globalJobMutex(), moveLockId);
        expanded = toWideString(formatPattern(pattern, &engine, song, ok, true));
        from = song->getFullPath();
    }
    if (!ok || expanded.empty()) return false;
    std::wstring to;
    if (moveForm) {
        std::replace(expanded.begin(), expanded.end(), L'\\', L'/');
        to = expanded;
    } else {
        if (expanded.find(L'/') != std::wstring::npos) return false;
        std::wstring folder, file;
        splitAtLastSlash(from, folder, file);
        to = folder + L"/" + expanded;
    }
    if (to == from) return true;
    if (!hasKnownExtension(to.substr(to.rfind(L'/') + 1))) {
        logMessage(0, (L"Not renamed: no format opens a file named " + to).c_str());
        return false;
    }
    const bool moved = moveSongFile(engine, song, to, moveForm, nullptr);
    if (moved) saveMovedLibrary(engine, nullptr);
    return moved;
}

bool removeEmptyFolders(const std::wstring& folder) {
    bool removed = false;
    std::wstring path = folder;
    while (!path.empty() && path != L"/" && wrmdir(path.c_str()) == 0) {
        removed = true;
        const size_t slash = path.rfind(L'/');
        if (slash == std::wstring::npos) break;
        path.resize(slash);
    }
    return removed;
}

bool applyPathEdits(Engine& engine, const std::vector<AutoTagsTableRow*>& edits, bool copyMode,
                    bool removeFolders, std::vector<std::wstring>& failedPaths,
                    std::vector<Song*>& changedSongs, EngineListener* listener, void* context) {
    if (!listener) listener = engine.listener;
    for (AutoTagsTableRow* edit : edits)
        if (edit) edit->applied = 0;
    const bool refile = !copyMode && engine.albumsByFolder;
    bool result = true;
    for (AutoTagsTableRow* edit : edits) {
        if (listener && listener->isCancelled(context)) break;
        if (!edit || edit->newText.empty()) continue;
        // The song the row is about; its own location is what moves or is
        // copied, never another file that matches the row but for case.
        Song* song = findSongForEdit(engine, edit);
        bool done;
        std::wstring oldFolder;
        if (copyMode) {
            std::wstring source = edit->path;
            if (song) {
                Lock lock(globalJobMutex(), moveLockId);
                source = song->getFullPath();
            }
            done = !isOtherSongsPath(engine, edit->newText, song) &&
                   ::copyFile(source, edit->newText, nullptr);
            if (done)
                edit->applied = 1;
            else
                failedPaths.push_back(edit->path);
            result = result && done;
            continue;
        }
        if (song) {
            {
                Lock lock(globalJobMutex(), moveLockId);
                oldFolder = wstringOrEmpty(song->directory);
            }
            done = moveSongFile(engine, song, edit->newText, refile, context);
        } else {
            done = !isOtherSongsPath(engine, edit->newText, nullptr) &&
                   makeParentDirectories(edit->newText) && moveFile(edit->path, edit->newText).ok();
        }
        if (!done) {
            failedPaths.push_back(edit->path);
            result = false;
            continue;
        }
        edit->applied = 1;
        if (!song) continue;
        if (removeFolders) removeEmptyFolders(oldFolder);
        if (std::find(changedSongs.begin(), changedSongs.end(), song) == changedSongs.end())
            changedSongs.push_back(song);
    }
    if (!changedSongs.empty()) saveMovedLibrary(engine, context);
    return result;
}

} // namespace Tonvale
