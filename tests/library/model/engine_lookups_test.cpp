// Finding and making genres, artists, albums and songs.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "library/model/orderings.h"
#include "tests/library/engine_test_library.h"

using namespace enginetest;

namespace {

// True when songs and albums are both in the order of their comparators. The album comparator is
// built with the engine's own albumsByFolder, because that flag is part of the album order.
// Neighbours that compare equal still pass, so this checks order and not uniqueness.
bool sorted(const Engine& engine) {
    return std::is_sorted(engine.songs.begin(), engine.songs.end(), ByPointee<SongFileCompare>()) &&
           std::is_sorted(engine.albums.begin(), engine.albums.end(),
                          ByPointee<AlbumCompare>{AlbumCompare(engine.albumsByFolder)});
}

} // namespace

TEST(EngineLookupsTest, GenresIgnoreCase) {
    RecordingListener recorder;
    Engine engine(&recorder, false, false);
    Genre* rock = engine.getGenre(L"Rock", nullptr);
    // Numbers start at 0 and are given out in order of creation. Asking again in another case
    // returns the same object and uses up no number, so Jazz below becomes 1.
    EXPECT_EQ(rock->number, 0);
    EXPECT_EQ(engine.getGenre(L"ROCK", nullptr), rock);
    EXPECT_EQ(engine.genreCounter, 1);
    EXPECT_EQ(engine.findGenre(L"rock"), rock);
    // A failed find creates nothing, which is why Jazz still counts as new in the next call.
    EXPECT_EQ(engine.findGenre(L"Jazz"), nullptr);
    Genre* jazz = engine.getGenre(L"Jazz", nullptr);
    EXPECT_EQ(jazz->number, 1);

    SongFilter filter(songFilterKindStored);
    // With a library filter in place a newly made genre starts out hidden, and hidden genres are
    // not announced. That is why Folk is absent from the notices below.
    engine.libraryFilter = &filter;
    Genre* hidden = engine.getGenre(L"Folk", nullptr);
    EXPECT_TRUE(hidden->hidden);
    // The notice carries the spelling that created the genre, so the later ROCK leaves no trace
    // here.
    EXPECT_EQ(recorder.notices, (std::vector<std::string>{"genreAdded:Rock", "genreAdded:Jazz"}));
}

TEST(EngineLookupsTest, ArtistsByExactAndFuzzyNames) {
    RoleViewGuard view(RoleAny);
    struct Case {
        // 0 matches loosely: a leading "The", case, accents and surplus spaces do not count. 1
        // keeps all of these apart, so "Abba" and "ABBA" become two artists. Loose matching still
        // compares whole names, so "Abba" does not match "Abbey".
        int exactNames;
        const wchar_t *first, *second;
        bool same;
    } cases[] = {
        {0, L"The Beatles", L"Beatles", true},  {1, L"The Beatles", L"Beatles", false},
        {0, L"Sigur Rós", L"sigur  ros", true}, {1, L"Sigur Rós", L"Sigur Rós", true},
        {1, L"Abba", L"ABBA", false},           {0, L"Abba", L"Abba ", true},
        {0, L"Abba", L"Abbey", false},
    };
    for (const Case& c : cases) {
        // A new engine for each case, so that the list size at the end shows by itself whether the
        // second name made another artist.
        Engine engine(nullptr, false, false);
        engine.setExactNames(c.exactNames);
        Artist* first = engine.getArtist(c.first, nullptr);
        // This lookup runs before the second name is requested, while the engine holds one artist.
        // A later lookup could find the artist made for the second name and would no longer test a
        // miss.
        EXPECT_EQ(engine.findArtist(c.second) == first, c.same) << narrow(c.second);
        Artist* second = engine.getArtist(c.second, nullptr);
        EXPECT_EQ(second == first, c.same) << narrow(c.second);
        EXPECT_EQ(engine.artists.size(), c.same ? 1u : 2u);
        EXPECT_EQ(engine.findArtist(L"Nobody"), nullptr);
    }
}

TEST(EngineLookupsTest, ArtistListStaysSortedAndFindable) {
    RoleViewGuard view(RoleAny);
    // Both modes are checked against the same comparator, so switching to exact names must not
    // change the order of the list.
    for (int exact : {0, 1}) {
        Engine engine(nullptr, false, false);
        engine.setExactNames(exact);
        const wchar_t* names[] = {L"Zed",  L"The Who", L"abba", L"Who",   L"AC/DC",
                                  L"Abba", L"A Band",  L"band", L"Émile", L"emile"};
        // With loose matching some names return an artist made earlier, for example "Who" after
        // "The Who", so a pointer can occur here more than once.
        std::vector<Artist*> made;
        for (const wchar_t* name : names)
            made.push_back(engine.getArtist(name, nullptr));
        EXPECT_TRUE(std::is_sorted(engine.artists.begin(), engine.artists.end(),
                                   ByPointee<ArtistSmushCompare>()));
        // Later insertions have shifted positions since these artists were made. Each name must
        // still lead to the same object, or a repeated request would create a duplicate.
        for (size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(engine.getArtist(names[i], nullptr), made[i]) << narrow(names[i]);
        // The index must be that of this very artist, even where a neighbour's name differs only
        // in case.
        for (size_t i = 0; i < engine.artists.size(); ++i)
            EXPECT_EQ(engine.indexOfArtist(engine.artists[i].get()), static_cast<int>(i));
    }
}

TEST(EngineLookupsTest, NewArtistsAreAnnouncedOnlyWhenVisible) {
    struct Case {
        int view;
        bool filter;
        bool announced;
    } cases[] = {{RoleAny, false, true}, {RoleMainArtist, false, false}, {RoleAny, true, false}};
    for (const Case& c : cases) {
        // The role view and the filter are both set before getArtist, because visibility matters
        // at the moment the new artist would be announced. This artist has no songs and so no
        // role, which hides it in the main artist view.
        RoleViewGuard view(c.view);
        RecordingListener recorder;
        Engine engine(&recorder, false, false);
        SongFilter filter(songFilterKindStored);
        if (c.filter) engine.libraryFilter = &filter;
        Artist* artist = engine.getArtist(L"Band", nullptr);
        // Hidden and announced are exact opposites in all three cases: a visible artist gives one
        // notice, a hidden one gives none.
        EXPECT_EQ(artist->isHidden(), !c.announced);
        EXPECT_EQ(recorder.notices.size(), c.announced ? 1u : 0u);
    }
}

TEST(EngineLookupsTest, ArtistsByServerId) {
    Engine engine(nullptr, false, false);
    Artist* a = engine.getArtist(L"A", nullptr);
    Artist* b = engine.getArtist(L"B", nullptr);
    engine.getArtist(L"C", nullptr)->serverArtistId = 9;
    // Server ids are not unique. Two artists share 7, so the lookup has to collect all matches and
    // cannot stop at the first.
    a->serverArtistId = b->serverArtistId = 7;
    std::vector<Artist*> found;
    EXPECT_TRUE(engine.collectArtistsByServerId(7, found));
    EXPECT_EQ(found, (std::vector<Artist*>{a, b}));
    found.clear();
    // The return value tells whether there was a match; an id that nobody carries gives false.
    EXPECT_FALSE(engine.collectArtistsByServerId(3, found));
}

TEST(EngineLookupsTest, AlbumsByFolder) {
    struct Case {
        bool byFolder;
        const wchar_t *folderA, *folderB;
        bool same;
    } cases[] = {
        {true, L"/m/a", L"/m/b", false},
        {true, L"/m/a", L"/M/A", true},
        {false, L"/m/a", L"/m/b", true},
    };
    for (const Case& c : cases) {
        RecordingListener recorder;
        Engine engine(&recorder, false, false);
        // Set while the album list is still empty, because the flag decides the order in which
        // albums are kept.
        engine.albumsByFolder = c.byFolder;
        Song* a = addSong(engine, {c.folderA, L"1.mp3", L"One", L"X", L"Hits"});
        // "The Hits" and "Hits" count as the same album name, so only the folder can separate the
        // two songs. Folders are compared without regard to case, as the second case shows.
        Song* b = addSong(engine, {c.folderB, L"2.mp3", L"Two", L"X", L"The Hits"});
        EXPECT_EQ(a->album == b->album, c.same) << narrow(c.folderB);
        EXPECT_EQ(engine.albums.size(), c.same ? 1u : 2u);
        // A shared album is announced once, under the name that created it, so the notices for
        // both spellings are added up: one for a shared album, two for separate ones.
        EXPECT_EQ(
            std::count(recorder.notices.begin(), recorder.notices.end(), "albumAdded:Hits") +
                std::count(recorder.notices.begin(), recorder.notices.end(), "albumAdded:The Hits"),
            c.same ? 1 : 2);
        EXPECT_TRUE(sorted(engine));
    }

    // A songless album never matches by folder.
    Engine engine(nullptr, false, false);
    Album* empty = engine.getAlbum(L"Solo", nullptr, nullptr);
    EXPECT_TRUE(empty->songs.empty());
    // The probe is never added to the library. It only supplies the folder by which getAlbum tells
    // albums of the same name apart.
    Song song;
    song.directory = L"/x";
    EXPECT_NE(engine.getAlbum(L"Solo", &song, nullptr), empty);
    // There are now two albums called Solo, and the songless one must still be found by identity.
    EXPECT_EQ(engine.indexOfAlbum(empty) >= 0, true);
    EXPECT_EQ(engine.indexOfAlbum(nullptr), -1);
}

TEST(EngineLookupsTest, AlbumIsReseatedWhenItsFirstSongChanges) {
    Engine engine(nullptr, false, false);
    // Two "Hits" albums told apart by folder, and a third album between them
    // once the first one's first song moves away.
    Song* early = addSong(engine, {L"/a", L"1.mp3", L"One", L"X", L"Hits", L"Rock", 1});
    Song* later = addSong(engine, {L"/a", L"2.mp3", L"Two", L"X", L"Hits", L"Rock", 2});
    addSong(engine, {L"/c", L"3.mp3", L"Three", L"X", L"Hits"});
    ASSERT_EQ(early->album, later->album);
    // The album is placed by the folder of its first song, here "/a", so it starts out before the
    // "/c" album.
    Album* moving = early->album;

    // The album's first song moves to a folder that sorts after "/c".
    ASSERT_TRUE(engine.setSongLocation(early, engine.internText(L"/d"), nullptr));
    // The first song's folder went from "/a" to "/d", so the album has to move behind the "/c"
    // one. Left in its old place, it would break the order.
    EXPECT_TRUE(sorted(engine));
    Song probe;
    probe.directory = L"/d";
    // getAlbum creates an album when it finds none, so getting the same pointer back proves that
    // the moved album was found.
    EXPECT_EQ(engine.getAlbum(L"Hits", &probe, nullptr), moving);

    // Taking the first song out re-seats it by the next one's folder.
    early->setAlbum(nullptr, &engine);
    // The remaining song still lies in "/a", so the album returns from behind "/c" to the place
    // before it.
    EXPECT_EQ(moving->songs.front(), later);
    EXPECT_TRUE(sorted(engine));
    probe.directory = L"/a";
    EXPECT_EQ(engine.getAlbum(L"Hits", &probe, nullptr), moving);
    engine.reseatAlbum(nullptr); // not in the list: ignored
}

TEST(EngineLookupsTest, SongsByLocation) {
    Engine engine(nullptr, false, false);
    Song* a = addSong(engine, {L"/Music/Rock", L"Song.MP3"});
    Song* b = addSong(engine, {L"/music/rock", L"song.mp3"}); // another file on Linux
    Song* c = addSong(engine, {L"/m", L"b.mp3"});
    // Two songs match this key when case is ignored and either may be returned, so only a hit is
    // required.
    EXPECT_NE(engine.findSong(L"/MUSIC/ROCK", L"song.mp3"), nullptr);
    EXPECT_EQ(engine.findSong(L"/m", L"B.MP3"), c);
    EXPECT_EQ(engine.findSong(L"/m", L"c.mp3"), nullptr);
    EXPECT_EQ(engine.findSong(L"/x", L"b.mp3"), nullptr);
    // Both songs that share a key are found by identity.
    EXPECT_GE(engine.getSongIndex(a), 0);
    EXPECT_GE(engine.getSongIndex(b), 0);
    EXPECT_NE(engine.getSongIndex(a), engine.getSongIndex(b));
    // The stranger has the same folder and file name as a stored song, but the index lookup goes
    // by identity and must not return that song's position.
    Song stranger;
    stranger.directory = L"/m";
    stranger.fileName = L"b.mp3";
    EXPECT_EQ(engine.getSongIndex(&stranger), -1);
    EXPECT_EQ(engine.getSongIndex(nullptr), -1);

    uint8_t orbin[16] = {1, 2, 3};
    // The bytes are copied before the flag is set, so the next two lookups differ in the flag
    // alone.
    memcpy(c->orbin, orbin, 16);
    EXPECT_EQ(engine.findSongByOrbin(orbin), nullptr); // flag not set
    c->flags |= Song::HasOrbin;
    EXPECT_EQ(engine.findSongByOrbin(orbin), c);
    EXPECT_EQ(engine.findSongByOrbin(nullptr), nullptr);
}

TEST(EngineLookupsTest, SetSongLocation) {
    Engine engine(nullptr, false, false);
    Song* a = addSong(engine, {L"/m", L"a.mp3"});
    Song* z = addSong(engine, {L"/m", L"z.mp3"});
    int before = engine.getSongIndex(a);
    // A null folder or file name means "keep the current one". With both null the call succeeds
    // and the song stays where it is.
    EXPECT_TRUE(engine.setSongLocation(a, nullptr, nullptr));
    EXPECT_EQ(engine.getSongIndex(a), before);

    // The new name sorts after "z.mp3", so the song moves from the front of the list to the back
    // while its folder stays the same.
    EXPECT_TRUE(engine.setSongLocation(a, nullptr, engine.internText(L"zz.mp3")));
    EXPECT_EQ(engine.songs.back().get(), a);
    EXPECT_EQ(engine.songs.front().get(), z);
    EXPECT_STREQ(a->directory, L"/m");

    Song stranger;
    // A song outside the library is refused and is not added along the way, so the count below
    // remains 2.
    EXPECT_FALSE(engine.setSongLocation(&stranger, L"/x", L"y"));
    EXPECT_EQ(engine.songs.size(), 2u);
}

TEST(EngineLookupsTest, LoadingAccessors) {
    Engine engine(nullptr, false, false);
    Song* song = addSong(engine, {L"/m", L"a.mp3"});
    struct Case {
        std::function<void()> call;
        const char* text;
    } late[] = {
        {[&] { engine.genreAt(0); }, "Too late to deserialize genres"},
        {[&] { engine.artistAt(0); }, "Too late to deserialize artists"},
        {[&] { engine.albumAt(0); }, "Too late to deserialize albums"},
        {[&] { engine.getSongByIndex(0, true); }, "Too late to deserialize songs"},
    };
    // Outside loading each accessor throws a plain C string, so the handler must catch const
    // char*. The failure line is reached only if nothing was thrown. Index 0 is valid here, which
    // shows that the loading check applies even to good indexes.
    for (const Case& c : late) {
        try {
            c.call();
            ADD_FAILURE() << c.text;
        } catch (const char* text) {
            EXPECT_STREQ(text, c.text);
        }
    }

    // The same calls succeed once loading is set. With one song in the library, index 0 is the
    // only valid index in each list.
    engine.loading = true;
    EXPECT_EQ(engine.genreAt(0), song->genre);
    EXPECT_EQ(engine.artistAt(0), song->artist);
    EXPECT_EQ(engine.albumAt(0), song->album);
    EXPECT_EQ(engine.getSongByIndex(0, false), song);
    // These are one below the range, the first index past a list of one item, and a very large
    // one. All give null, except that getSongByIndex throws when its second argument is false.
    for (int index : {-1, 1, 1 << 30}) {
        EXPECT_EQ(engine.genreAt(index), nullptr);
        EXPECT_EQ(engine.artistAt(index), nullptr);
        EXPECT_EQ(engine.albumAt(index), nullptr);
        EXPECT_EQ(engine.getSongByIndex(index, true), nullptr);
        try {
            engine.getSongByIndex(index, false);
            ADD_FAILURE() << index;
        } catch (const char* text) {
            EXPECT_STREQ(text, "Bad song index");
        }
    }
}

TEST(EngineLookupsTest, PlaylistByPath) {
    Engine engine(nullptr, false, false);
    // This playlist has no path and is added first, so a search by path has to get past it.
    auto unsaved = std::make_unique<UserPlaylist>();
    auto filed = std::make_unique<UserPlaylist>();
    // With true as second argument the playlist takes its name from the file name without the
    // extension.
    filed->setPath(L"/m/Party.m3u", true);
    EXPECT_STREQ(filed->getName(), L"Party");
    engine.addPlaylist(std::move(unsaved));
    UserPlaylist* withPath = engine.addPlaylist(std::move(filed));
    EXPECT_EQ(engine.findPlaylistByPath(L"/M/party.M3U"), withPath);
    EXPECT_EQ(engine.findPlaylistByPath(L"/m/other.m3u"), nullptr);
    // A null path finds nothing, although the unsaved playlist has no path either.
    EXPECT_EQ(engine.findPlaylistByPath(nullptr), nullptr);
}

TEST(EngineLookupsTest, NameChangeTests) {
    Engine fuzzy(nullptr, false, false);
    Engine exact(nullptr, false, false);
    exact.setExactNames(1);
    struct Case {
        const wchar_t *oldValue, *newValue;
        // The genre column also holds the expected result for album names. The role column is
        // checked only with loose matching, yet "Various Artists" against an empty name is a
        // change for a role and not for an artist.
        bool genre, artistFuzzy, artistExact, roleFuzzy;
    } cases[] = {
        {L"Rock", L"rock", false, false, true, false},
        {L"Rock", L"Pop", true, true, true, true},
        {L"Miscellaneous", L"", false, true, true, true},
        {L"miscellaneous", L"", true, true, true, true},
        {L"Various Artists", L"", true, false, false, true},
        {L"The Who", L"Who", true, false, true, false},
        {L"", L"", false, false, false, false},
        {nullptr, L"x", true, true, true, true},
    };
    for (const Case& c : cases) {
        // Genre and album tests are static and so do not depend on the exact names setting. For
        // them "Miscellaneous" equals an empty name, but only in this exact spelling, while "Rock"
        // and "rock" are the same.
        EXPECT_EQ(Engine::genreNameDiffers(c.oldValue, c.newValue), c.genre) << narrow(c.oldValue);
        EXPECT_EQ(Engine::albumNameDiffers(c.oldValue, c.newValue), c.genre) << narrow(c.oldValue);
        EXPECT_EQ(fuzzy.artistNameDiffers(c.oldValue, c.newValue), c.artistFuzzy)
            << narrow(c.oldValue);
        EXPECT_EQ(exact.artistNameDiffers(c.oldValue, c.newValue), c.artistExact)
            << narrow(c.oldValue);
        EXPECT_EQ(fuzzy.roleNameDiffers(c.oldValue, c.newValue), c.roleFuzzy) << narrow(c.oldValue);
    }
}
