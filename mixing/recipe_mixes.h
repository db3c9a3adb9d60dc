#pragma once
// Mixes steered by a recipe: the entries per kind of seed, the regeneration
// of a remembered mix, and the seed test of a recipe's conditions. The
// recipe stays the caller's (its book must outlive the mix).

#include <vector>

class BySongs;
class Expression;
class Recipe;

namespace Tonvale {

class Album;
class Artist;
class Engine;
class Genre;
class GenreFilter;
class MixEngine;
class MusicData;
class Song;

void mixSongs(Engine* engine, const std::vector<MusicData*>& seeds, std::vector<Song*>& out,
              GenreFilter* filter, Recipe* recipe, int size, int unit, bool keepSeeds,
              bool remember, int separation, int separationUnit);
// Up to four seeds drawn from the pool (which loses them).
void mixSongPool(Engine* engine, std::vector<Song*>& pool, std::vector<Song*>& out,
                 GenreFilter* filter, Recipe* recipe, int size, int unit, int separation,
                 int separationUnit);
// An empty pool runs no mix and leaves out untouched. With remember, the
// seeds drawn are remembered (the whole pool when it had fewer than five).
void mixGenres(Engine* engine, const std::vector<Genre*>& genres, std::vector<Song*>& out,
               GenreFilter* filter, Recipe* recipe, int size, int unit, bool remember,
               int separation, int separationUnit);
void mixArtists(Engine* engine, const std::vector<Artist*>& artists, std::vector<Song*>& out,
                GenreFilter* filter, Recipe* recipe, int size, int unit, bool remember,
                int separation, int separationUnit);
void mixAlbums(Engine* engine, const std::vector<Album*>& albums, std::vector<Song*>& out,
               GenreFilter* filter, Recipe* recipe, int size, int unit, bool remember,
               int separation, int separationUnit);

// Regenerates a remembered mix with the recipe and replaces its songs. A
// mix with no seed (or no recipe) keeps its songs and answers false.
bool remixBySongs(Engine* engine, BySongs& mix, GenreFilter* filter, Recipe* recipe, int size,
                  int unit, int separation, int separationUnit, bool keepCurrentSongs);

// The condition tested against the seeds in the mix's context; false
// without a context.
bool matchSeeds(MixEngine& mix, Expression* condition, const std::vector<MusicData*>& seeds,
                bool matchAny);

} // namespace Tonvale
