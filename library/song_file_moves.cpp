/*
 * Renames, moves and copies song files while keeping the library's songs pointed at them. Pattern
 * renames and path edits for known songs meet in moveSongFile, which checks the target, creates
 * its folders, moves the file and then relocates the song. Relocation comes last because it needs
 * the file in place, and a refusal there sends the file back. Copies leave the song's location
 * alone, and edits for files without a song only touch the disk.
 */
#include "library/song_file_moves.h"

#include <algorithm>
#include <memory>

#include "foundation/file_utilities.h"
#include "foundation/log_file.h"
#include "foundation/move_file.h"
#include "foundation/mutex.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/auto_tags_table_row.h"
#include "library/engine.h"
#include "library/engine_listener.h"
#include "library/listener_cancellation.h"
#include "library/naming_pattern.h"
#include "library/song.h"
#include "library/song_relocation.h"
#include "library/songs_from_tags.h"
#include "library/tag_archive.h"
#include "library/tag_edits.h"
#include "library/tag_writer.h"

namespace Tonvale {

namespace {

// Paths are measured in wide characters and must stay below 1024, so 1023 is the longest accepted.
// Components are measured after conversion to narrow text and may reach 255.
constexpr size_t libraryPathLimit = 1024;
constexpr size_t componentLimit = 255;
constexpr int32_t moveLockId = 71;

void splitAtLastSlash(const std::wstring& path, std::wstring& folder, std::wstring& file) {
    // "/music/a.mp3" gives "/music" and "a.mp3"; "/a.mp3" gives an empty folder, as does a name
    // without a slash.
    const size_t slash = path.rfind(L'/');
    folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    file = slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Moves the file and points the song at it; when the library cannot follow,
// the file goes back. False leaves file and song where they were.
bool moveSongFile(Engine& engine, Song* song, const std::wstring& from, const std::wstring& to,
                  bool refile, void* context) {
    // Tested before anything on disk changes. Folders created by the next step remain even if the
    // move then fails.
    if (!isLibraryPath(to)) return false;
    if (!makeParentDirectories(to)) return false;
    {
        // A tag save in progress writes the file back at its old path.
        Lock lock(globalJobMutex(), moveLockId);
        if (song->flags & Song::Saving) return false;
    }
    const MoveResult moved = moveFile(from, to);
    if (!moved.ok()) return false;
    std::wstring folder, file;
    splitAtLastSlash(to, folder, file);
    bool located;
    {
        Lock lock(globalJobMutex(), moveLockId);
        located = relocateSong(engine, song, folder.c_str(), file.c_str(), refile, context);
    }
    if (!located && moved.status == MoveStatus::Moved) moveFile(to, from);
    return located;
}

} // namespace

bool isLibraryPath(const std::wstring& path) {
    if (path.empty() || path[0] != L'/' || path.size() >= libraryPathLimit) return false;
    size_t start = 1;
    // Starts behind the leading slash and tests one component per round: "/music/../x" passes
    // "music" and is refused at "..". Only whole components count, so "..." is allowed.
    while (start <= path.size()) {
        size_t end = path.find(L'/', start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring component = path.substr(start, end - start);
        if (component == L"." || component == L"..") return false;
        if (toNarrowString(component).size() > componentLimit) return false;
        start = end + 1;
    }
    // A path ending in a slash would leave splitAtLastSlash with an empty file name.
    return path.back() != L'/';
}

bool copyFile(const std::wstring& source, const std::wstring& target, EngineListener* listener,
              Song* song, bool writeTags) {
    if (listener && listener->isCancelled(nullptr)) return false;
    ListenerCancellation cancel(listener, nullptr);
    if (!::copyFile(source, target, &cancel)) return false;
    // The plain copy is enough when there is nothing to add: no song, tags not wanted, no analysis
    // yet, or an analysis the file already carries.
    if (!song || !writeTags || !song->isAnalyzed() || (song->flags & Song::HasArchivedAnalysis))
        return true;
    std::unique_ptr<TagDecoder> decoder(openTagDecoder(target.c_str(), false));
    auto* writer = dynamic_cast<TagWriter*>(decoder.get());
    // Also reached when no decoder could be opened. The finished copy stays at the target, so
    // false does not mean that no file was written.
    if (!writer) return false;
    // The payloads go into the copy; the song's own file still lacks them.
    const uint32_t archived = song->flags & Song::HasArchivedAnalysis;
    const bool saved = storeData::savePendingChanges(nullptr, *writer, *song, std::wstring());
    // Puts the bit back to its state before the save, so the song does not claim that its own file
    // holds the analysis.
    song->flags = (song->flags & ~Song::HasArchivedAnalysis) | archived;
    return saved;
}

bool renameSongByPattern(Engine& engine, Song* song, const std::string& pattern) {
    if (!song || engine.getSongIndex(song) < 0) return false;
    // A backslash anywhere makes the pattern a whole path, whose backslashes become slashes;
    // moveSongFile then refuses it unless it is absolute. Without one, the result is a new file
    // name in the song's present folder.
    const bool moveForm = pattern.find('\\') != std::string::npos;
    if (moveForm && !pattern.empty() && pattern[0] == '.') return false;
    bool ok = true;
    std::wstring expanded = toWideString(formatPattern(pattern, &engine, song, ok, true));
    if (!ok || expanded.empty()) return false;
    const std::wstring from = song->getFullPath();
    std::wstring to;
    if (moveForm) {
        std::replace(expanded.begin(), expanded.end(), L'\\', L'/');
        to = expanded;
    } else {
        // A slash that came in with the expanded text would turn the name into a different folder.
        if (expanded.find(L'/') != std::wstring::npos) return false;
        std::wstring folder, file;
        splitAtLastSlash(from, folder, file);
        to = folder + L"/" + expanded;
    }
    // Nothing to do counts as success and avoids moving a file onto itself.
    if (to == from) return true;
    return moveSongFile(engine, song, from, to, moveForm, nullptr);
}

bool removeEmptyFolders(const std::wstring& folder) {
    bool removed = false;
    std::wstring path = folder;
    // Climbs until a folder cannot be removed. If "/m/a/b" and then "/m/a" are empty but "/m" is
    // not, both go, the walk stops at "/m" and the result is true. The root is not tried.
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
    // All marks are reset up front, so after a cancel the edits that were not reached read 0.
    for (AutoTagsTableRow* edit : edits)
        if (edit) edit->applied = 0;
    const bool refile = !copyMode && engine.albumsByFolder;
    bool result = true;
    for (AutoTagsTableRow* edit : edits) {
        // Cancelling is not a failure: result stays as it was, and the applied marks tell which
        // edits were done.
        if (listener && listener->isCancelled(context)) break;
        if (!edit || edit->newText.empty()) continue;
        if (copyMode) {
            if (::copyFile(edit->path, edit->newText, nullptr)) {
                edit->applied = 1;
            } else {
                failedPaths.push_back(edit->path);
                result = false;
            }
            continue;
        }
        Song* song = findSongForEdit(engine, edit);
        bool moved;
        std::wstring oldFolder;
        if (song) {
            // Taken before the move, because afterwards the song names its new folder.
            oldFolder = wstringOrEmpty(song->directory);
            moved = moveSongFile(engine, song, edit->path, edit->newText, refile, context);
        } else {
            moved =
                makeParentDirectories(edit->newText) && moveFile(edit->path, edit->newText).ok();
        }
        if (!moved) {
            failedPaths.push_back(edit->path);
            result = false;
            continue;
        }
        edit->applied = 1;
        if (!song) continue;
        if (removeFolders) removeEmptyFolders(oldFolder);
        // Two edits may concern the same song, and the caller's list may already hold it.
        if (std::find(changedSongs.begin(), changedSongs.end(), song) == changedSongs.end())
            changedSongs.push_back(song);
    }
    return result;
}

} // namespace Tonvale
