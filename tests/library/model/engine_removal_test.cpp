// Removing items: the cascade from a song to its genre, album and artists,
// the order of the notices, and that nobody is left holding a freed item.

#include <gtest/gtest.h>

#include "library/model/list_generator.h"
#include "library/model/word_index.h"
#include "library/records/song_lyrics.h"
#include "tests/library/engine_test_library.h"

using namespace enginetest;

namespace {

// Records the generator's notices into the listener's list, so that both
// kinds appear in one order.
class RecordingGenerator : public ListGenerator {
public:
    // Only a reference is kept, so the listener must outlive the generator.
    explicit RecordingGenerator(RecordingListener& into) : into(into) {}
    bool genreRemoved(Genre* genre) override {
        // The name is read during the notice, so the item must still be alive when the generator
        // hears of its removal.
        into.note("generator.genre", genre->getName());
        return true;
    }
    void artistRemoved(Artist* artist) override {
        into.note("generator.artist", artist->getName());
    }
    void albumRemoved(Album* album) override { into.note("generator.album", album->getName()); }
    void songRemoved(Song* song) override { into.note("generator.song", song->getTitle()); }

    RecordingListener& into;
};

// The current list generator is global state. It is installed before each test and taken away in
// TearDown, while the recorder it refers to still exists.
class EngineRemovalTest : public testing::Test {
protected:
    void SetUp() override {
        setCurrentListGenerator(std::make_unique<RecordingGenerator>(recorder));
        // The removal calls in these tests pass this same address as their context.
        recorder.expectedContext = &context;
    }
    void TearDown() override { setCurrentListGenerator(nullptr); }

    // Declared before the engine, which holds a pointer to it. Members are destroyed in reverse
    // order, so the engine goes first.
    RecordingListener recorder;
    Engine engine{&recorder, false, false};
    int context = 0;
};

} // namespace

TEST_F(EngineRemovalTest, LastSongTakesItsGenreAlbumAndArtistsAlong) {
    Song* song = addSong(engine, {L"/a", L"1.mp3", L"Only", L"Main", L"Alone", L"Rare"});
    Artist* composer = engine.getArtist(L"Writer", nullptr);
    // The composer is linked to the song by a custom field and not as its main artist, so the
    // cascade has to look at those fields too.
    song->setCustomFieldPointer(Song::FieldComposer, composer);
    composer->addAlbum(song->album);
    Song* other = addSong(engine, {L"/b", L"2.mp3", L"Other", L"Else", L"More", L"Common"});
    auto playlist = std::make_unique<UserPlaylist>();
    playlist->setName(L"List");
    playlist->references.push_back({L"/a/1.mp3", song});
    playlist->references.push_back({L"/b/2.mp3", other});
    UserPlaylist* held = engine.addPlaylist(std::move(playlist));
    // Building the library has already produced notices and may have set the flag. Both are reset
    // so that the checks below see the effect of removeSong alone.
    engine.dirty = false;
    recorder.notices.clear();

    EXPECT_TRUE(engine.removeSong(song, &context));
    // For each item the generator hears first and the listener second. The song comes last, after
    // its genre, album, main artist and composer.
    EXPECT_EQ(recorder.notices,
              (std::vector<std::string>{"generator.genre:Rare", "genreRemoved:Rare",
                                        "generator.album:Alone", "albumRemoved:Alone",
                                        "generator.artist:Main", "artistRemoved:Main",
                                        "generator.artist:Writer", "artistRemoved:Writer",
                                        "generator.song:Only", "songRemoved:Only"}));
    EXPECT_TRUE(engine.isDirty());
    EXPECT_NE(engine.contentTime, 0);
    EXPECT_EQ(engine.songs.size(), 1u);
    EXPECT_EQ(engine.genres.size(), 1u);
    EXPECT_EQ(engine.albums.size(), 1u);
    EXPECT_EQ(engine.artists.size(), 1u);
    // The playlist keeps the entry and its path but drops the pointer, which would otherwise lead
    // to a freed song.
    EXPECT_EQ(held->references[0].song, nullptr);
    EXPECT_EQ(held->references[0].path, L"/a/1.mp3");
    EXPECT_EQ(held->references[1].song, other);
}

TEST_F(EngineRemovalTest, SharedItemsStay) {
    Song* one = addSong(engine, {L"/a", L"1.mp3", L"One", L"Band", L"Hits", L"Rock", 1});
    Song* two = addSong(engine, {L"/a", L"2.mp3", L"Two", L"Band", L"Hits", L"Rock", 2});
    Album* album = one->album;
    recorder.notices.clear();

    EXPECT_TRUE(engine.removeSong(one, &context));
    // Genre, album and artist are still used by the second song, so only the song itself is
    // reported.
    EXPECT_EQ(recorder.notices,
              (std::vector<std::string>{"generator.song:One", "songRemoved:One"}));
    EXPECT_EQ(album->songs, (std::vector<Song*>{two}));
    EXPECT_EQ(engine.genres.size(), 1u);
    EXPECT_EQ(two->artist->albums, (std::vector<Album*>{album}));
    // The album is found again by its new first song's folder.
    Song probe;
    probe.directory = L"/a";
    // The same pointer comes back, so the album was found and not created anew.
    EXPECT_EQ(engine.getAlbum(L"Hits", &probe, nullptr), album);
}

TEST_F(EngineRemovalTest, SongNotInTheLibrary) {
    Song* kept = addSong(engine, {L"/a", L"1.mp3"});
    Song stranger;
    stranger.directory = L"/a";
    // Same folder and file name as the stored song: removal must go by identity, or it would take
    // out the wrong one.
    stranger.fileName = L"1.mp3";
    auto playlist = std::make_unique<UserPlaylist>();
    playlist->references.push_back({L"/x", &stranger});
    UserPlaylist* held = engine.addPlaylist(std::move(playlist));
    engine.dirty = false;
    recorder.notices.clear();

    // The call reports false and leaves the library unchanged, yet it still clears playlist
    // entries that point at the song. This matters for a song that was never added but is about to
    // be destroyed.
    EXPECT_FALSE(engine.removeSong(&stranger, &context));
    EXPECT_FALSE(engine.isDirty());
    EXPECT_TRUE(recorder.notices.empty());
    EXPECT_EQ(held->references[0].song, nullptr);
    EXPECT_EQ(engine.songs.front().get(), kept);
    EXPECT_FALSE(engine.removeSong(nullptr, &context));
}

TEST_F(EngineRemovalTest, GenresArtistsAndAlbumsDirectly) {
    Song* song = addSong(engine, {L"/a", L"1.mp3", L"T", L"Band", L"Hits", L"Rock"});
    Genre* unused = engine.getGenre(L"Unused", nullptr);
    recorder.notices.clear();

    EXPECT_FALSE(engine.removeGenre(song->genre, &context)); // still in use
    EXPECT_TRUE(recorder.notices.empty());
    EXPECT_FALSE(engine.removeGenre(nullptr, &context));
    Genre stray;
    // This genre is unused but not in the list, so it is refused as well. Removal needs both: the
    // genre is listed and no song has it.
    EXPECT_FALSE(engine.removeGenre(&stray, &context));
    EXPECT_TRUE(engine.removeGenre(unused, &context));
    EXPECT_EQ(recorder.notices,
              (std::vector<std::string>{"generator.genre:Unused", "genreRemoved:Unused"}));

    // A host that removes items still in use leaves no song pointing at them.
    Artist stranger;
    EXPECT_FALSE(engine.removeArtist(&stranger, &context));
    EXPECT_FALSE(engine.removeAlbum(nullptr, &context));
    // Unlike a genre, an artist or album still in use can be removed. The song's pointer is then
    // cleared.
    EXPECT_TRUE(engine.removeArtist(song->artist, &context));
    EXPECT_EQ(song->artist, nullptr);
    EXPECT_TRUE(engine.removeAlbum(song->album, &context));
    EXPECT_EQ(song->album, nullptr);
    // By now the song has neither artist nor album, and the cascade must cope with both being
    // null.
    EXPECT_TRUE(engine.removeSong(song, &context));
}

TEST_F(EngineRemovalTest, RemovingAGenreClearsArtistGenreLists) {
    Song* song = addSong(engine, {L"/a", L"1.mp3", L"T", L"Band", L"Hits", L"Rock"});
    Genre* old = engine.getGenre(L"Old", nullptr);
    // Added by hand: no song has this genre, so removeGenre accepts it while the artist's list
    // still mentions it. Without the clean-up that list would keep a pointer to a freed genre.
    song->artist->genres.push_back(old);
    EXPECT_TRUE(engine.removeGenre(old, &context));
    EXPECT_TRUE(std::find(song->artist->genres.begin(), song->artist->genres.end(), old) ==
                song->artist->genres.end());
}

TEST_F(EngineRemovalTest, LyricWordsLeaveTheIndex) {
    engine.setLyricIndexing(true);
    Song* song = addSong(engine, {L"/a", L"1.mp3"});
    Song* other = addSong(engine, {L"/a", L"2.mp3"});
    auto lyrics = std::make_unique<SongLyrics>();
    lyrics->words = {"sun"};
    // release() gives up the test's ownership, so from here on the song's field holds the lyrics.
    song->setCustomFieldPointer(Song::FieldLyrics, lyrics.release());
    // The index is filled by hand with entries of two songs for one word. Removing the first song
    // must delete its entry only and leave the other's in place.
    engine.wordIndex->words["sun"] = {{song, 1}, {other, 3}};
    EXPECT_TRUE(engine.removeSong(song, &context));
    ASSERT_EQ(engine.wordIndex->words["sun"].size(), 1u);
    EXPECT_EQ(engine.wordIndex->words["sun"][0].song, other);
}

TEST_F(EngineRemovalTest, Playlists) {
    struct Spec {
        const wchar_t* name;
        const wchar_t* path;
        int type;
    } specs[] = {{L"filed", L"/p/filed.m3u", 0},
                 {L"saved", nullptr, 5},
                 {L"host", nullptr, 3},
                 {L"plain", nullptr, 0}};
    std::vector<UserPlaylist*> lists;
    for (const Spec& s : specs) {
        auto playlist = std::make_unique<UserPlaylist>();
        playlist->setName(s.name);
        if (s.path) playlist->setPath(s.path, false);
        playlist->type = s.type;
        lists.push_back(engine.addPlaylist(std::move(playlist)));
    }
    // Starting at -1 shows that the counts are assigned and not added to: adding would give 0 and
    // 1 in place of 1 and 2.
    int fileBacked = -1, saved = -1;
    engine.countPlaylists(fileBacked, saved);
    EXPECT_EQ(fileBacked, 1);
    // Counted as saved are the two lists without a path whose types are 5 and 0. Type 3 is left
    // out, so removing it below does not make the library dirty.
    EXPECT_EQ(saved, 2);

    engine.dirty = false;
    EXPECT_TRUE(engine.removePlaylist(lists[2], &context)); // type 3: not saved
    EXPECT_FALSE(engine.isDirty());
    EXPECT_EQ(engine.contentTime, 0);
    // The list is already gone, so the pointer serves only as an address to compare and must not
    // be followed.
    EXPECT_FALSE(engine.removePlaylist(lists[2], &context));
    EXPECT_TRUE(engine.removePlaylist(lists[1], &context));
    EXPECT_TRUE(engine.isDirty());
    EXPECT_NE(engine.contentTime, 0);

    recorder.notices.clear();
    // true removes the lists that have a path, and false further down removes the rest. At this
    // point "filed" and "plain" are left, so one notice is expected.
    EXPECT_TRUE(engine.removePlaylists(true, &context));
    EXPECT_EQ(recorder.notices, (std::vector<std::string>{"playlistRemoved:filed"}));
    EXPECT_TRUE(engine.removePlaylists(true, &context)); // none left: still true
    EXPECT_TRUE(engine.removePlaylists(false, &context));
    EXPECT_TRUE(engine.userPlaylists.empty());
}
