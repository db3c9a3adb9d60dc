#pragma once
// Typical distances between song sets, the related albums and artists they
// rank, and the two path mixes that lead from seed song to seed song.

#include <vector>

namespace Tonvale {

class Album;
class Artist;
class Engine;
class GenreFilter;
class Song;

// The median-ish nearest distance of B's songs to the seeds A: sorted
// scores at index (n + 1) / 2, the last one for a single song, far for an
// empty A or B.
double typicalDistance(const std::vector<Song*>& seeds, const std::vector<Song*>& songs,
                       int profileWeight);

// The nearest albums (artists) of four songs or more with a profile, nearest
// first; none for an album (artist) without songs.
std::vector<Album*> relatedAlbums(Engine* engine, Album* album, int count);
std::vector<Artist*> relatedArtists(Engine* engine, Artist* artist, int count);

// One segment per seed, the first seed first and the last seed last, then
// ordered into a chain with the seeds fixed. One seed gives its plain mix.
std::vector<Song*> mixPath(Engine* engine, const std::vector<Song*>& seeds, GenreFilter* filter,
                           int profileWeight, int variety, int size, int unit, int separation,
                           int separationUnit);
// Seed, the songs nearest to points placed between it and the next seed,
// next seed, and so on.
std::vector<Song*> mixInterpolatedPath(Engine* engine, const std::vector<Song*>& seeds,
                                       GenreFilter* filter, int size, int unit, int separation,
                                       int separationUnit);

} // namespace Tonvale
