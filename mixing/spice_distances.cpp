/*
 * Supplies the lookup keys for the per-artist, per-album and per-item factors, and the sum and
 * scaling distances.
 */
#include "mixing/spice_distances.h"

#include <string>

#include "library/model/song.h"

template <> Tonvale::Artist* DistanceTweaks<Tonvale::Artist>::keyOf(Tonvale::MusicData* item) {
    // The cast gives null for anything but a song; a null key missing from the map gets the
    // default factor.
    auto* song = dynamic_cast<Tonvale::Song*>(item);
    return song ? song->artist : nullptr;
}

template <> Tonvale::Album* DistanceTweaks<Tonvale::Album>::keyOf(Tonvale::MusicData* item) {
    auto* song = dynamic_cast<Tonvale::Song*>(item);
    return song ? song->album : nullptr;
}

template <>
Tonvale::MusicData* DistanceTweaks<Tonvale::MusicData>::keyOf(Tonvale::MusicData* item) {
    return item;
}

double ComboDistance::getDistance(Tonvale::MusicData* item) {
    double sum = 0;
    for (auto& distance : distances)
        sum += distance->getDistance(item);
    return sum;
}

// The name reads this->inner because the parameter of that name has already been moved from.
WeightedDistance::WeightedDistance(std::unique_ptr<Tonvale::SongDistance> inner, double factor)
    : inner(std::move(inner)), factor(factor),
      name(std::string("WeightedDistance ") + this->inner->getName()) {}
