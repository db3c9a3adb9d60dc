/*
 * Computes what the field leaves give for the context's current item. The number leaves share one
 * evaluate, which fetches the item and answers 0 without it, so each songValue may count on a song
 * and guards only its artist or album link. The artist type and buddy leaves fetch the item
 * themselves, while the genre name comes from the context's genre and needs no song.
 */
#include "expression/song_field_expressions.h"

#include <set>
#include <vector>

#include "expression/expression_context.h"
#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/buddy_record.h"
#include "library/records/genre.h"

using Tonvale::Song;

namespace {

// A song without a genre adds none.
double distinctGenres(const std::vector<Song*>& songs) {
    // Genres are told apart by address, not by name: songs with genres A, A, none and B give 2.
    std::set<const Tonvale::Genre*> genres;
    for (const Song* song : songs)
        if (song && song->genre) genres.insert(song->genre);
    return static_cast<double>(genres.size());
}

} // namespace

double SongFieldExpression::evaluate(ExpressionContext& context) {
    const Song* song = currentItem(context);
    return song ? songValue(*song) : 0.0;
}

double IsStreamExpression::songValue(const Song& song) const {
    return song.isStream() ? 1.0 : 0.0;
}
double ArtistTracksExpression::songValue(const Song& song) const {
    if (!song.artist) return 0.0;
    // An artist of this name gives 0 whatever its songCount says.
    if (wcsCaseCompare(song.artist->getName(), L"Various Artists") == 0) return 0.0;
    return song.artist->songCount;
}
double ArtistAlbums::songValue(const Song& song) const {
    return song.artist ? static_cast<double>(song.artist->albums.size()) : 0.0;
}
double ArtistGenres::songValue(const Song& song) const {
    if (!song.artist) return 0.0;
    std::vector<Song*> songs;
    // The songs are gathered into a new list at each evaluation, where albumgenres reads the
    // album's own list.
    song.artist->collectViewSongs(songs, nullptr, nullptr);
    return distinctGenres(songs);
}
double AlbumTracksExpression::songValue(const Song& song) const {
    return song.album ? static_cast<double>(song.album->songs.size()) : 0.0;
}
double AlbumArtistsExpression::songValue(const Song& song) const {
    if (!song.album) return 0.0;
    if (wcsCaseCompare(song.album->getName(), L"Miscellaneous") == 0) return 0.0;
    return song.album->countArtists();
}
double AlbumGenres::songValue(const Song& song) const {
    return song.album ? distinctGenres(song.album->songs) : 0.0;
}

// Separate from SongFieldExpression because that class's evaluate is final and says nothing about
// a missing song, while this one may log it.
double ArtistTypeExpression::evaluate(ExpressionContext& context) {
    const Song* song = currentItem(context);
    if (!song) {
        if (logExceptions) logMessage(0, L"Missing song reference for artist type.");
        return 0.0;
    }
    return song->artist ? static_cast<double>(song->artist->type) : 0.0;
}

std::string BuddyExpression::evaluateString(ExpressionContext& context) {
    const Song* song = currentItem(context);
    if (!song) return std::string();
    // Two links lead to the name, song to engine and engine to buddy record; either may be null
    // and then gives an empty string.
    const auto* engine = song->getCustomFieldPointer<Tonvale::Engine>(Song::FieldOwningEngine);
    if (!engine) return std::string();
    const auto* buddy =
        engine->getCustomFieldPointer<Tonvale::BuddyRecord>(Tonvale::Engine::FieldHostObject);
    return buddy ? toNarrowString(buddy->name) : std::string();
}

std::string GenreNameExpression::evaluateString(ExpressionContext& context) {
    return context.currentGenre ? toNarrowString(context.currentGenre->getName()) : std::string();
}
