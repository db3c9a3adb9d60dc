// Hidden marks from the library filter and the artist-role view, the failed
// songs offered to a host and the scan for pending work.

#include <gtest/gtest.h>

#include "tests/library/engine_test_library.h"

using namespace enginetest;

namespace {

bool hidden(const Song* song) {
    return song->flags & Song::Hidden;
}

} // namespace

TEST(EngineFilterTest, FilterAndRoleViewHideItems) {
    struct Case {
        int view;
        bool filtered; // titles starting with "A" pass
        // Hidden state of: song 1 (A, composer C), song 2 (B, no composer),
        // main artist M1, composer C, main artist M2, album 1, album 2, genre 2.
        bool song1, song2, m1, c, m2, album1, album2, genre2;
    } cases[] = {
        {RoleAny, false, false, false, false, false, false, false, false, false},
        {RoleMainArtist, false, false, false, false, true, false, false, false, false},
        {RoleComposer, false, false, true, true, false, true, false, true, true},
        {RoleAny, true, false, true, false, false, true, false, true, true},
        {RoleMainArtist, true, false, true, false, true, true, false, true, true},
        {42, false, false, false, true, true, true, false, false, false},
    };
    for (const Case& c : cases) {
        RoleViewGuard view(c.view);
        RecordingListener recorder;
        Engine engine(&recorder, false, false);
        Song* one = addSong(engine, {L"/a", L"1.mp3", L"A one", L"M1", L"First", L"Rock"});
        Song* two = addSong(engine, {L"/b", L"2.mp3", L"B two", L"M2", L"Second", L"Jazz"});
        Artist* composer = engine.getArtist(L"C", nullptr);
        one->setCustomFieldPointer(Song::FieldComposer, composer);
        recorder.notices.clear();

        TitleFilter filter(L"A");
        if (c.filtered)
            engine.setLibraryFilter(&filter);
        else
            engine.applyLibraryFilter();
        SCOPED_TRACE(testing::Message() << "view " << c.view << " filtered " << c.filtered);
        EXPECT_EQ(hidden(one), c.song1);
        EXPECT_EQ(hidden(two), c.song2);
        EXPECT_EQ(one->artist->isHidden(), c.m1);
        EXPECT_EQ(composer->isHidden(), c.c);
        EXPECT_EQ(two->artist->isHidden(), c.m2);
        EXPECT_EQ(one->album->hidden, c.album1);
        EXPECT_EQ(two->album->hidden, c.album2);
        EXPECT_EQ(two->genre->hidden, c.genre2);
        EXPECT_FALSE(one->genre->hidden);
        EXPECT_TRUE(recorder.notices.empty()); // applying announces nothing
        // Visible artists list only the genres of visible songs.
        if (!one->artist->isHidden()) {
            EXPECT_EQ(one->artist->genres, (std::vector<Genre*>{one->genre}));
        }
        if (!two->artist->isHidden()) {
            EXPECT_EQ(two->artist->genres.size(), hidden(two) ? 0u : 1u);
        }
    }
}

TEST(EngineFilterTest, ItemsMadeUnderAFilterStartHidden) {
    RoleViewGuard view(RoleAny);
    RecordingListener recorder;
    Engine engine(&recorder, false, false);
    TitleFilter filter(L"A");
    engine.setLibraryFilter(&filter);
    Song* song = addSong(engine, {L"/a", L"1.mp3", L"A", L"M", L"Al", L"G"});
    EXPECT_TRUE(song->genre->hidden);
    EXPECT_TRUE(song->artist->isHidden());
    EXPECT_TRUE(song->album->hidden);
    EXPECT_TRUE(recorder.notices.empty());
    engine.setLibraryFilter(nullptr);
    EXPECT_EQ(engine.libraryFilter, nullptr);
    EXPECT_FALSE(song->genre->hidden);
    EXPECT_FALSE(song->artist->isHidden());
    EXPECT_FALSE(song->album->hidden);
}

TEST(EngineFilterTest, CollectFailedSongs) {
    Engine engine(nullptr, false, false);
    Song* zed = addSong(engine, {L"/a", L"1.mp3", L"T", L"Zed", L"X"});
    Song* abba = addSong(engine, {L"/a", L"2.mp3", L"T", L"The Abba", L"X"});
    Song* hiddenOne = addSong(engine, {L"/a", L"3.mp3", L"T", L"Abba", L"X"});
    Song* fine = addSong(engine, {L"/a", L"4.mp3", L"U", L"Abba", L"X"});
    Song* analysed = addSong(engine, {L"/a", L"5.mp3", L"T", L"Mid", L"X"});
    for (Song* song : {zed, abba, hiddenOne, analysed})
        song->flags |= Song::Failed;
    hiddenOne->flags |= Song::Hidden;
    analysed->flags |= Song::Analyzed;

    std::vector<Song*> out;
    engine.collectFailedSongs(out, false);
    EXPECT_EQ(out, (std::vector<Song*>{abba, analysed, zed}));
    std::vector<Song*> notAnalysed = {fine};
    engine.collectFailedSongs(notAnalysed, true);
    // The caller's entries are sorted with the new ones.
    EXPECT_EQ(notAnalysed, (std::vector<Song*>{abba, fine, zed}));
}

TEST(EngineFilterTest, ScanPendingWork) {
    struct Case {
        uint32_t flags[2];
        bool activeFilter; // titles starting with "A"
        bool pending;
    } cases[] = {
        {{Song::Processed, Song::Failed}, false, false},
        {{Song::Processed, 0}, false, true},
        {{Song::Processed, Song::Processed | Song::AnalyzedLocally}, false, true},
        {{Song::Failed, 0}, true, false},   // the second song ("A...") matches the filter
        {{0, Song::Processed}, true, true}, // the first ("B...") does not
    };
    for (const Case& c : cases) {
        RecordingListener recorder;
        TestHost host;
        TitleFilter filter(L"A");
        if (c.activeFilter) host.active = &filter;
        recorder.host = &host;
        Engine engine(&recorder, false, false);
        Song* first = addSong(engine, {L"/a", L"1.mp3", L"B"});
        Song* second = addSong(engine, {L"/a", L"2.mp3", L"A"});
        first->flags = c.flags[0];
        second->flags = c.flags[1];
        engine.scanPendingWork();
        EXPECT_EQ(engine.pendingWork, c.pending) << c.flags[0] << " " << c.flags[1];
    }

    // A filter without rows matches nothing here, and a set flag stays set.
    RecordingListener recorder;
    TestHost host;
    SongFilter empty(songFilterKindStored);
    host.active = &empty;
    recorder.host = &host;
    Engine engine(&recorder, false, false);
    addSong(engine, {L"/a", L"1.mp3"});
    engine.scanPendingWork();
    EXPECT_TRUE(engine.pendingWork);
    engine.songs[0]->flags = Song::Processed;
    engine.scanPendingWork();
    EXPECT_TRUE(engine.pendingWork);
}

// The walk fetches songs some way ahead of the one it tests: libraries
// shorter than, as long as and longer than those distances are each tested
// once per song, in the library's order, and marked by their own answers.
TEST(EngineFilterTest, LibraryFilterVisitsEverySongOnceInOrder) {
    class RecordingFilter : public SongFilter {
    public:
        RecordingFilter() : SongFilter(songFilterKindStored) { rowCount = 1; }
        bool matches(Engine*, const Song* song) override {
            visited.push_back(song);
            return song->getTitle()[0] == L'K';
        }
        std::vector<const Song*> visited;
    };
    for (size_t size : listLengthsAroundPrefetch()) {
        SCOPED_TRACE(testing::Message() << size << " songs");
        Engine engine(nullptr, false, false);
        for (size_t k = 0; k < size; ++k) {
            const std::wstring file = std::to_wstring(k) + L".mp3";
            addSong(engine, {L"/a", file.c_str(), k % 3 ? L"Keep" : L"Drop"});
        }
        RecordingFilter filter;
        engine.setLibraryFilter(&filter);
        ASSERT_EQ(filter.visited.size(), size);
        for (size_t k = 0; k < size; ++k) {
            EXPECT_EQ(filter.visited[k], engine.songs[k].get()) << k;
            const Song* song = engine.songs[k].get();
            EXPECT_EQ(hidden(song), song->getTitle()[0] == L'D') << k;
        }
        engine.setLibraryFilter(nullptr);
    }
}

TEST(EngineFilterTest, ChainedFiltersAndLoops) {
    Engine engine(nullptr, false, false);
    Song* song = addSong(engine, {L"/a", L"1.mp3", L"Alpha"});
    TitleFilter a(L"A"), al(L"Al"), b(L"B");
    a.next = &al;
    EXPECT_TRUE(a.matchesChain(&engine, song));
    al.next = &b;
    EXPECT_FALSE(a.matchesChain(&engine, song));
    al.next = &a; // a loop ends at the first repeat
    EXPECT_TRUE(a.matchesChain(&engine, song));

    SongFilter empty(songFilterKindTemporary);
    EXPECT_TRUE(empty.matches(&engine, song));
    EXPECT_TRUE(empty.matches(&engine, nullptr));
}
