#pragma once
// Small analysis helpers shared by the engine, the distances and the mixing
// code: the plain mean analysis of a group, the weighted analysis distance of
// two items, a duplicate test and the library's random unit.

#include <cstdint>
#include <vector>

namespace Tonvale {

class MusicData;
class Song;

// Built-in statistics, used while the library is too small for its own.
extern const double builtInMeans[35];
extern const double builtInDeviations[35];
// Weights of analysis values 0 to 32 in analysisDistance.
constexpr int analysisWeightCount = 33;
extern const double analysisWeights[analysisWeightCount];

// The mean of each value over the analysed items, truncated toward zero;
// false (values untouched) when fewer than `minimum` items are analysed.
bool averageAnalysis(int16_t* values, const std::vector<MusicData*>& items, int minimum);
bool averageAnalysis(int16_t* values, const std::vector<Song*>& items, int minimum);

// Sum of ((a_i - b_i) * w_i)^2 over values 0 to 32, returned as soon as it
// exceeds 1.6e10. Callers pass analysed items.
double analysisDistance(const MusicData& a, const MusicData& b);

// Same artist object and titles equal by compareNames.
bool sameArtistAndTitle(const Song& a, const Song& b);

// rand() / 2147483647.0, in [0, 1].
double randomUnit();

} // namespace Tonvale
