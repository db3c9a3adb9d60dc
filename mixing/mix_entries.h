#pragma once
// The mixes a host asks for by kind of seed (songs, a pool of songs, genres,
// artists, albums), the remembered last mix and its regeneration. Each entry
// runs a mix engine of its own and copies the result into the caller's list.

#include <memory>
#include <vector>

class BySongs;
class ListGenerator;

namespace Tonvale {

class Album;
class Artist;
class Engine;
class Genre;
class GenreFilter;
class MusicData;
class Song;

void mixSongs(Engine* engine, const std::vector<MusicData*>& seeds, std::vector<Song*>& out,
              GenreFilter* filter, int profileWeight, int variety, int size, int unit,
              bool keepSeeds, bool remember, int separation, int separationUnit);
// Up to four seeds drawn from the pool (which loses them); the profile
// weight is at least 100.
void mixSongPool(Engine* engine, std::vector<Song*>& pool, std::vector<Song*>& out,
                 GenreFilter* filter, int profileWeight, int variety, int size, int unit,
                 int separation, int separationUnit);
// An empty pool runs no mix and leaves out untouched. With remember, the
// seeds drawn are remembered (the whole pool when it had fewer than five).
void mixGenres(Engine* engine, const std::vector<Genre*>& genres, std::vector<Song*>& out,
               GenreFilter* filter, int profileWeight, int variety, int size, int unit,
               bool remember, int separation, int separationUnit);
void mixArtists(Engine* engine, const std::vector<Artist*>& artists, std::vector<Song*>& out,
                GenreFilter* filter, int profileWeight, int variety, int size, int unit,
                bool remember, int separation, int separationUnit);
void mixAlbums(Engine* engine, const std::vector<Album*>& albums, std::vector<Song*>& out,
               GenreFilter* filter, int profileWeight, int variety, int size, int unit,
               bool remember, int separation, int separationUnit);

// The pools of the entries above: analysed songs that pass the filter.
std::vector<Song*> genrePool(Engine* engine, const std::vector<Genre*>& genres,
                             GenreFilter* filter);
std::vector<Song*> artistPool(const std::vector<Artist*>& artists, GenreFilter* filter);
std::vector<Song*> albumPool(const std::vector<Album*>& albums, GenreFilter* filter);
// A pool under five songs gives all of them and stays whole; otherwise four
// songs drawn at random and removed from it.
std::vector<Song*> drawPoolSeeds(std::vector<Song*>& pool);

// Remembers the mix as the process's last mix (a BySongs).
void rememberMix(const std::vector<MusicData*>& seeds, const std::vector<Song*>& songs,
                 int profileWeight);
void setLastMix(std::unique_ptr<ListGenerator> generator);

// Regenerates a remembered mix and replaces its songs. A mix with no seed
// keeps its songs and answers false.
bool remixBySongs(Engine* engine, BySongs& mix, GenreFilter* filter, int variety, int size,
                  int unit, int separation, int separationUnit);

} // namespace Tonvale
