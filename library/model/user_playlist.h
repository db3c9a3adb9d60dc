#pragma once
// A user playlist: a named list of song references kept by the engine,
// usually backed by a playlist file, with the history of the mixes that
// produced its contents.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/model/list_generator.h"
#include "library/records/field_provider.h"
#include "library/records/layout_field_container.h"
#include "library/records/profile.h"

class DataInput;
class DataOutput;

namespace Tonvale {

class Song;

// One entry: the path as the playlist knows it and the library song it
// resolved to (cached, not owned; null until resolved or once forgotten).
struct SongReference {
    std::wstring path;
    Song* song = nullptr;
    bool lookedUp = false; // a look-up was made (its answer may be null)
};

class UserPlaylist : public FieldProvider, public LayoutFieldContainer, public ProfileProvider {
public:
    static constexpr int FieldCatalogResults = 202; // in memory only, never stored
    static constexpr int maxHistory = 10;

    UserPlaylist() = default;
    ~UserPlaylist() override;

    // "name" and "n" (any case) give the name.
    std::wstring getField(Engine* engine, const char* token, bool& found) override;
    int getProviderType() const override { return PlaylistFieldProvider; }
    void* getProviderObject() override { return this; }

    Profile* getProfile() override { return profile.get(); }
    void* getProfileAssociation() override { return this; }
    int getProfileType() override { return PlaylistProfileType; }

    // Field 202 is never read or written (both throw); 200 is stored when
    // not empty, 201 always.
    CustomFieldValue readCustomField(DataInput& input, int id, void* context) override;
    bool isCustomFieldStored(int id, CustomFieldValue value) override;
    void writeCustomField(DataOutput& output, int id, CustomFieldValue value,
                          void* context) override;

    // --- Cache record --------------------------------------------------------

    // Version 7. Only the current history entry is kept, and only when an
    // engine is given and it is a remembered mix.
    virtual void write(DataOutput& output, const Engine* engine);
    // Versions 1-7; another throws "Unsupported version (UserPlaylist)", a
    // reference count the stream cannot hold "Bad playlist record", and the
    // mix reader's texts pass through. The caller checks the stream for a
    // short record and, while the engine is still loading, calls
    // relinkHistory.
    virtual void read(DataInput& input);

    // --- Names, path and flags ---------------------------------------------

    const wchar_t* getName() const { return name ? name.get() : L""; }
    void setName(const wchar_t* text); // copies; null clears
    // Copies; with rename the name becomes the file name without folder and
    // extension.
    void setPath(const wchar_t* text, bool rename);
    void setDirty(bool value) { dirty = value; }
    // The loaded flag; with the check, a clean playlist whose file's time
    // differs from fileTime answers false (a dirty one is never reloaded).
    bool isLoaded(bool checkModification) const;
    void setExtended(bool value, bool markDirty);
    void setRelativePaths(bool value, bool markDirty);
    void unload();
    // The current mix's title; else the name, decorated (text 40128) for
    // type 0.
    std::wstring getTitle();

    // --- References ----------------------------------------------------------

    // The cached song; else, with an engine, looked up once by folder and
    // file name (split at the last '/' or backslash).
    static Song* getSong(SongReference& reference, const Engine* engine);
    void addPath(const wchar_t* text);
    void addSong(Song* song);
    void clearSongs();
    void getSongs(std::vector<Song*>& out, const Engine* engine);
    bool containsSong(const Song* song) const;
    // Every reference to the song loses the pointer and keeps its path; the
    // history drops the song too. The engine calls it for a song it removes.
    void forgetSong(const Song* song);
    // When loaded: every reference to the song goes (dirty when one did);
    // the history drops it either way.
    void removeSong(Song* song);
    void removeSongsOfEngine(const Engine* engine);
    // Replace the contents and the history; the playlist is then loaded and
    // dirty.
    void setSongs(const std::vector<Song*>& songs);
    void copyPaths(const UserPlaylist& other);

    // --- Mix history -----------------------------------------------------------

    // Takes the generator; the contents become its songs. The new index.
    int pushHistory(std::unique_ptr<Playlist> generator);
    bool goBack();
    bool goForward();
    bool canGoBack() const { return historyIndex > 0; }
    bool canGoForward() const {
        return historyIndex >= 0 && size_t(historyIndex) + 1 < history.size();
    }
    bool hasMix() const;
    Playlist* getCurrentMix() const;
    // Only while the engine is loading (song indices are valid then).
    void relinkHistory(Engine& engine);
    void renameInHistory(const std::wstring& oldName, const std::wstring& newName);
    bool forgetInHistory(const std::wstring& name);

    // A profile from the songs when at least 6 resolve, else none.
    void updateProfile(const Engine& engine);

    std::unique_ptr<wchar_t[]> name;
    std::unique_ptr<wchar_t[]> path; // the playlist file, or null
    int32_t fileTime = 0;
    int32_t creationTime = 0;
    int32_t type = 0; // the cache keeps types 0 and 5
    std::unique_ptr<Profile> profile;
    std::vector<std::unique_ptr<Playlist>> history; // oldest first
    int historyIndex = -1;
    bool dirty = false;
    bool loaded = false;
    bool seen = false;
    bool extended = false;
    bool relative = false;
    bool storedFlag = false;
    std::vector<SongReference> references;

private:
    void showHistoryEntry();
};

// The playlist types the cache keeps.
bool isSavedPlaylistType(int type);

// Deletes through the virtual destructor; null is ignored.
void deleteUserPlaylist(UserPlaylist* playlist);

} // namespace Tonvale
