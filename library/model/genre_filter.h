#pragma once
// Filters over songs, albums, artists and genres. GenreFilter decides by a
// table indexed by genre number; EngineFilter adds a song filter, a single
// genre and a further filter, all of which must accept a song.

#include <cstdint>
#include <memory>
#include <vector>

namespace Tonvale {

class Album;
class Artist;
class Engine;
class Genre;
class Song;
class SongFilter;

class GenreFilter {
public:
    GenreFilter() = default;
    GenreFilter(const GenreFilter&) = delete;
    GenreFilter& operator=(const GenreFilter&) = delete;
    virtual ~GenreFilter() = default;

    virtual bool acceptsAlbum(const Album* album);
    virtual bool acceptsArtist(const Artist* artist);
    virtual bool accepts(const Song* song);
    // Without a table no genre is accepted here; the other tests check for a
    // missing table first and then let everything through.
    virtual bool acceptsGenre(const Genre* genre);
    // A copy of the list becomes the chosen set; the table is rebuilt.
    virtual void setGenres(const std::vector<Genre*>& chosen);

    void clearGenres();
    // Out of the chosen list; the table keeps accepting it until a rebuild.
    void removeGenre(const Genre* genre);

    const std::vector<Genre*>& chosenGenres() const { return chosen_; }
    int32_t tableLength() const { return tableLength_; }
    bool hasTable() const { return table_ != nullptr; }

    bool skipHidden = true;

private:
    void rebuildTable();

    int32_t tableLength_ = 0;
    std::unique_ptr<uint8_t[]> table_;
    std::vector<Genre*> chosen_; // not owned
};

// Engine, song filter, genre and further filter are not owned. An engine
// filter never refuses an item for being hidden. An expression filter is a
// song filter and is given through the song-filter constructors.
class EngineFilter : public GenreFilter {
public:
    EngineFilter(Engine* engine, SongFilter* songFilter);
    EngineFilter(Engine* engine, SongFilter* songFilter, Genre* genre);
    EngineFilter(Engine* engine, SongFilter* songFilter, GenreFilter* further);
    ~EngineFilter() override;

    bool acceptsAlbum(const Album* album) override;
    bool acceptsArtist(const Artist* artist) override;
    bool accepts(const Song* song) override;
    bool acceptsGenre(const Genre* genre) override;
    void setGenres(const std::vector<Genre*>& chosen) override;

    Engine* engine;
    SongFilter* songFilter;
    Genre* genre = nullptr;
    bool genreSetInUse = false;
    GenreFilter* further = nullptr;
    // The filter made for this engine filter alone (an expression text), if any.
    std::unique_ptr<SongFilter> ownedFilter;
};

// Makes the song filter of an expression text (without its leading '?'), or
// null when it does not parse. Installed by the expression language, which
// the library does not link; null until then.
extern std::unique_ptr<SongFilter> (*expressionFilterMaker)(const wchar_t* text);

} // namespace Tonvale
