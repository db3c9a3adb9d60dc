#pragma once
// Small in-memory libraries and a listener that records its notices, shared
// by the engine tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/platform_layer.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"
#include "library/model/user_playlist.h"
#include "library/records/engine_host_interfaces.h"
#include "library/records/engine_listener.h"
#include "library/records/genre.h"

namespace enginetest {

using namespace Tonvale;

inline std::string narrow(const wchar_t* text) {
    return toNarrowString(text ? text : L"");
}

template <typename T> bool holds(const std::vector<std::unique_ptr<T>>& list, const T* item) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::unique_ptr<T>& held) { return held.get() == item; });
}

// What one song of a test library looks like.
struct SongSpec {
    const wchar_t* folder;
    const wchar_t* file;
    const wchar_t* title = L"Title";
    const wchar_t* artist = L"Artist";
    const wchar_t* album = L"Album";
    const wchar_t* genre = L"Rock";
    int16_t track = 0;
};

// Adds a song the way the adding of files does: pooled location, genre,
// artist and album looked up or made, then the song entered in its album.
inline Song* addSong(Engine& engine, const SongSpec& spec, void* context = nullptr) {
    auto song = std::make_unique<Song>();
    song->directory = engine.internText(spec.folder);
    song->fileName = engine.internText(spec.file);
    song->setTitle(spec.title);
    song->track = spec.track;
    song->genre = engine.getGenre(spec.genre, context);
    song->artist = engine.getArtist(spec.artist, context);
    Song* added = song.get();
    std::vector<std::unique_ptr<Song>> batch;
    batch.push_back(std::move(song));
    engine.addSongs(std::move(batch));
    Album* album = engine.getAlbum(spec.album, added, context);
    added->setAlbum(album, &engine);
    return added;
}

// Lengths of song lists around the distances at which walks fetch songs
// ahead: shorter than both, at and just past each, and well past them.
inline const std::vector<size_t>& listLengthsAroundPrefetch() {
    static const std::vector<size_t> lengths = {0,
                                                1,
                                                songDataLead - 1,
                                                songDataLead,
                                                songDataLead + 1,
                                                songRecordLead,
                                                songRecordLead + 1,
                                                3 * songRecordLead + 5};
    return lengths;
}

inline void analyse(Song* song, int16_t value) {
    song->flags |= Song::Analyzed;
    for (int16_t& v : song->analysis)
        v = value;
}

// Records every notice as "kind:name" and checks, during each removal
// notice, that the item is already out of the library and that the song
// being removed points at nothing that was freed.
class RecordingListener : public EngineListener {
public:
    void genreAdded(Engine*, Genre* genre, void*) override { note("genreAdded", genre->getName()); }
    void genreRemoved(Engine* engine, Genre* genre, void*) override {
        EXPECT_FALSE(holds(engine->genres, genre));
        note("genreRemoved", genre->getName());
    }
    void songRemoved(Engine* engine, Song* song, void* context) override {
        EXPECT_FALSE(holds(engine->songs, song));
        EXPECT_EQ(context, expectedContext);
        if (song->genre) {
            EXPECT_TRUE(holds(engine->genres, song->genre));
        }
        if (song->album) {
            EXPECT_TRUE(holds(engine->albums, song->album));
        }
        if (song->artist) {
            EXPECT_TRUE(holds(engine->artists, song->artist));
        }
        for (int field :
             {Song::FieldComposer, Song::FieldLyricist, Song::FieldOrchestra, Song::FieldConductor})
            if (Artist* role = song->getRoleArtist(field)) {
                EXPECT_TRUE(holds(engine->artists, role));
            }
        for (auto& playlist : engine->userPlaylists)
            for (auto& reference : playlist->references)
                EXPECT_NE(reference.song, song);
        note("songRemoved", song->getTitle());
    }
    void artistAdded(Engine*, Artist* artist, void*) override {
        note("artistAdded", artist->getName());
    }
    void artistRemoved(Engine* engine, Artist* artist, void*) override {
        EXPECT_FALSE(holds(engine->artists, artist));
        note("artistRemoved", artist->getName());
    }
    void albumAdded(Engine*, Album* album, void*) override { note("albumAdded", album->getName()); }
    void albumRemoved(Engine* engine, Album* album, void*) override {
        EXPECT_FALSE(holds(engine->albums, album));
        for (auto& artist : engine->artists)
            EXPECT_EQ(std::count(artist->albums.begin(), artist->albums.end(), album), 0);
        note("albumRemoved", album->getName());
    }
    void playlistRemoved(Engine* engine, UserPlaylist* playlist, void*) override {
        EXPECT_FALSE(holds(engine->userPlaylists, playlist));
        note("playlistRemoved", playlist->getName());
    }
    HostContext* getHostContext() override { return host; }
    int hostValue() override { return 7; }
    int jobStatus(Engine*, Song*, int code, void*) override { return code + 100; }

    void note(const char* kind, const wchar_t* name) {
        notices.push_back(std::string(kind) + ":" + narrow(name));
    }

    std::vector<std::string> notices;
    HostContext* host = nullptr;
    void* expectedContext = nullptr;
};

// A host context whose active filter the test chooses.
class TestHost : public HostContext {
public:
    int getListSize() override { return 5; }
    SongFilter* getActiveSongFilter() override { return active; }
    std::wstring mapPath(const std::wstring& text) override { return text; }
    int getSongPosition(Song*) override { return 0; }

    SongFilter* active = nullptr;
};

// A song filter that passes the songs whose title starts with a prefix.
class TitleFilter : public SongFilter {
public:
    explicit TitleFilter(const wchar_t* prefix) : SongFilter(songFilterKindStored), prefix(prefix) {
        rowCount = 1;
    }
    bool matches(Engine*, const Song* song) override {
        return song && std::wstring(song->getTitle()).rfind(prefix, 0) == 0;
    }
    std::wstring prefix;
};

// Sets the artist-role view for one test and puts the old one back.
class RoleViewGuard {
public:
    explicit RoleViewGuard(int view) : saved(artistRoleView) { artistRoleView = view; }
    ~RoleViewGuard() { artistRoleView = saved; }

private:
    int saved;
};

} // namespace enginetest
