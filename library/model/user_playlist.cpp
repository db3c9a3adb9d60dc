/*
 * Keeps a playlist's song references, its cache record and the history of generators its contents
 * came from. References added as paths are resolved to library songs on demand by getSong, which
 * remembers the answer. The songs are borrowed, so forgetSong must drop the pointers to one that
 * goes away. Moving through the history rebuilds the references from the chosen entry, while
 * setSongs and copyPaths discard the history. Replacing the contents marks the playlist dirty,
 * which keeps isLoaded from calling it out of date against its file.
 */
#include "library/model/user_playlist.h"

#include <sys/stat.h>

#include <cwchar>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "library/model/by_songs.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/localized_string.h"

namespace Tonvale {

namespace {

constexpr int playlistVersion = 7;

std::unique_ptr<wchar_t[]> copyText(const wchar_t* text) {
    if (!text) return nullptr;
    size_t length = wcslen(text);
    std::unique_ptr<wchar_t[]> copy(new wchar_t[length + 1]);
    wmemcpy(copy.get(), text, length + 1);
    return copy;
}

} // namespace

UserPlaylist::~UserPlaylist() {
    clearCustomFields();
}

std::wstring UserPlaylist::getField(Engine* engine, const char* token, bool& found) {
    std::wstring key = token ? toWideString(token) : std::wstring();
    if (wcsCaseCompare(key.c_str(), L"name") == 0 || wcsCaseCompare(key.c_str(), L"n") == 0) {
        found = true;
        return getName();
    }
    found = false;
    return std::wstring();
}

CustomFieldValue UserPlaylist::readCustomField(DataInput& input, int id, void* context) {
    if (id == FieldCatalogResults) throw "UserPlaylist::readCustomField";
    return LayoutFieldContainer::readCustomField(input, id, context);
}

// Answering false here marks field 202 as not to be stored; the read and write overrides throw if
// it reaches them all the same.
bool UserPlaylist::isCustomFieldStored(int id, CustomFieldValue value) {
    if (id == FieldCatalogResults) return false;
    return LayoutFieldContainer::isCustomFieldStored(id, value);
}

void UserPlaylist::writeCustomField(DataOutput& output, int id, CustomFieldValue value,
                                    void* context) {
    if (id == FieldCatalogResults) throw "UserPlaylist::writeCustomField";
    LayoutFieldContainer::writeCustomField(output, id, value, context);
}

// --- Cache record ------------------------------------------------------------

void UserPlaylist::write(DataOutput& output, const Engine* engine) {
    // The order of these calls is the record format, and read takes the fields back in the same
    // order. A new field therefore needs a higher playlistVersion and a version test in read. The
    // dirty flag, the type and the rest of the history are not written.
    output.writeByte(playlistVersion);
    // hasMix checks the entry's kind, which is what makes the static_cast to BySongs valid.
    const BySongs* mix =
        engine && hasMix() ? static_cast<const BySongs*>(getCurrentMix()) : nullptr;
    output.writeBoolean(mix != nullptr);
    if (mix) mix->write(output, *engine);
    output.writeLong(creationTime);
    output.writeBoolean(storedFlag);
    output.writeBoolean(loaded);
    output.writeBoolean(extended);
    output.writeBoolean(relative);
    writeCustomFields(output, nullptr);
    writeUTFOrEmpty(output, name.get());
    writeUTFOrEmpty(output, path.get());
    output.writeLong(fileTime);
    output.writeInt(int32_t(references.size()));
    for (const SongReference& reference : references)
        output.writeUTF(reference.path.c_str());
}

void UserPlaylist::read(DataInput& input) {
    int version = input.readByte();
    if (version < 1 || version > playlistVersion) throw "Unsupported version (UserPlaylist)";
    // Each version test guards the fields that version added. After its version byte, a version 4
    // record has no mix, creation time or stored flag and goes straight on with the loaded flag.
    if (version >= 7 && input.readBoolean()) {
        std::unique_ptr<BySongs> mix = readBySongs(input);
        if (mix) {
            history.clear();
            history.push_back(std::move(mix));
            historyIndex = 0;
        }
    }
    if (version >= 6) creationTime = int32_t(input.readLong());
    if (version >= 5) storedFlag = input.readBoolean();
    if (version >= 4) loaded = input.readBoolean();
    if (version >= 3) {
        extended = input.readBoolean();
        relative = input.readBoolean();
    }
    if (version >= 2) readCustomFields(input, nullptr);
    std::unique_ptr<wchar_t[]> text(readUTFOrNull(input));
    setName(text ? text.get() : L"");
    path.reset(readUTFOrNull(input));
    fileTime = int32_t(input.readLong());
    int32_t count = input.readInt();
    if (input.failed()) return;
    // Every path takes at least its 2-byte length.
    if (!fitsRemaining(input, count, 2)) throw "Bad playlist record";
    references.clear();
    references.reserve(size_t(count));
    for (int32_t i = 0; i < count && !input.failed(); ++i) {
        std::unique_ptr<wchar_t[]> entry(readUTFOrNull(input));
        // An entry without a path is logged and dropped, so references can end up shorter than the
        // stored count.
        if (entry) {
            addPath(entry.get());
            continue;
        }
        logMessage(0, L"Missing file inside playlist.");
        if (path) logMessage(0, path.get());
    }
    // Records up to version 5 carry no creation time, so the file time stands in; this has to
    // follow the reading of fileTime.
    if (version <= 5) creationTime = fileTime;
}

// --- Names, path and flags -------------------------------------------------------

void UserPlaylist::setName(const wchar_t* text) {
    // The copy is complete before the old name is released, so text may point into the current
    // name.
    name = copyText(text);
}

void UserPlaylist::setPath(const wchar_t* text, bool rename) {
    path = copyText(text);
    if (!rename || !text) return;
    // The folder is cut first so that a dot in a folder name is not taken for the extension. Only
    // the last dot counts: "/music/Trip.v2.m3u" gives the name "Trip.v2".
    std::wstring file(text);
    size_t slash = file.find_last_of(L'/');
    if (slash != std::wstring::npos) file.erase(0, slash + 1);
    size_t dot = file.find_last_of(L'.');
    if (dot != std::wstring::npos) file.erase(dot);
    setName(file.c_str());
}

bool UserPlaylist::isLoaded(bool checkModification) const {
    if (!loaded) return false;
    // Unsaved contents are never replaced by the file's.
    if (!checkModification || dirty || !path) return true;
    struct stat facts;
    // A file that cannot be examined counts as unchanged, so a missing file does not make the
    // loaded contents look stale.
    if (wstat(path.get(), &facts) != 0) return true;
    return int32_t(facts.st_mtime) == fileTime;
}

void UserPlaylist::setExtended(bool value, bool markDirty) {
    if (extended == value) return;
    extended = value;
    if (markDirty && loaded) dirty = true;
}

void UserPlaylist::setRelativePaths(bool value, bool markDirty) {
    if (relative == value) return;
    relative = value;
    if (markDirty && loaded) dirty = true;
}

void UserPlaylist::unload() {
    // Only the references go; the history, the dirty flag and the file time stay as they were.
    clearSongs();
    loaded = false;
}

std::wstring UserPlaylist::getTitle() {
    if (Playlist* entry = getCurrentMix()) return entry->getTitle();
    if (type != 0) return getName();
    static IString decorated(40128);
    return decorated.format(getName());
}

// --- References --------------------------------------------------------------------

Song* UserPlaylist::getSong(SongReference& reference, const Engine* engine) {
    // Without an engine lookedUp stays false, so a later call with one can still resolve the path.
    // A failed look-up is remembered too: that reference keeps answering null instead of searching
    // again.
    if (reference.song || reference.lookedUp || !engine) return reference.song;
    reference.song = engine->findSongByPath(reference.path.c_str());
    reference.lookedUp = true;
    return reference.song;
}

void UserPlaylist::addPath(const wchar_t* text) {
    references.push_back(SongReference{text ? text : L"", nullptr});
}

void UserPlaylist::addSong(Song* song) {
    if (!song) return;
    references.push_back(SongReference{song->getFullPath(), song, true});
}

void UserPlaylist::clearSongs() {
    references.clear();
}

void UserPlaylist::getSongs(std::vector<Song*>& out, const Engine* engine) {
    // Unresolved references are skipped, so positions in out need not match positions in
    // references.
    out.clear();
    for (SongReference& reference : references)
        if (Song* song = getSong(reference, engine)) out.push_back(song);
}

bool UserPlaylist::containsSong(const Song* song) const {
    if (!song) return false;
    // Only songs already resolved are compared; an entry that still holds just its path does not
    // match.
    for (const SongReference& reference : references)
        if (reference.song == song) return true;
    return false;
}

void UserPlaylist::forgetSong(const Song* song) {
    if (!song) return;
    for (auto& reference : references) {
        if (reference.song != song) continue;
        reference.song = nullptr;
        // The path may name a later song of the same location.
        reference.lookedUp = false;
    }
    // Every entry holds song pointers of its own, and showHistoryEntry would put a forgotten song
    // back on goBack or goForward.
    for (auto& entry : history)
        entry->songRemoved(const_cast<Song*>(song));
}

void UserPlaylist::removeSong(Song* song) {
    if (!song) return;
    if (loaded) {
        size_t before = references.size();
        references.erase(std::remove_if(references.begin(), references.end(),
                                        [song](const SongReference& r) { return r.song == song; }),
                         references.end());
        if (references.size() != before) dirty = true;
    }
    for (auto& entry : history)
        entry->songRemoved(song);
}

void UserPlaylist::removeSongsOfEngine(const Engine* engine) {
    if (!loaded || !engine) return;
    size_t before = references.size();
    references.erase(std::remove_if(references.begin(), references.end(),
                                    [engine](const SongReference& r) {
                                        // The null test comes first because an unresolved
                                        // reference has no song to ask; such references stay in
                                        // the playlist.
                                        return r.song && r.song->getCustomFieldPointer<Engine>(
                                                             Song::FieldOwningEngine) == engine;
                                    }),
                     references.end());
    if (references.size() != before) dirty = true;
}

void UserPlaylist::setSongs(const std::vector<Song*>& songs) {
    // The songs argument must not be the list of a history entry, because the entries are freed
    // here before it is read.
    while (!history.empty())
        history.pop_back();
    historyIndex = -1;
    clearSongs();
    references.reserve(songs.size());
    for (Song* song : songs)
        addSong(song);
    dirty = true;
    loaded = true;
}

void UserPlaylist::copyPaths(const UserPlaylist& other) {
    // Copying a playlist onto itself would clear the source before it is read.
    if (&other == this) return;
    while (!history.empty())
        history.pop_back();
    historyIndex = -1;
    clearSongs();
    references.reserve(other.references.size());
    // Only the paths are taken, so each new reference is resolved again when getSong next gets an
    // engine.
    for (const SongReference& reference : other.references)
        addPath(reference.path.c_str());
    dirty = true;
    loaded = true;
}

// --- Mix history ---------------------------------------------------------------

void UserPlaylist::showHistoryEntry() {
    // An index outside the history leaves the playlist empty, yet still loaded and dirty.
    clearSongs();
    if (historyIndex >= 0 && size_t(historyIndex) < history.size())
        for (Song* song : history[size_t(historyIndex)]->songs)
            addSong(song);
    dirty = true;
    loaded = true;
}

int UserPlaylist::pushHistory(std::unique_ptr<Playlist> generator) {
    if (!generator) return historyIndex;
    // Entries after the current one are dropped before the new one is added: with 5 entries and
    // index 2, the first 3 remain and the new one gets index 3. With 10 entries and index 9, the
    // push makes 11, the oldest is erased and the index is 9 again.
    if (historyIndex + 1 < int(history.size())) history.resize(size_t(historyIndex + 1));
    history.push_back(std::move(generator));
    while (history.size() > size_t(maxHistory))
        history.erase(history.begin());
    historyIndex = int(history.size()) - 1;
    showHistoryEntry();
    return historyIndex;
}

bool UserPlaylist::goBack() {
    if (!canGoBack()) return false;
    --historyIndex;
    showHistoryEntry();
    return true;
}

bool UserPlaylist::goForward() {
    if (!canGoForward()) return false;
    ++historyIndex;
    showHistoryEntry();
    return true;
}

bool UserPlaylist::hasMix() const {
    Playlist* entry = getCurrentMix();
    return entry && entry->getKind() == ListGenerator::BySongsKind;
}

Playlist* UserPlaylist::getCurrentMix() const {
    if (historyIndex < 0 || size_t(historyIndex) >= history.size()) return nullptr;
    return history[size_t(historyIndex)].get();
}

void UserPlaylist::relinkHistory(Engine& engine) {
    for (auto& entry : history)
        entry->relink(engine);
}

void UserPlaylist::renameInHistory(const std::wstring& oldName, const std::wstring& newName) {
    for (auto& entry : history)
        entry->renameAssociatedName(oldName, newName);
}

bool UserPlaylist::forgetInHistory(const std::wstring& forgotten) {
    bool any = false;
    // The call stands to the left of the || so that it runs for every entry; with any first, the
    // entries after the first hit would be skipped.
    for (auto& entry : history)
        any = entry->forgetAssociatedName(forgotten) || any;
    return any;
}

void UserPlaylist::updateProfile(const Engine& engine) {
    // Reset first, so that too few songs leave no profile rather than an old one. Only resolved
    // songs count: 8 references of which 5 resolve give none.
    profile.reset();
    std::vector<Song*> songs;
    getSongs(songs, &engine);
    if (songs.size() >= 6) profile = engine.makeProfile(songs, 6);
}

bool isSavedPlaylistType(int type) {
    return type == 0 || type == 5;
}

void deleteUserPlaylist(UserPlaylist* playlist) {
    delete playlist;
}

} // namespace Tonvale
