#pragma once
// Small operations on song sets around a mix: the one song that best
// represents several copies of a recording, the copies of a list, keeping
// analysed items only, and restricting a filter to the genres of some
// songs, albums or artists.

#include <memory>
#include <vector>

namespace Tonvale {

class Album;
class Artist;
class GenreFilter;
class MusicData;
class Song;

// Narrows the list (highest bitrate, not "Various Artists" when another
// artist is there, not a "Miscellaneous" or smaller album) and picks one of
// what is left at random. A step that would leave no song is skipped; null
// for an empty list.
Song* chooseRepresentative(std::vector<Song*>& songs);
// One mark per song: 1 for a copy of another song of the list that was
// chosen to represent it by fingerprint, 0 otherwise.
std::unique_ptr<int[]> markDuplicates(const std::vector<Song*>& songs);
// Removes the items without analysis; true when more than one remains.
bool keepAnalysed(std::vector<MusicData*>& items);
bool keepAnalysed(std::vector<Song*>& items);

// Hands the genres met (each once, in order) to the filter's setGenres,
// even when there are none. Of a list of music items only library songs
// count.
void restrictToGenres(GenreFilter& filter, const std::vector<MusicData*>& items);
void restrictToGenres(GenreFilter& filter, Song* song);
void restrictToGenres(GenreFilter& filter, const std::vector<Song*>& songs);
void restrictToGenres(GenreFilter& filter, Album* album);
void restrictToGenres(GenreFilter& filter, const std::vector<Album*>& albums);
void restrictToGenres(GenreFilter& filter, Artist* artist);
void restrictToGenres(GenreFilter& filter, const std::vector<Artist*>& artists);

} // namespace Tonvale
