#pragma once
// Distances that rank candidate songs, profiles and profile providers against
// seeds; smaller means more similar. Some answer sentinels instead of a
// distance (farSongDistance, noProfileDistance, rejectedProfileDistance).
// A distance serves one thread at a time and never owns the items it is
// given.

#include <memory>
#include <vector>

namespace Tonvale {

class MusicData;
class Profile;
class ProfileProvider;

// An avoided or excluded song, or no seed to compare with.
constexpr double farSongDistance = 16000000001.0;
// A provider without profile.
constexpr double noProfileDistance = 1e12;
// A profile that is a seed itself, or nearer to a rejected profile.
constexpr double rejectedProfileDistance = -1.0;
// The profile term of DistanceWithProfile for an item without profile.
constexpr double defaultSquaredProfileDistance = 196.0;
// Analysis sums stop growing past this; anything above it means "far".
constexpr double analysisDistanceLimit = 1.6e10;

class SongDistance {
public:
    virtual ~SongDistance() = default;
    virtual double getDistance(MusicData* item) = 0;
    virtual const char* getName() const = 0;
};

// Wraps an inner distance that it owns; the tweaks of the mixing code derive
// from it.
class ModifierDistance : public SongDistance {
public:
    explicit ModifierDistance(std::unique_ptr<SongDistance> inner) : inner(std::move(inner)) {}
    // Deletes the inner distance held before.
    void setInner(std::unique_ptr<SongDistance> distance) { inner = std::move(distance); }

    std::unique_ptr<SongDistance> inner;
};

// The weighted analysis distance to one seed.
class BasicSongDistance : public SongDistance {
public:
    explicit BasicSongDistance(MusicData* seed) : seed(seed) {}
    double getDistance(MusicData* item) override;
    const char* getName() const override { return "BasicSongDistance"; }

    MusicData* seed;
};

// Analysis differences weighted by the profile's values, plus the squared
// distance of the item's profile to the profile, weighted by (n*652/14)^2.
class DistanceWithProfile : public SongDistance {
public:
    DistanceWithProfile(Profile* profile, int n, MusicData* seed);
    double getDistance(MusicData* item) override;
    const char* getName() const override { return "DistanceWithProfile"; }

    double profileWeight;
    int n;
    MusicData* seed;
    Profile* profile; // not owned; null weights every difference by 1
};

// DistanceWithProfile to the nearest seed, each seed weighted by its own
// profile; an item nearer to an avoided song, or excluded, is far.
class MultiSongDistanceWithProfile : public DistanceWithProfile {
public:
    explicit MultiSongDistanceWithProfile(int n) : DistanceWithProfile(nullptr, n, nullptr) {}
    double getDistance(MusicData* item) override;
    const char* getName() const override { return "MultiSongDistanceWithProfile"; }

    std::vector<MusicData*> seeds;
    std::vector<MusicData*> avoided;
    std::vector<MusicData*> excluded;
};

class Engine;

// The analysis distance to the nearest seed; an item nearer to an avoided
// song, or excluded, is far.
class MultiSongDistance : public SongDistance {
public:
    explicit MultiSongDistance(Engine* engine) : engine(engine) {}
    double getDistance(MusicData* item) override;
    const char* getName() const override { return "MultiSongDistance"; }

    Engine* engine; // not owned
    std::vector<MusicData*> seeds;
    std::vector<MusicData*> avoided;
    std::vector<MusicData*> excluded;
};

class ProfileDistance {
public:
    virtual ~ProfileDistance() = default;
    virtual double getDistance(Profile* profile) = 0;
};

// Squared distance to the nearest seed profile; the first seed itself, or a
// profile nearer to a rejected one, answers rejectedProfileDistance.
class MultiProfileDistance : public ProfileDistance {
public:
    double getDistance(Profile* profile) override;

    std::vector<Profile*> seeds;
    std::vector<Profile*> rejected;
};

class ProfileProviderDistance {
public:
    virtual ~ProfileProviderDistance() = default;
    virtual double getDistance(ProfileProvider* provider) = 0;
};

// Squared distance of the provider's profile to one profile.
class BasicProfileDistance : public ProfileProviderDistance {
public:
    explicit BasicProfileDistance(Profile* profile) : profile(profile) {}
    double getDistance(ProfileProvider* provider) override;

    Profile* profile; // not owned
};

// A profile distance asked for the provider's profile.
class ProfileDistanceAdaptor : public ProfileProviderDistance {
public:
    explicit ProfileDistanceAdaptor(ProfileDistance* distance) : distance(distance) {}
    double getDistance(ProfileProvider* provider) override;

    ProfileDistance* distance; // not owned
};

} // namespace Tonvale
