#pragma once
// The acoustic profile of a group of songs (the group's mean analysis values,
// in library standard deviations from the library's mean) and the interface
// through which songs, artists, albums and playlists hand out theirs.

#include <cstdint>
#include <memory>

class DataInput;
class DataOutput;

namespace Tonvale {

constexpr int profileValueCount = 35;

class Profile {
public:
    Profile(const double* values, int32_t count);

    // Sum over the dimensions of the squared differences.
    double squaredDistance(const Profile& other) const;

    // Version byte 1, int32 count, 35 doubles.
    void writeVersioned(DataOutput& output) const;
    // Always returns a profile. A version byte other than 1 records
    // "Unsupported version (Profile)" on the stream and reading goes on; a
    // short stream fails it too. The caller checks the stream's failed flag
    // and drops the profile when it is set.
    static std::unique_ptr<Profile> readVersioned(DataInput& input);

    // Diagnostic dump on standard output.
    void print() const;

    int32_t count;
    double values[profileValueCount];
};

// getProfileType values.
enum ProfileType {
    SongProfileType = 0,
    ArtistProfileType = 1,
    AlbumProfileType = 2,
    PlaylistProfileType = 5,
    VirtualProfileType = 100
};

class ProfileProvider {
public:
    virtual ~ProfileProvider() = default;
    // Null when the item has none; the provider keeps ownership.
    virtual Profile* getProfile() = 0;
    // The object behind the provider (the song, artist, album or playlist).
    virtual void* getProfileAssociation() = 0;
    virtual int getProfileType() = 0;
};

} // namespace Tonvale
