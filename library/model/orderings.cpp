/*
 * Turns three-way comparisons into less-than answers; where an order has several keys, a later key
 * is consulted only when the earlier ones tie. compareArtistNames and compareSongs carry the fuzzy
 * comparison that the artist, song and song-list predicates share, so these agree on which names
 * count as equal.
 */
#include "library/model/orderings.h"

#include <cwchar>

#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/song.h"

namespace Tonvale {

namespace {

const wchar_t* orEmpty(const wchar_t* text) {
    return text ? text : L"";
}

int compareArtistNames(const Artist* a, const Artist* b) {
    return compareNames(a ? a->getSortName() : L"", b ? b->getSortName() : L"");
}

int compareSongs(const Song* a, const Song* b) {
    // Subtracting the null tests puts a null song first: null against a song gives 0 - 1 = -1, and
    // two nulls give 0.
    if (!a || !b) return (a != nullptr) - (b != nullptr);
    int r = compareArtistNames(a->artist, b->artist);
    if (r) return r;
    r = compareNames(a->album ? a->album->getSortName() : L"",
                     b->album ? b->album->getSortName() : L"");
    if (r) return r;
    r = compareNames(a->getSortTitle(), b->getSortTitle());
    if (r) return r;
    return compareNames(orEmpty(a->directory), orEmpty(b->directory));
}

} // namespace

// Both songs must be non-null here; only their texts may be null.
bool SongFileCompare::operator()(const Song* a, const Song* b) const {
    int r = wcsCaseCompare(orEmpty(a->fileName), orEmpty(b->fileName));
    if (r != 0) return r < 0;
    return wcsCaseCompare(orEmpty(a->directory), orEmpty(b->directory)) < 0;
}

bool ArtistSmushCompare::operator()(const Artist* a, const Artist* b) const {
    return compareArtistNames(a, b) < 0;
}

bool ArtistFullCompare::operator()(const Artist* a, const Artist* b) const {
    int r = compareArtistNames(a, b);
    if (r != 0) return r < 0;
    return wcscmp(a->getName(), b->getName()) < 0;
}

bool AlbumCompare::operator()(const Album* a, const Album* b) const {
    return Album::compare(a, b, byFolder) < 0;
}

bool TrackCompare::operator()(const Song* a, const Song* b) const {
    return a->track < b->track;
}

bool SomeAlgorithm::operator()(const Song* a, const Song* b) const {
    return compareSongs(a, b) < 0;
}

bool SomeAlgorithm2::operator()(const std::vector<Song*>& a, const std::vector<Song*>& b) const {
    // Two empty lists give false both ways and so count as equal. front is reached only when both
    // lists hold a song.
    if (a.empty() || b.empty()) return a.empty() && !b.empty();
    return SomeAlgorithm()(a.front(), b.front());
}

bool SomeAlgorithm2::operator()(const std::vector<Song*>* a, const std::vector<Song*>* b) const {
    // The shared empty vector sends a null list down the empty-list path above.
    static const std::vector<Song*> none;
    return (*this)(a ? *a : none, b ? *b : none);
}

} // namespace Tonvale
