#pragma once
// Seeds: what a listener starts a recommendation from, written as a kind byte
// and the seed's data. Offered to a host; nothing here sends them.

#include <cstdint>
#include <string>

class DataOutput;

namespace Tonvale {

class Profile;

class Seed {
public:
    virtual ~Seed() = default;
    virtual void write(DataOutput& output) const = 0;
};

// Byte kind, then the profile's versioned record.
class ProfileSeed : public Seed {
public:
    ProfileSeed(const Profile* profile, int kind) : profile(profile), kind(kind) {}
    void write(DataOutput& output) const override;

    const Profile* profile; // not owned
    int kind;
};

// Byte 6, 35 shorts, a presence flag and the profile when there is one.
class SongSeed : public Seed {
public:
    SongSeed(const Profile* profile, const int16_t* analysis)
        : profile(profile), analysis(analysis) {}
    void write(DataOutput& output) const override;

    const Profile* profile;  // not owned, may be null
    const int16_t* analysis; // 35 values, not owned
};

// Byte 1, then the name.
class ArtistSeed : public Seed {
public:
    explicit ArtistSeed(std::wstring name) : name(std::move(name)) {}
    void write(DataOutput& output) const override;

    std::wstring name;
};

// Byte 3, then both names.
class AlbumSeed : public Seed {
public:
    AlbumSeed(std::wstring firstName, std::wstring secondName)
        : firstName(std::move(firstName)), secondName(std::move(secondName)) {}
    void write(DataOutput& output) const override;

    std::wstring firstName;
    std::wstring secondName;
};

// Byte 5, both names, then the number.
class SongNameSeed : public Seed {
public:
    SongNameSeed(std::wstring firstName, std::wstring secondName, int32_t number)
        : firstName(std::move(firstName)), secondName(std::move(secondName)), number(number) {}
    void write(DataOutput& output) const override;

    std::wstring firstName;
    std::wstring secondName;
    int32_t number;
};

} // namespace Tonvale
