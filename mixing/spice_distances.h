#pragma once
// Distances that spices wrap around the distance of a recipe: factors per
// artist, album or song, sums and scalings.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/model/song_distance.h"

namespace Tonvale {
class Album;
class Artist;
} // namespace Tonvale

// The inner distance divided by a factor looked up by a key of the item (the
// default factor when the key is not in the map); a factor of 0 leaves the
// distance as it is.
template <typename Key> class DistanceTweaks : public Tonvale::ModifierDistance {
public:
    DistanceTweaks(std::unique_ptr<Tonvale::SongDistance> inner, std::map<Key*, double> factors,
                   double defaultFactor)
        : ModifierDistance(std::move(inner)), factors(std::move(factors)),
          defaultFactor(defaultFactor) {}
    double getDistance(Tonvale::MusicData* item) override {
        const double distance = inner->getDistance(item);
        const auto found = factors.find(keyOf(item));
        const double factor = found == factors.end() ? defaultFactor : found->second;
        return factor == 0 ? distance : distance / factor;
    }

    std::map<Key*, double> factors;
    double defaultFactor;

private:
    static Key* keyOf(Tonvale::MusicData* item);
};

template <> Tonvale::Artist* DistanceTweaks<Tonvale::Artist>::keyOf(Tonvale::MusicData* item);
template <> Tonvale::Album* DistanceTweaks<Tonvale::Album>::keyOf(Tonvale::MusicData* item);
template <> Tonvale::MusicData* DistanceTweaks<Tonvale::MusicData>::keyOf(Tonvale::MusicData* item);

class ArtistDistanceTweaks : public DistanceTweaks<Tonvale::Artist> {
public:
    using DistanceTweaks::DistanceTweaks;
    const char* getName() const override { return "ArtistDistanceTweaks"; }
};

class AlbumDistanceTweaks : public DistanceTweaks<Tonvale::Album> {
public:
    using DistanceTweaks::DistanceTweaks;
    const char* getName() const override { return "AlbumDistanceTweaks"; }
};

class SongDistanceTweaks : public DistanceTweaks<Tonvale::MusicData> {
public:
    using DistanceTweaks::DistanceTweaks;
    const char* getName() const override { return "SongDistanceTweaks"; }
};

// The sum of its distances.
class ComboDistance : public Tonvale::SongDistance {
public:
    double getDistance(Tonvale::MusicData* item) override;
    const char* getName() const override { return "ComboDistance"; }

    std::vector<std::unique_ptr<Tonvale::SongDistance>> distances;
};

// The factor times the inner distance.
class WeightedDistance : public Tonvale::SongDistance {
public:
    WeightedDistance(std::unique_ptr<Tonvale::SongDistance> inner, double factor);
    double getDistance(Tonvale::MusicData* item) override {
        return factor * inner->getDistance(item);
    }
    const char* getName() const override { return name.c_str(); }

    std::unique_ptr<Tonvale::SongDistance> inner;
    double factor;

private:
    std::string name;
};
