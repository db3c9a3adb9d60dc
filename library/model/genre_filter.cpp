/*
 * Decides which songs, albums, artists and genres pass a selection. The base filter turns its
 * chosen genres into a table indexed by genre number, which its tests then consult, so a changed
 * choice takes effect only once the table is rebuilt. The engine filter puts its own conditions on
 * top and judges albums and artists by looking for one song that meets them all. Its single genre,
 * when set, takes the place of the genre set.
 */
#include "library/model/genre_filter.h"

#include <algorithm>

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"
#include "library/records/genre.h"

namespace Tonvale {

// Genres are told apart by number alone, so two genres sharing a number pass or fail together.
bool GenreFilter::acceptsGenre(const Genre* genre) {
    if (!genre || !table_) return false;
    // Negative numbers never index the table.
    return genre->number >= 0 && genre->number < tableLength_ && table_[genre->number] != 0;
}

bool GenreFilter::accepts(const Song* song) {
    if (!song) return false;
    if (skipHidden && (song->flags & Song::Hidden)) return false;
    if (!table_) return true;
    return acceptsGenre(song->genre);
}

// One song of a chosen genre is enough. An album without songs passes only while there is no
// table.
bool GenreFilter::acceptsAlbum(const Album* album) {
    if (!album) return false;
    if (skipHidden && album->hidden) return false;
    if (!table_) return true;
    for (const Song* song : album->songs)
        if (acceptsGenre(song->genre)) return true;
    return false;
}

// Goes by the artist's own genre list; the songs are not looked at.
bool GenreFilter::acceptsArtist(const Artist* artist) {
    if (!artist) return false;
    if (skipHidden && artist->isHidden()) return false;
    if (!table_) return true;
    for (const Genre* genre : artist->genres)
        if (acceptsGenre(genre)) return true;
    return false;
}

// Passing chosenGenres() back in is allowed: the list stays as it is and only the table is rebuilt
// from it.
void GenreFilter::setGenres(const std::vector<Genre*>& chosen) {
    if (&chosen != &chosen_) chosen_ = chosen;
    rebuildTable();
}

void GenreFilter::clearGenres() {
    chosen_.clear();
    rebuildTable();
}

void GenreFilter::removeGenre(const Genre* genre) {
    auto found = std::find(chosen_.begin(), chosen_.end(), genre);
    if (found != chosen_.end()) chosen_.erase(found);
}

void GenreFilter::rebuildTable() {
    table_.reset();
    tableLength_ = 0;
    int32_t highest = -1;
    for (const Genre* genre : chosen_)
        if (genre && genre->number > highest) highest = genre->number;
    // An empty set leaves no table, which lets every genre pass; so does a set
    // whose genres all lack a usable number.
    if (highest < 0) return;
    tableLength_ = highest + 1;
    // The trailing parentheses zero the table, so numbers not chosen are refused. Genres numbered
    // 2 and 5 give six slots, with 1 in slots 2 and 5.
    table_.reset(new uint8_t[size_t(tableLength_)]());
    for (const Genre* genre : chosen_)
        if (genre && genre->number >= 0) table_[genre->number] = 1;
}

std::unique_ptr<SongFilter> (*expressionFilterMaker)(const wchar_t* text) = nullptr;

// The base class starts with skipHidden on and its song test checks it, so each constructor turns
// it off.
EngineFilter::EngineFilter(Engine* owner, SongFilter* filter) : engine(owner), songFilter(filter) {
    skipHidden = false;
}

EngineFilter::EngineFilter(Engine* owner, SongFilter* filter, Genre* onlyGenre)
    : engine(owner), songFilter(filter), genre(onlyGenre) {
    skipHidden = false;
}

EngineFilter::EngineFilter(Engine* owner, SongFilter* filter, GenreFilter* furtherFilter)
    : engine(owner), songFilter(filter), further(furtherFilter) {
    skipHidden = false;
}

EngineFilter::~EngineFilter() = default;

bool EngineFilter::accepts(const Song* song) {
    if (!song) return false;
    if (genre) {
        if (song->genre != genre) return false;
    } else if (genreSetInUse && !GenreFilter::accepts(song)) {
        return false;
    }
    if (songFilter && !songFilter->matchesChain(engine, song)) return false;
    if (further && !further->accepts(song)) return false;
    return true;
}

bool EngineFilter::acceptsGenre(const Genre* candidate) {
    if (genre) return candidate == genre;
    if (genreSetInUse) return GenreFilter::acceptsGenre(candidate);
    return true;
}

// The genre set test only rules albums out early. The same song must then pass every condition, so
// one song with the right genre and another matching the song filter do not suffice.
bool EngineFilter::acceptsAlbum(const Album* album) {
    if (!album) return false;
    if (!genre && genreSetInUse && !GenreFilter::acceptsAlbum(album)) return false;
    for (const Song* song : album->songs)
        if (accepts(song)) return true;
    return false;
}

// With a single genre or no genre set in use, the artist's genre list is skipped and the songs
// alone decide.
bool EngineFilter::acceptsArtist(const Artist* artist) {
    if (!artist) return false;
    if (genre || !genreSetInUse || GenreFilter::acceptsArtist(artist)) {
        for (const Song* song : artist->getSongs(nullptr))
            if (accepts(song)) return true;
    }
    return false;
}

// From here on the set is consulted, though a single genre still takes precedence over it.
void EngineFilter::setGenres(const std::vector<Genre*>& chosen) {
    genreSetInUse = true;
    GenreFilter::setGenres(chosen);
}

} // namespace Tonvale
