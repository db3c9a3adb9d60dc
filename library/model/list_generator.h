#pragma once
// List generators: recipes for a song list that can be run again (the songs
// of some albums, of some artists, a fixed list, a remembered mix). User
// playlists keep them as their mix history; the library tells the last one
// the mixing code built about items that leave the library, so that it drops
// its pointers to them before they are freed.

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace Tonvale {
class Album;
class Artist;
class Engine;
class Genre;
class GenreFilter;
class Song;
} // namespace Tonvale

// What a generator may take.
class ListFilter {
public:
    virtual ~ListFilter() = default;
    virtual bool acceptsAlbum(Tonvale::Album* album) = 0;
    virtual bool acceptsSong(Tonvale::Song* song) = 0;
    virtual Tonvale::GenreFilter* getSongFilter() = 0;
};

class EmptyListFilter : public ListFilter {
public:
    bool acceptsAlbum(Tonvale::Album*) override { return true; }
    bool acceptsSong(Tonvale::Song*) override { return true; }
    Tonvale::GenreFilter* getSongFilter() override { return nullptr; }
};

class ListGenerator {
public:
    enum Kind { ByAlbumKind = 0, ByArtistKind = 1, PlaylistKind = 2, BySongsKind = 3 };

    virtual ~ListGenerator() = default;

    // The bodies here serve a generator that only listens for removals.
    virtual void generate(ListFilter& filter, std::vector<Tonvale::Song*>& out) { out.clear(); }
    virtual bool isFlagged() const { return false; }
    virtual std::wstring getTitle() { return std::wstring(); }
    virtual bool genreRemoved(Tonvale::Genre* genre) { return false; }
    virtual void artistRemoved(Tonvale::Artist* artist) {}
    virtual void albumRemoved(Tonvale::Album* album) {}
    virtual void songRemoved(Tonvale::Song* song) {}
    virtual std::unique_ptr<ListGenerator> clone() const { return nullptr; }
    virtual int getKind() const { return -1; }
    // Drops every pointer found in items (songs, albums, artists of a
    // library that goes away), every occurrence.
    virtual void forgetItems(const std::unordered_set<const void*>& items) {}
};

class ByAlbum : public ListGenerator {
public:
    explicit ByAlbum(std::vector<Tonvale::Album*> albums) : albums(std::move(albums)) {}

    void generate(ListFilter& filter, std::vector<Tonvale::Song*>& out) override;
    std::wstring getTitle() override;
    void albumRemoved(Tonvale::Album* album) override;
    std::unique_ptr<ListGenerator> clone() const override;
    int getKind() const override { return ByAlbumKind; }
    void forgetItems(const std::unordered_set<const void*>& items) override;

    std::vector<Tonvale::Album*> albums; // not owned
    bool someLeftOut = false;
    int includedCount = 0;
    int totalCount = 0;
};

class ByArtist : public ListGenerator {
public:
    ByArtist(std::vector<Tonvale::Artist*> artists, bool alternateTitle);
    ByArtist(std::vector<Tonvale::Artist*> artists, std::vector<Tonvale::Artist*> songArtists,
             bool alternateTitle);

    void generate(ListFilter& filter, std::vector<Tonvale::Song*>& out) override;
    std::wstring getTitle() override;
    void artistRemoved(Tonvale::Artist* artist) override;
    std::unique_ptr<ListGenerator> clone() const override;
    int getKind() const override { return ByArtistKind; }
    void forgetItems(const std::unordered_set<const void*>& items) override;

    bool hasArtist(const Tonvale::Artist* artist) const;
    bool hasSongArtist(const Tonvale::Artist* artist) const;
    // The accepted albums of the song artists (in the role view when one is
    // set), in album order, each once.
    void collectAlbums(ListFilter& filter, std::vector<Tonvale::Album*>& out) const;

    std::vector<Tonvale::Artist*> artists;     // not owned
    std::vector<Tonvale::Artist*> songArtists; // whose songs the list holds
    bool someLeftOut = false;
    bool alternateTitle;
    int includedCount = 0;
    int totalCount = 0;
};

// A fixed list of songs with a title.
class Playlist : public ListGenerator {
public:
    Playlist() = default;
    explicit Playlist(std::vector<Tonvale::Song*> songs) : songs(std::move(songs)) {}
    Playlist(std::vector<Tonvale::Song*> songs, std::wstring title)
        : title(std::move(title)), songs(std::move(songs)) {}

    void generate(ListFilter& filter, std::vector<Tonvale::Song*>& out) override;
    bool isFlagged() const override { return flagged; }
    std::wstring getTitle() override { return title; }
    void songRemoved(Tonvale::Song* song) override;
    std::unique_ptr<ListGenerator> clone() const override;
    int getKind() const override { return PlaylistKind; }
    void forgetItems(const std::unordered_set<const void*>& items) override;

    // Maps stored song indices to songs; only while the engine is loading.
    virtual void relink(Tonvale::Engine& engine) {}
    virtual void renameAssociatedName(const std::wstring& oldName, const std::wstring& newName) {}
    virtual bool forgetAssociatedName(const std::wstring& name) { return false; }

    void setName(std::wstring text) { title = std::move(text); }
    void setSongs(std::vector<Tonvale::Song*> list) { songs = std::move(list); }

    std::wstring title;
    bool flagged = false;
    std::vector<Tonvale::Song*> songs; // not owned
};

// Removes every occurrence; true when one was there.
template <typename T> bool eraseEvery(std::vector<T*>& list, const T* item) {
    size_t before = list.size();
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
    return list.size() != before;
}

// Removes every entry found in items.
template <typename T>
void eraseFound(std::vector<T*>& list, const std::unordered_set<const void*>& items) {
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](T* item) { return items.count(item) != 0; }),
        list.end());
}

// The last list generator the mixing code built, or null. Process-wide.
ListGenerator* currentListGenerator();
// Replaces (and deletes) the current one; null clears it.
void setCurrentListGenerator(std::unique_ptr<ListGenerator> generator);
// A library that goes away takes its songs, albums and artists out of the
// current generator.
void forgetEngineInCurrentListGenerator(const Tonvale::Engine& engine);
