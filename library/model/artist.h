#pragma once
// The library's record of one performer or creator: its albums, the genres of
// its visible songs, an acoustic profile and what the identification service
// said about it, with its record in the cache file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "library/records/custom_field_container.h"
#include "library/records/profile.h"

namespace Tonvale {

class Album;
class Engine;
class Genre;
class GenreFilter;
class Song;

// Artist roles of a song. Any other value means every role.
constexpr int RoleMainArtist = 1;
constexpr int RoleComposer = 14;
constexpr int RoleConductor = 15;
constexpr int RoleOrchestra = 16;
constexpr int RoleLyricist = 17;
constexpr int RoleAny = -1;

class Artist : public CustomFieldContainer, public ProfileProvider {
public:
    // Flag bits. Hidden is run-time state and is never stored.
    static constexpr uint32_t Hidden = 0x1;
    static constexpr uint32_t HasArtistId = 0x8;
    static constexpr uint32_t ServerProfileUsed = 0x10;

    // Custom field ids.
    static constexpr int FieldRelatedArtists = 200; // owned int32_t[count + 1]
    static constexpr int FieldUserFields = 201;     // owned StringMap*
    static constexpr int FieldOwningEngine = 202;   // Engine*, never stored

    static constexpr int serverProfileSize = 36; // 35 values, then a count

    Artist();
    ~Artist() override;

    void freeCustomField(int id, CustomFieldValue value) override;
    CustomFieldValue readCustomField(DataInput& input, int id, void* context) override;
    bool isCustomFieldStored(int id, CustomFieldValue value) override;
    void writeCustomField(DataOutput& output, int id, CustomFieldValue value,
                          void* context) override;

    Profile* getProfile() override { return profile.get(); }
    void* getProfileAssociation() override { return this; }
    int getProfileType() override { return 1; }

    const wchar_t* getName() const { return name ? name.get() : L""; }
    void setName(const wchar_t* text); // copies; null gives ""
    const wchar_t* getSortName() const;
    bool isHidden() const { return (flags & Hidden) != 0; }
    void setHidden(bool on);

    void setHasArtistId(bool on);
    bool hasArtistId() const { return (flags & HasArtistId) != 0; }
    const uint8_t* getArtistId() const { return hasArtistId() ? artistId : nullptr; }
    std::string getArtistIdText() const;

    // Kept in album order with albums-by-folder on; no repeats.
    void addAlbum(Album* album);
    void removeAlbum(Album* album);
    // Drops every album in which no song has this artist in any role.
    void pruneAlbums();

    bool hasGenre(const Genre* genre) const;
    // Appends a visible song's genre when it is not listed yet.
    void addGenreOf(const Song* song);
    void rebuildGenres();

    // Songs in which the artist has the role, album by album; count counts
    // them all, out receives those the filter (when given) accepts.
    void collectSongs(std::vector<Song*>& out, GenreFilter* filter, int* count, int role) const;
    // collectSongs with the library's artist-role view.
    void collectViewSongs(std::vector<Song*>& out, GenreFilter* filter, int* count) const;
    std::vector<Song*> getSongs(GenreFilter* filter) const;
    // A visible song in the viewed role that the filter refuses.
    bool hasSongRefusedBy(GenreFilter& filter) const;

    void updateProfile(Engine& engine, bool rebuildGenreList);
    // Null without a server profile.
    std::unique_ptr<Profile> makeServerProfile(const double* means, const double* deviations) const;

    void read(DataInput& input, int version);
    void write(DataOutput& output);

    std::unique_ptr<wchar_t[]> name;
    std::unique_ptr<Profile> profile;
    int32_t songCount = 0;
    uint32_t flags = 0;
    int32_t serverTime = 0;
    uint32_t type = 0;
    int32_t serverArtistId = 0;
    uint8_t artistId[16] = {};
    std::unique_ptr<double[]> serverProfile; // serverProfileSize values
    uint32_t serverExtra = 0;
    std::vector<Genre*> genres; // not owned
    std::vector<Album*> albums; // not owned
};

// Deletes through the virtual destructor; null is ignored.
void deleteArtist(Artist* artist);

} // namespace Tonvale
