// The library filter and artist-role view (hidden marks), the failed-song
// list and the scan for work left for the identification services.

#include <algorithm>

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/orderings.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"
#include "library/records/genre.h"

namespace Tonvale {

namespace {

void showArtist(Artist* artist) {
    if (artist) artist->setHidden(false);
}

} // namespace

void Engine::setLibraryFilter(SongFilter* filter) {
    libraryFilter = filter;
    applyLibraryFilter();
}

void Engine::applyLibraryFilter() {
    // With no filter set, a temporary one stands in so that the marks are rebuilt by the same
    // path; it is freed on return.
    std::unique_ptr<SongFilter> temporary;
    SongFilter* filter = libraryFilter;
    if (!filter) {
        temporary = std::make_unique<SongFilter>(songFilterKindTemporary);
        filter = temporary.get();
    }
    // Everything starts hidden and the songs left visible then reveal their genre, album and
    // artists, so a group stays hidden when none of its songs pass.
    for (auto& genre : genres)
        genre->hidden = true;
    for (auto& artist : artists)
        artist->setHidden(true);
    for (auto& album : albums)
        album->hidden = true;

    const int role = artistRoleView;
    const int field = Song::fieldOfRole(role);
    for (size_t i = 0; i < songs.size(); ++i) {
        Song* song = songs[i].get();
        // The records and what they point to, ahead: expression filters read
        // titles and custom fields, and row tests lose nothing by it.
        prefetchSongsAhead(songs, i);
        if (filter->matchesChain(this, song))
            song->flags &= ~Song::Hidden;
        else
            song->flags |= Song::Hidden;
        // field is 0 for a role without a custom field. Otherwise a song that passes the filter is
        // still hidden when it has no entry for that role.
        if (!(song->flags & Song::Hidden) && field && !song->getCustomField(field))
            song->flags |= Song::Hidden;
        if (song->flags & Song::Hidden) continue;

        if (song->genre) song->genre->hidden = false;
        if (role == RoleMainArtist) {
            showArtist(song->artist);
        } else if (field) {
            showArtist(song->getRoleArtist(field));
        } else if (role == RoleAny) {
            std::vector<Artist*> all;
            song->getArtists(all);
            for (Artist* artist : all)
                showArtist(artist);
        }
        if (song->album) song->album->hidden = false;
    }
    // Waits for the song loop to end, since a later song can still reveal an artist.
    for (auto& artist : artists)
        if (!artist->isHidden()) artist->rebuildGenres();
}

void Engine::collectFailedSongs(std::vector<Song*>& out, bool notAnalyzedOnly) const {
    for (auto& song : songs) {
        if (song->flags & Song::Hidden) continue;
        if (!(song->flags & Song::Failed)) continue;
        if (notAnalyzedOnly && song->isAnalyzed()) continue;
        out.push_back(song.get());
    }
    // Sorts the whole list, including songs the caller had put in before the call.
    std::sort(out.begin(), out.end(), SomeAlgorithm());
}

void Engine::scanPendingWork() {
    SongFilter* active = listener ? getCurrentSongFilter(listener) : nullptr;
    for (auto& held : songs) {
        Song* song = held.get();
        // Tested first, so such a song counts as pending even when it is also Failed or Processed
        // or matches the active filter.
        if (song->flags & Song::AnalyzedLocally) {
            pendingWork = true;
            return;
        }
        if (song->flags & (Song::Failed | Song::Processed)) continue;
        // A filter with no rows excludes nothing here. The scan only ever raises pendingWork, so
        // finding no work leaves an earlier true in place.
        if (active && active->rowCount != 0 && active->matchesChain(this, song)) continue;
        pendingWork = true;
        return;
    }
}

} // namespace Tonvale
