// Finding one library song from outside knowledge (a path, a fingerprint, an
// artist with a title and a duration), in the library and then in the
// archive library beside the cache; finding filters by name.

#include <cstdlib>
#include <cwchar>

#include "foundation/text_utilities.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/genre_filter.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"
#include "library/records/fingerprint.h"

namespace Tonvale {

namespace {

// The first processed match wins at once; else the last analysed match, else
// the first match. `processed` tells whether the walk ended on a processed one.
template <typename Matches>
Song* preferredMatch(const std::vector<Song*>& candidates, Matches matches, bool& processed) {
    Song* best = nullptr;
    processed = false;
    for (Song* song : candidates) {
        if (!matches(song)) continue;
        if (song->flags & Song::Processed) {
            processed = true;
            return song;
        }
        // A later analysed match replaces the one held, a later unanalysed match does not: with
        // matches A unanalysed, B analysed, C unanalysed, D analysed, and none processed, D is
        // returned.
        if (!best || song->isAnalyzed()) best = song;
    }
    return best;
}

// The callers get here only when their own library gave no processed song, so a processed archive
// song outranks what they hold. Otherwise the library's song stays, and an unprocessed archive
// song only fills a gap.
Song* preferArchive(Song* best, Song* fromArchive) {
    if (fromArchive && (!best || (fromArchive->flags & Song::Processed))) return fromArchive;
    return best;
}

// The pointers are borrowed from the engine, and they keep its song order, which decides between
// equal matches in preferredMatch.
std::vector<Song*> allSongs(const Engine& engine) {
    std::vector<Song*> list;
    list.reserve(engine.songs.size());
    for (auto& song : engine.songs)
        list.push_back(song.get());
    return list;
}

} // namespace

// Splits at the last separator of either style: "/a/b.mp3" looks up "b.mp3" in "/a". A path
// without a separator has no directory to search and gives null.
Song* Engine::findSongByPath(const wchar_t* path) const {
    if (!path) return nullptr;
    std::wstring text(path);
    size_t split = text.find_last_of(L"/\\");
    if (split == std::wstring::npos) return nullptr;
    return findSong(text.substr(0, split).c_str(), text.substr(split + 1).c_str());
}

Song* Engine::findSongByFingerprint(const Song* skip, const Fingerprint& fingerprint,
                                    void* context) {
    bool processed = false;
    Song* best = preferredMatch(
        allSongs(*this),
        [&](const Song* song) {
            return song != skip && song->fingerprint &&
                   fingerprint.sharesKeys(*song->fingerprint) &&
                   fingerprint.matches(*song->fingerprint);
        },
        processed);
    // Nothing in the archive can beat a processed match, so the archive is not even opened.
    if (processed) return best;
    openArchive(context);
    if (!archiveEngine) return best;
    // The skipped song belongs to this library, so the archive search skips none.
    return preferArchive(best, archiveEngine->findSongByFingerprint(nullptr, fingerprint, context));
}

Song* Engine::findSongByName(const wchar_t* artistName, const wchar_t* title, int duration,
                             void* context) {
    Artist* artist = findArtist(artistName, context);
    if (!artist) return nullptr;
    bool processed = false;
    Song* best = preferredMatch(
        artist->getSongs(nullptr),
        [&](const Song* song) {
            // A null title is compared as an empty one. The duration may differ by up to 9 seconds
            // either way: 200 accepts 191 to 209.
            return compareNames(song->getTitle(), title ? title : L"") == 0 &&
                   std::abs(int(song->duration) - duration) <= 9;
        },
        processed);
    if (processed) return best;
    openArchive(context);
    if (!archiveEngine) return best;
    return preferArchive(best, archiveEngine->findSongByName(artistName, title, duration, context));
}

SongFilter* Engine::findSongFilter(const wchar_t* name) const {
    if (!name) return nullptr;
    for (auto& filter : songFilters)
        if (filter->name == name) return filter.get();
    return nullptr;
}

// Appends to the list without clearing it. A filter that already reaches the given one through its
// references is left out, since naming it in a row would close a loop: if A refers to B, B is not
// offered A.
void Engine::getReferableFilterNames(const SongFilter* filter,
                                     std::vector<std::wstring>& out) const {
    if (!filter) return;
    for (auto& other : songFilters)
        if (other.get() != filter && !other->refersTo(this, filter->name))
            out.push_back(other->name);
}

std::unique_ptr<EngineFilter> Engine::makeEngineFilter(const wchar_t* text) {
    if (!text || !*text) return nullptr;
    // An expression that does not parse is taken whole, as a filter or genre name.
    if (text[0] == L'?' && expressionFilterMaker) {
        if (std::unique_ptr<SongFilter> expression = expressionFilterMaker(text + 1)) {
            // The raw pointer is taken before the move below; moving the owner leaves the filter
            // at the same address, so both members agree.
            auto made = std::make_unique<EngineFilter>(this, expression.get());
            made->ownedFilter = std::move(expression);
            return made;
        }
    }
    // Filters are tried before genres, so a filter hides a genre of the same name. The engine
    // keeps ownership of a filter found here.
    if (SongFilter* filter = findSongFilter(text))
        return std::make_unique<EngineFilter>(this, filter);
    if (Genre* genre = findGenre(text)) return std::make_unique<EngineFilter>(this, nullptr, genre);
    return nullptr;
}

// Removes one separator at most: "/a//" becomes "/a/", and "/" becomes empty.
std::wstring stripTrailingSeparator(const std::wstring& path) {
    if (!path.empty() && (path.back() == L'/' || path.back() == L'\\'))
        return path.substr(0, path.size() - 1);
    return path;
}

} // namespace Tonvale
