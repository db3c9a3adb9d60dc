/*
 * Builds small song libraries in memory and checks how by-album, by-artist and song-mix generators
 * pick songs, compose their titles, drop removed items and save themselves. A generator is made
 * from pointers into a library, generate fills a vector through a filter, and the title then
 * reports the counts of that run. Saved mixes hold song numbers, so reading takes two steps: parse
 * the record, then relink it against the engine. The role view, the string hook and the current
 * generator are global, and the fixture resets them after each test.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "library/model/by_songs.h"
#include "library/model/genre_filter.h"
#include "library/model/list_generator.h"
#include "library/model/song_distance.h"
#include "library/records/localized_string.h"
#include "tests/library/record_test_support.h"
#include "tests/library/thrown_text.h"

using namespace Tonvale;
using recordtest::ByteBuilder;
using recordtest::Bytes;
using recordtest::Library;

namespace {

// "T<id>" for every text, "<%ls>" for the one-item titles and a counts text
// with two arguments, so a title shows which texts made it.
wchar_t* titleHook(int id) {
    std::wstring text;
    if (id == 40132 || id == 40134)
        text = L"T" + std::to_wstring(id) + L"<%ls>";
    else if (id == 40490)
        text = L" (%ls of %ls, 100%%)";
    else
        text = L"T" + std::to_wstring(id);
    // Each call returns a new array of its own, with one extra place for the closing zero that
    // wcscpy writes.
    auto* copy = new wchar_t[text.size() + 1];
    wcscpy(copy, text.c_str());
    return copy;
}

class ListGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLocalizedStringHook(titleHook);
        IString::resetAll();
    }
    void TearDown() override {
        // The current generator may still point at songs in lib, so it goes first. TearDown runs
        // before the fixture's members are destroyed, which keeps the songs alive until then.
        setCurrentListGenerator(nullptr);
        artistRoleView = RoleMainArtist;
        setLocalizedStringHook(nullptr);
        IString::resetAll();
    }
    Library lib;
};

// Refuses one song.
class RefuseOne : public ListFilter {
public:
    explicit RefuseOne(Song* refused) : refused(refused) {}
    // Albums always pass, so a refusal can only come from the check of the single song. That lets
    // a test leave one song out of an album that is otherwise listed.
    bool acceptsAlbum(Album*) override { return true; }
    bool acceptsSong(Song* song) override { return song != refused; }
    GenreFilter* getSongFilter() override { return nullptr; }
    Song* refused;
};

std::wstring title(const Song* song) {
    return song->getTitle();
}

// A service answer: analysed data that is not a library song.
class OutsideItem : public MusicData {
public:
    bool isAnalyzed() const override { return true; }
    int getDataKind() const override { return 1; }
    Profile* getProfile() override { return nullptr; }
    void* getProfileAssociation() override { return this; }
    int getProfileType() override { return 0; }
};

Bytes writeMix(const BySongs& mix, const Engine& engine) {
    BufferDataOutput out;
    // The engine is needed because songs are written as their position in its song list, not as
    // pointers.
    mix.write(out, engine);
    return out.bytes();
}

std::unique_ptr<BySongs> readMix(const Bytes& bytes, Engine& engine) {
    BufferDataInput in(bytes.data(), int(bytes.size()));
    auto mix = readBySongs(in);
    EXPECT_FALSE(in.failed());
    engine.loading = true;
    // After parsing, the mix knows only song numbers. relink looks them up in the engine, so the
    // lists must not be used before it, and the engine must hold its songs in the same order as
    // when the mix was written. The loading flag is set just for this step.
    mix->relink(engine);
    engine.loading = false;
    return mix;
}

TEST_F(ListGeneratorTest, ByAlbumListsAcceptedSongsAndTitlesWithCounts) {
    Song* a1 = lib.addSong(L"/m/a", L"1.mp3", L"One", L"Artist", L"First", L"Rock");
    lib.addSong(L"/m/a", L"2.mp3", L"Two", L"Artist", L"First", L"Rock");
    Song* b1 = lib.addSong(L"/m/b", L"1.mp3", L"Three", L"Artist", L"Second", L"Rock");
    lib.addSong(L"/m/b", L"2.mp3", L"Four", L"Artist", L"Second", L"Rock");
    lib.addSong(L"/m/b", L"3.mp3", L"Five", L"Artist", L"Second", L"Rock");
    ByAlbum byAlbum({a1->album, b1->album});
    RefuseOne filter(b1);
    std::vector<Song*> out;
    byAlbum.generate(filter, out);
    EXPECT_EQ(out.size(), 4u);
    // Two and three songs make five looked at, and the filter refused one, so the title shows 4 of
    // 5. The doubled percent sign in the format comes out as a single one.
    EXPECT_EQ(byAlbum.getTitle(), L"T40133 (4 of 5, 100%)");

    EmptyListFilter all;
    ByAlbum one({a1->album});
    // out still holds four songs from the run before. The size of 2 afterwards shows that generate
    // replaces the contents instead of appending. Nothing was left out this time, so the title
    // carries the album name and no counts.
    one.generate(all, out);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(one.getTitle(), L"T40132<First>");
}

TEST_F(ListGeneratorTest, ByArtistSortsSharedSongsOnceOnlyWithoutARoleView) {
    Song* zebra = lib.addSong(L"/m", L"z.mp3", L"The Zebra", L"Ann", L"X", L"Rock");
    Song* apple = lib.addSong(L"/m", L"a.mp3", L"Apple", L"Bob", L"Y", L"Rock");
    Song* shared = lib.addSong(L"/m", L"m.mp3", L"Mango", L"Ann", L"X", L"Rock");
    Artist* ann = zebra->artist;
    Artist* bob = apple->artist;
    // This makes Mango belong to both artists: Ann as main artist and Bob as composer. Its album
    // is also added to Bob's list by hand, so that the song can be reached from him too.
    shared->setCustomField(Song::FieldComposer, reinterpret_cast<CustomFieldValue>(bob));
    bob->albums.push_back(shared->album);
    EmptyListFilter all;
    std::vector<Song*> out;

    // With any role accepted, Ann yields The Zebra and Mango, and Bob yields Apple and Mango. That
    // is four songs looked at and three kept, because Mango may appear only once.
    artistRoleView = RoleAny;
    ByArtist both({ann, bob}, false);
    both.generate(all, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(title(out[0]), L"Apple");
    EXPECT_EQ(title(out[1]), L"Mango");
    EXPECT_EQ(title(out[2]), L"The Zebra"); // sorted without "The "
    // The shared song was looked at twice, so the counts show one left out.
    EXPECT_EQ(both.getTitle(), L"T40135 (3 of 4, 100%)");
    // The second constructor argument selects another title text, and that title is complete
    // without a generate call.
    EXPECT_EQ(ByArtist({ann, bob}, true).getTitle(), L"T42082");

    ByArtist single({ann}, false);
    single.generate(all, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(single.getTitle(), L"T40134<Ann>");
}

TEST_F(ListGeneratorTest, RemovalsTakeEveryOccurrence) {
    Song* a = lib.addSong(L"/m", L"a.mp3", L"A", L"Ann", L"X", L"Rock");
    Song* b = lib.addSong(L"/m", L"b.mp3", L"B", L"Ann", L"X", L"Jazz");
    // The same song stands at both ends of each list, so a removal that stopped at the first
    // match, or skipped an element after erasing one, would leave a behind.
    BySongs mix({a, b, a}, {a, b, a}, L"Road", 0);
    mix.addExtraSeed(a);
    mix.addExtraSeed(a);
    mix.avoidSong(b);
    mix.excludeSong(a); // takes the first extra seed a out
    EXPECT_EQ(mix.extraSeeds.size(), 1u);
    mix.setGenreNames({L"Rock", L"Jazz", L"rock"});
    // One notice has to clear the song from the songs, seeds, extra seeds and excluded songs
    // alike. A pointer left in any of them would dangle once the song is freed. The avoided list
    // holds b and stays as it was.
    mix.songRemoved(a);
    EXPECT_EQ(mix.songs, std::vector<Song*>{b});
    EXPECT_EQ(mix.seeds, std::vector<MusicData*>{b});
    EXPECT_TRUE(mix.extraSeeds.empty());
    EXPECT_TRUE(mix.excludedSongs.empty());
    EXPECT_EQ(mix.avoidedSongs, std::vector<Song*>{b});
    EXPECT_TRUE(mix.genreRemoved(a->genre)); // exact name: "rock" stays
    EXPECT_EQ(mix.genreNames, (std::vector<std::wstring>{L"Jazz", L"rock"}));

    // An artist listed twice must vanish from both of the generator's lists, artists and
    // songArtists.
    ByArtist byArtist({a->artist, a->artist}, false);
    byArtist.artistRemoved(a->artist);
    EXPECT_TRUE(byArtist.artists.empty());
    EXPECT_TRUE(byArtist.songArtists.empty());
}

TEST_F(ListGeneratorTest, AssociatedNamesCompareExactly) {
    BySongs mix({}, {}, L"Party", 0);
    EXPECT_FALSE(mix.forgetAssociatedName(L"party"));
    EXPECT_EQ(mix.associatedName, L"Party");
    // "Part" is only the beginning of the name, so nothing is renamed. Names match as a whole and
    // with the same case, as "party" showed above.
    mix.renameAssociatedName(L"Part", L"Other");
    EXPECT_EQ(mix.associatedName, L"Party");
    mix.renameAssociatedName(L"Party", L"Dance");
    EXPECT_TRUE(mix.forgetAssociatedName(L"Dance"));
    EXPECT_TRUE(mix.associatedName.empty());
    EXPECT_EQ(BySongs({}, {}, L"", 0).getTitle(), L"T40136");
}

TEST_F(ListGeneratorTest, RecordKeepsSongSeedsAndRelinksIndices) {
    Song* a = lib.addSong(L"/m", L"a.mp3", L"A", L"Ann", L"X", L"Rock");
    Song* b = lib.addSong(L"/m", L"b.mp3", L"B", L"Ann", L"X", L"Rock");
    Song* c = lib.addSong(L"/m", L"c.mp3", L"C", L"Ann", L"X", L"Rock");
    OutsideItem outside;
    // The songs are added as a, b, c and so have positions 0, 1 and 2. The song list c, a is
    // therefore written as 2, 0 and the seeds as 1, 2. The outside item has no position in the
    // library, which is why the seed count is 2 and not 3.
    BySongs mix({&outside, b, c}, {c, a}, L"Assoc", 7);
    mix.setGenreNames({L"Rock"});
    mix.addExtraSeed(b);
    mix.excludeSong(a);
    mix.title = L"My mix";
    // The flags byte tells which optional lists follow: 0x1, 0x2 and 0x8 together give 0x0B. No
    // song is avoided here, so that list has neither a bit nor a count in the record.
    Bytes bytes = writeMix(mix, lib.engine);
    // Flags: seeds, extra seeds and excluded songs; the outside seed is left out.
    Bytes expected = ByteBuilder()
                         .byte(3)
                         .intValue(1)
                         .text(L"Rock")
                         .text(L"Assoc")
                         .text(L"My mix")
                         .intValue(2)
                         .intValue(2)
                         .intValue(0)
                         .intValue(7)
                         .byte(0x1 | 0x2 | 0x8)
                         .intValue(2)
                         .intValue(1)
                         .intValue(2)
                         .intValue(1)
                         .intValue(1)
                         .intValue(1)
                         .intValue(0)
                         .bytes();
    EXPECT_EQ(bytes, expected);

    auto back = readMix(bytes, lib.engine);
    EXPECT_EQ(back->songs, (std::vector<Song*>{c, a}));
    EXPECT_EQ(back->seeds, (std::vector<MusicData*>{b, c}));
    EXPECT_EQ(back->extraSeeds, std::vector<Song*>{b});
    EXPECT_EQ(back->excludedSongs, std::vector<Song*>{a});
    EXPECT_EQ(back->associatedName, L"Assoc");
    EXPECT_EQ(back->profileWeight, 7);
    // Saving the relinked mix must reproduce the record exactly, so loading and saving a library
    // does not alter its mixes.
    EXPECT_EQ(writeMix(*back, lib.engine), bytes);
}

TEST_F(ListGeneratorTest, OlderRecordsAndMissingSongs) {
    for (int i = 0; i < 3; ++i)
        lib.addSong(L"/m", (std::to_wstring(i) + L".mp3").c_str(), L"S", L"Ann", L"X", L"Rock");
    // Songs keep the order in which they were added, so the position in this list is the number
    // used in the records below.
    Song* s0 = lib.engine.songs[0].get();
    Song* s2 = lib.engine.songs[2].get();
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<Song*> songs;
        std::wstring associated;
        size_t genres;
    };
    // Version 2 puts the associated name in front of the title, and version 3 puts the genre names
    // in front of that. For a missing song, the last entry moves into the gap and the list shrinks
    // by one: 0, 9, 2 becomes 0, 2, while 9, 0, 2 becomes 2, 0. Order is therefore not always
    // kept.
    const std::vector<Case> cases = {
        // Version 1: title, songs, weight, flags.
        {"version 1, index -1 skipped",
         ByteBuilder()
             .byte(1)
             .text(L"t")
             .intValue(2)
             .intValue(-1)
             .intValue(2)
             .intValue(0)
             .byte(0)
             .bytes(),
         {s2},
         L"",
         0},
        {"version 2 has the associated name only",
         ByteBuilder()
             .byte(2)
             .text(L"name")
             .text(L"t")
             .intValue(1)
             .intValue(0)
             .intValue(0)
             .byte(0)
             .bytes(),
         {s0},
         L"name",
         0},
        // The second of three is missing: first and third stay in order.
        {"second missing",
         ByteBuilder()
             .byte(1)
             .text(L"t")
             .intValue(3)
             .intValue(0)
             .intValue(9)
             .intValue(2)
             .intValue(0)
             .byte(0)
             .bytes(),
         {s0, s2},
         L"",
         0},
        // The first of three is missing: the last takes its place.
        {"first missing",
         ByteBuilder()
             .byte(3)
             .intValue(0)
             .text(L"")
             .text(L"t")
             .intValue(3)
             .intValue(9)
             .intValue(0)
             .intValue(2)
             .intValue(0)
             .byte(0)
             .bytes(),
         {s2, s0},
         L"",
         0},
        {"negative count reads no indices",
         ByteBuilder().byte(1).text(L"t").intValue(-4).intValue(0).byte(0).bytes(),
         {},
         L"",
         0},
    };
    for (const Case& c : cases) {
        // The trace adds the case name to a failure message, since all cases fail at the same
        // lines.
        SCOPED_TRACE(c.name);
        auto mix = readMix(c.bytes, lib.engine);
        EXPECT_EQ(mix->songs, c.songs);
        EXPECT_EQ(mix->associatedName, c.associated);
        EXPECT_EQ(mix->genreNames.size(), c.genres);
    }
}

TEST_F(ListGeneratorTest, BadRecordsThrowTheirText) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* text;
    };
    // A count is refused when the record is too short to hold that many entries, so a damaged
    // number ends in this text and not in a huge allocation. In the last case the flags byte 1
    // announces a seed list, and its count of 1000000 has nothing behind it.
    const std::vector<Case> cases = {
        {"version 0", ByteBuilder().byte(0).bytes(), "Unsupported BySongs version"},
        {"version 4", ByteBuilder().byte(4).bytes(), "Unsupported BySongs version"},
        {"song count beyond the record",
         ByteBuilder().byte(1).text(L"t").intValue(0x7FFFFFFF).intValue(0).bytes(),
         "Bad BySongs record"},
        {"genre count beyond the record", ByteBuilder().byte(3).intValue(0x7FFFFFFF).bytes(),
         "Bad BySongs record"},
        {"seed count beyond the record",
         ByteBuilder().byte(1).text(L"t").intValue(0).intValue(0).byte(1).intValue(1000000).bytes(),
         "Bad BySongs record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferDataInput in(c.bytes.data(), int(c.bytes.size()));
        EXPECT_EQ(recordtest::thrownText([&] { readBySongs(in); }), c.text);
    }
}

TEST_F(ListGeneratorTest, DistancesAndGenresFromTheMix) {
    Song* a = lib.addSong(L"/m", L"a.mp3", L"A", L"Ann", L"X", L"Rock");
    Song* b = lib.addSong(L"/m", L"b.mp3", L"B", L"Ann", L"X", L"Jazz");
    Song* c = lib.addSong(L"/m", L"c.mp3", L"C", L"Ann", L"X", L"Jazz");
    BySongs mix({a}, {}, L"", 0);
    mix.addExtraSeed(b);
    mix.avoidSong(c);
    MultiSongDistance distance(&lib.engine);
    // The seeds and the extra seeds arrive as one list, in that order, while the avoided songs
    // stay apart because they must count against a match.
    mix.addListsTo(distance);
    EXPECT_EQ(distance.seeds, (std::vector<MusicData*>{a, b}));
    EXPECT_EQ(distance.avoided, std::vector<MusicData*>{c});
    MultiSongDistanceWithProfile weighted(2);
    // Here the given song takes the place of the mix's own seeds: a is gone, c comes first, and
    // the extra seed b follows as before.
    mix.addSeedListsTo(c, weighted);
    EXPECT_EQ(weighted.seeds, (std::vector<MusicData*>{c, b}));

    GenreFilter filter;
    mix.setGenreNames({L"none"});
    // False means that no name matched a genre of the library, so the caller can tell that the
    // filter was not narrowed. One match among unknown names is enough for true.
    EXPECT_FALSE(mix.applyGenres(lib.engine, filter));
    // Unlike genreRemoved, this lookup ignores case: "JAZZ" finds the genre Jazz, so b passes the
    // filter and a, which is Rock, does not.
    mix.setGenreNames({L"none", L"JAZZ"});
    EXPECT_TRUE(mix.applyGenres(lib.engine, filter));
    EXPECT_TRUE(filter.accepts(b));
    EXPECT_FALSE(filter.accepts(a));
}

TEST_F(ListGeneratorTest, LastMixKeepsSongSeedsAndForgetsAClosedLibrary) {
    Song* kept = lib.addSong(L"/m", L"a.mp3", L"A", L"Ann", L"X", L"Rock");
    auto other = std::make_unique<Library>();
    Song* gone = other->addSong(L"/o", L"b.mp3", L"B", L"Bob", L"Y", L"Rock");
    auto outside = std::make_unique<OutsideItem>();
    // The generator outlives the call that made it, so it may keep only items that tell it when
    // they go. The two songs do, through their libraries; the outside item does not and has to be
    // dropped from the seeds.
    setCurrentListGenerator(
        std::make_unique<BySongs>(std::vector<MusicData*>{outside.get(), kept, gone},
                                  std::vector<Song*>{gone, kept, gone}, L"", 0));
    outside.reset(); // freed by its owner without notice
    // The cast is valid because the generator set just above is a BySongs.
    auto* mix = static_cast<BySongs*>(currentListGenerator());
    EXPECT_EQ(mix->seeds, (std::vector<MusicData*>{kept, gone}));
    // Closing the second library takes its song out of the seeds and out of both places in the
    // song list. The song from the library that is still open stays in each.
    other.reset();
    EXPECT_EQ(mix->seeds, std::vector<MusicData*>{kept});
    EXPECT_EQ(mix->songs, std::vector<Song*>{kept});
}

} // namespace

namespace {

TEST_F(ListGeneratorTest, AlbumsOfTheSongArtistsFollowTheRoleView) {
    Song* own = lib.addSong(L"/m/b", L"1.mp3", L"One", L"Ann", L"Beta", L"Rock");
    Song* composed = lib.addSong(L"/m/a", L"1.mp3", L"Two", L"Bob", L"Alpha", L"Rock");
    Artist* ann = own->artist;
    composed->setCustomField(Song::FieldComposer, reinterpret_cast<CustomFieldValue>(ann));
    // Setting the composer alone does not put the album on Ann's list, so the test adds it. It
    // lands behind Beta, which makes the sorted order below differ from the stored one.
    ann->albums.push_back(composed->album);
    EmptyListFilter all;
    ByArtist byArtist({ann}, false);
    std::vector<Album*> albums;

    artistRoleView = RoleAny;
    byArtist.collectAlbums(all, albums);
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_STREQ(albums[0]->getName(), L"Alpha") << "in album order";
    // As main artist Ann has only Beta, and as composer only Alpha. The same generator follows the
    // global view at each call, and the vector is refilled, so the two albums found before do not
    // linger.
    artistRoleView = RoleMainArtist;
    byArtist.collectAlbums(all, albums);
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_STREQ(albums[0]->getName(), L"Beta");
    artistRoleView = RoleComposer;
    byArtist.collectAlbums(all, albums);
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_STREQ(albums[0]->getName(), L"Alpha");
}

} // namespace
