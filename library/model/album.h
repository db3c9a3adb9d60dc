#pragma once
// The library's record of one album: its name, its songs in track order, an
// acoustic profile made from them and typed custom fields, with its record in
// the cache file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "library/records/custom_field_container.h"
#include "library/records/profile.h"

namespace Tonvale {

class Artist;
class Engine;
class Genre;
class GenreFilter;
class Song;

class Album : public CustomFieldContainer, public ProfileProvider {
public:
    static constexpr int FieldUserFields = 200; // owned StringMap*

    Album() = default;
    ~Album() override;

    void freeCustomField(int id, CustomFieldValue value) override;
    CustomFieldValue readCustomField(DataInput& input, int id, void* context) override;
    bool isCustomFieldStored(int id, CustomFieldValue value) override;
    void writeCustomField(DataOutput& output, int id, CustomFieldValue value,
                          void* context) override;

    virtual void read(DataInput& input, int version);
    Profile* getProfile() override { return profile.get(); }
    void* getProfileAssociation() override { return this; }
    int getProfileType() override { return 2; }
    virtual void write(DataOutput& output);

    const wchar_t* getName() const { return name ? name.get() : L""; }
    void setName(const wchar_t* text); // copies; null clears
    const wchar_t* getSortName() const;

    // Inserts in front of the first song that does not order before it by
    // track, then enters this album in every artist of the song. Returns true
    // when the album's first song changed (its folder is a sort key of the
    // engine's album list).
    bool addSong(Song* song);
    // Removes a listed song and prunes its artists' album lists; returns true
    // when the first song changed. A song not listed changes nothing.
    bool removeSong(Song* song);
    // True when the first song changed.
    bool sortSongs();
    void collectSongs(std::vector<Song*>& out, GenreFilter* filter) const;

    bool hasArtist(const Artist* someone) const;
    bool hasArtistInRole(const Artist* someone, int role) const;
    int countArtists() const;
    Artist* getCommonArtist() const;
    bool hasMixedArtists() const;
    bool hasMixedGenres() const;
    // Position of the first song of that genre, -1 when none.
    int findSongWithGenre(const Genre* genre) const;
    int getLastTrackNumber() const;
    bool hasSongRefusedBy(GenreFilter& filter) const;
    bool isFullyProcessed() const;
    bool allSongsHaveOrbin() const;
    // The XOR of the songs' identifiers; "" when one lacks it.
    std::string getOrbinText() const;
    // The folder of the first song, null when there is none.
    const wchar_t* firstFolder() const;

    void updateProfile(Engine& engine);

    // Sort names ignoring case; with byFolder, equal names are told apart by
    // the first songs' folders, albums without songs last.
    static int compare(const Album* a, const Album* b, bool byFolder);

    uint32_t extra = 0;
    std::unique_ptr<wchar_t[]> name;
    std::unique_ptr<Profile> profile;
    bool hidden = false;
    std::vector<Song*> songs; // not owned
};

// An album offered by an outside store, with two texts of the host's.
class RecommendableAlbum : public Album {
public:
    void read(DataInput& input, int version) override;
    void write(DataOutput& output) override;

    std::unique_ptr<wchar_t[]> hostTextA;
    std::unique_ptr<wchar_t[]> hostTextB;
};

// Deletes through the virtual destructor; null is ignored.
void deleteAlbum(Album* album);

// A song's full path, a plain album name, or "artist@@album". Appends the
// albums found and returns how many.
int findAlbumsByKey(Engine& engine, const std::wstring& key, std::vector<Album*>& out);

// Album numbers of caches of version 1 to 4: while the map is installed the
// album reader enters each album under the number it reads and the song
// reader looks its album up there. One map per thread, so that loads on
// other threads do not share it.
void installAlbumNumberMap();
void removeAlbumNumberMap();
bool hasAlbumNumberMap();
// Null when the map is absent or has no album of that number.
Album* findAlbumByOldNumber(int32_t number);

} // namespace Tonvale
