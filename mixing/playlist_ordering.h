#pragma once
// Orders a finished playlist in place: shuffled, alternating calm and
// energetic songs, chained so that neighbours sound alike (or unlike), or
// varied so that each song differs from the one before. Randomness comes
// from rand(), so a seeded generator gives the same order every run.

#include <cstdint>
#include <vector>

namespace Tonvale {

class Profile;
class ProfileProvider;
class Song;

// One byte per position, non-zero fixes the song there. Positions past the
// end of a shorter mask are free.
using FixedMask = std::vector<uint8_t>;

enum OrderKind {
    ShuffleOrder = 0,
    EnergyOrder = 1,
    CloseNeighboursOrder = 2,
    FarNeighboursOrder = 3,
    VariedOrder = 5
};

// False for a kind not listed above (the list stays); two songs are always
// shuffled.
bool orderSongs(std::vector<Song*>& songs, int kind);

// Analysis values 12, 25, 23 and 32 summed; 0 without analysis.
double energyScore(const Song* song);
double energyScore(const Profile* profile);
// The squared profile distance; 1e12 (and a log line) when one is missing.
double distanceSquared(ProfileProvider* a, ProfileProvider* b);

// Where the song at g adds the least (minimise) or most distance; g when
// every position is fixed or the list is too short to compare.
int bestInsertPosition(const std::vector<Song*>& list, int g, bool minimise, const FixedMask* mask);
int bestInsertPosition(const std::vector<ProfileProvider*>& list, int g, bool minimise,
                       const FixedMask* mask);

// A random start, a greedy chain, then at most 200 improving swaps.
void orderByDistance(std::vector<Song*>& list, bool minimise, const FixedMask* mask);
void orderByDistance(std::vector<ProfileProvider*>& list, bool minimise, const FixedMask* mask);

// High, low, high, low ... from the two energy halves, each shuffled.
void orderByEnergy(std::vector<Song*>& songs);
// Each pick differs from the song before (and, when asked, the one before
// that); songs without analysis go last, shuffled.
void orderVaried(std::vector<Song*>& songs, bool usePreviousButOne);

} // namespace Tonvale
