#pragma once
// A user playlist: a named list of song references kept by the engine,
// usually backed by a playlist file. Here only what the library model needs
// of it: its identity, flags and references, its custom fields and layout.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/field_provider.h"
#include "library/layout_field_container.h"
#include "library/profile.h"

namespace Tonvale {

class Song;

// One entry: the path as the playlist knows it and the library song it
// resolved to (cached, not owned; null until resolved or once forgotten).
struct SongReference {
    std::wstring path;
    Song* song = nullptr;
};

class UserPlaylist : public FieldProvider, public LayoutFieldContainer, public ProfileProvider {
public:
    UserPlaylist() = default;

    // "name" and "n" (any case) give the name.
    std::wstring getField(Engine* engine, const char* token, bool& found) override;
    int getProviderType() const override { return PlaylistFieldProvider; }
    void* getProviderObject() override { return this; }

    Profile* getProfile() override { return profile.get(); }
    void* getProfileAssociation() override { return this; }
    int getProfileType() override { return PlaylistProfileType; }

    const wchar_t* getName() const { return name ? name.get() : L""; }
    void setName(const wchar_t* text); // copies; null clears
    // Copies; with rename the name becomes the file name without folder and
    // extension.
    void setPath(const wchar_t* text, bool rename);
    void addPath(const wchar_t* text);
    void clearSongs();
    // Every reference to the song loses the pointer and keeps its path.
    void forgetSong(const Song* song);

    std::unique_ptr<wchar_t[]> name;
    std::unique_ptr<wchar_t[]> path; // the playlist file, or null
    int32_t fileTime = 0;
    int32_t creationTime = 0;
    int32_t type = 0; // the cache keeps types 0 and 5
    std::unique_ptr<Profile> profile;
    bool dirty = false;
    bool loaded = false;
    bool seen = false;
    bool extended = false;
    bool relative = false;
    bool storedFlag = false;
    std::vector<SongReference> references;
};

// The playlist types the cache keeps.
bool isSavedPlaylistType(int type);

// Deletes through the virtual destructor; null is ignored.
void deleteUserPlaylist(UserPlaylist* playlist);

} // namespace Tonvale
