// The library orderings: their keys, tie-breaks and that each is a strict
// weak ordering over awkward names.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "library/model/orderings.h"
#include "library/records/score.h"
#include "tests/library/engine_test_library.h"
#include "tests/library/strict_weak_ordering.h"

using namespace enginetest;

namespace {

// The caller owns the artist and must keep it alive while the comparators use its raw pointer.
std::unique_ptr<Artist> artistNamed(const wchar_t* name) {
    auto artist = std::make_unique<Artist>();
    artist->setName(name);
    return artist;
}

} // namespace

TEST(OrderingsTest, SongFileCompare) {
    struct Case {
        const wchar_t *folderA, *fileA, *folderB, *fileB;
        // False in both directions is how an ordering says that two songs are equal.
        bool aFirst, bFirst;
    } cases[] = {
        {L"/Music", L"a.mp3", L"/music", L"a.mp3", false, false}, // folder case only
        {L"/z", L"a.mp3", L"/a", L"b.mp3", true, false},          // file name decides first
        {L"/a", L"A.MP3", L"/b", L"a.mp3", true, false},          // then the folder
        {L"/a", L"x.mp3", L"/a", L"x.mp3", false, false},
    };
    for (const Case& c : cases) {
        Song a, b;
        a.directory = c.folderA;
        a.fileName = c.fileA;
        b.directory = c.folderB;
        b.fileName = c.fileB;
        EXPECT_EQ(SongFileCompare()(&a, &b), c.aFirst) << narrow(c.fileA);
        EXPECT_EQ(SongFileCompare()(&b, &a), c.bFirst) << narrow(c.fileA);
    }
}

TEST(OrderingsTest, ArtistOrderings) {
    struct Case {
        const wchar_t *a, *b;
        // True when neither artist comes before the other in the fuzzy order. That order drops a
        // leading article, accents, punctuation and surplus blanks, but a single inner blank
        // counts: "AC/DC" equals "ACDC" and differs from "ac dc".
        bool smushEqual;
        bool fullAFirst; // a before b under ArtistFullCompare
    } cases[] = {
        {L"The Beatles", L"Beatles", true, false}, // 'T' after 'B' by code point
        {L"Beatles", L"The Beatles", true, true},
        {L"AC/DC", L"ac dc", false, false}, // 'd' after the blank
        {L"AC/DC", L"ACDC", true, true},
        {L"Björk", L"bjork", true, true},
        {L"Sigur  Rós", L"sigur ros", true, true},
        {L"Abba ", L"Abba", true, false}, // trailing white space on either side
        {L"Abba", L"Abba  ", true, true},
        {L"Abba", L"Abba", true, false},
    };
    for (const Case& c : cases) {
        auto a = artistNamed(c.a), b = artistNamed(c.b);
        bool smushLess = ArtistSmushCompare()(a.get(), b.get());
        bool smushMore = ArtistSmushCompare()(b.get(), a.get());
        // The comparator has no equality test, so equality is derived from asking both ways.
        EXPECT_EQ(!smushLess && !smushMore, c.smushEqual) << narrow(c.a) << " / " << narrow(c.b);
        EXPECT_EQ(ArtistFullCompare()(a.get(), b.get()), c.fullAFirst)
            << narrow(c.a) << " / " << narrow(c.b);
        // The full order refines the fuzzy one.
        if (smushLess) {
            // Pairs the fuzzy order ties do not get here; the full order is free to separate
            // those, as it does with "Abba" and "Abba ".
            EXPECT_TRUE(ArtistFullCompare()(a.get(), b.get()));
        }
    }
}

TEST(OrderingsTest, OrderingsAreStrictWeak) {
    // Many of these collide once case, accents, blanks or articles are folded, and some may fold
    // to nothing. Such names expose an ordering that treats a tie differently depending on its
    // partner, which would break the contract std::sort relies on.
    const wchar_t* names[] = {L"Abba",  L"abba ", L"Abba  ", L" Abba", L"The Abba", L"A Abba",
                              L"ab-ba", L"Ábba",  L"abbb",   L"",      L"   ",      L"The",
                              L"!",     L"A b",   L"a  b",   L"ab",    L"b"};
    // Keeps the artists alive; the second list holds the raw pointers that the comparators take.
    std::vector<std::unique_ptr<Artist>> owned;
    std::vector<Artist*> artists;
    for (const wchar_t* name : names) {
        owned.push_back(artistNamed(name));
        artists.push_back(owned.back().get());
    }
    expectStrictWeakOrdering(artists, ArtistSmushCompare());
    expectStrictWeakOrdering(artists, ArtistFullCompare());

    // Songs sharing names through their artists, albums and folders.
    std::vector<std::unique_ptr<Album>> albums;
    for (const wchar_t* name : {L"The Album", L"album ", L"Other"}) {
        albums.push_back(std::make_unique<Album>());
        albums.back()->setName(name);
    }
    std::vector<std::unique_ptr<Song>> songs;
    std::vector<Song*> list;
    const wchar_t* folders[] = {L"/a", L"/A", L"/b "};
    for (int i = 0; i < 18; ++i) {
        auto song = std::make_unique<Song>();
        // The differing cycle lengths mix the cases: songs 4, 9 and 14 have no artist, songs 3, 7,
        // 11 and 15 no album, and titles, folders and tracks repeat in other rhythms.
        song->artist = i % 5 == 4 ? nullptr : artists[i % artists.size()];
        song->album = i % 4 == 3 ? nullptr : albums[i % 3].get();
        song->setTitle(i % 2 ? L"The Song" : L"song");
        song->directory = folders[i % 3];
        song->fileName = i % 2 ? L"x.mp3" : L"X.MP3";
        // Cycles through -1, 0 and 1, so negative tracks and ties both occur.
        song->track = static_cast<int16_t>(i % 3 - 1);
        // Taken before the move below, after which song.get() would be null.
        list.push_back(song.get());
        songs.push_back(std::move(song));
    }
    expectStrictWeakOrdering(list, SomeAlgorithm());
    expectStrictWeakOrdering(list, SongFileCompare());
    expectStrictWeakOrdering(list, TrackCompare());

    // Albums of one name: with songs by folder, songless ones last by address.
    std::vector<std::unique_ptr<Album>> named;
    std::vector<Album*> albumList;
    for (int i = 0; i < 6; ++i) {
        named.push_back(std::make_unique<Album>());
        named.back()->setName(i % 2 ? L"Same" : L"the same");
        // Albums 0 to 3 get one song each, and albums 4 and 5 stay empty. Songs 0 and 3 share a
        // folder, so two albums tie on it as well.
        if (i < 4) named.back()->songs.push_back(list[i]);
        albumList.push_back(named.back().get());
    }
    expectStrictWeakOrdering(albumList, AlbumCompare(true));
    expectStrictWeakOrdering(albumList, AlbumCompare(false));
}

TEST(OrderingsTest, AlbumCompareByFolder) {
    Song inA, inB;
    inA.directory = L"/a";
    // By code point "/B" would come before "/a", so the expected order below also shows that
    // folders compare without regard to case.
    inB.directory = L"/B";
    Album first, second, empty;
    first.setName(L"Hits");
    second.setName(L"The Hits");
    empty.setName(L"hits");
    first.songs.push_back(&inA);
    second.songs.push_back(&inB);

    EXPECT_TRUE(AlbumCompare(true)(&first, &second));
    EXPECT_FALSE(AlbumCompare(true)(&second, &first));
    // With false the folder is left out, and since the names differ just by the article, the two
    // albums are equal in both directions.
    EXPECT_FALSE(AlbumCompare(false)(&first, &second));
    EXPECT_FALSE(AlbumCompare(false)(&second, &first));
    // Without songs an album sorts after its namesakes with songs.
    EXPECT_TRUE(AlbumCompare(true)(&second, &empty));
    EXPECT_FALSE(AlbumCompare(true)(&empty, &second));
    // An element must not come before itself, or sorting breaks.
    EXPECT_FALSE(AlbumCompare(true)(&first, &first));
}

TEST(OrderingsTest, TracksAndSongLists) {
    Song negative, zero;
    // The other song keeps its default track; -1 has to sort ahead of it as a signed number.
    negative.track = -1;
    EXPECT_TRUE(TrackCompare()(&negative, &zero));
    EXPECT_FALSE(TrackCompare()(&zero, &negative));

    auto artist = artistNamed(L"A");
    Album album;
    album.setName(L"B");
    Song early, late;
    // Artist, album and folder are shared, so the titles are left to decide.
    early.artist = late.artist = artist.get();
    early.album = late.album = &album;
    early.setTitle(L"The One");
    late.setTitle(L"Two");
    early.directory = late.directory = L"/m";
    EXPECT_TRUE(SomeAlgorithm()(&early, &late));

    std::vector<Song*> empty, one = {&early}, two = {&late};
    // An empty list sorts before a filled one, and two empty lists are equal.
    EXPECT_TRUE(SomeAlgorithm2()(empty, one));
    EXPECT_FALSE(SomeAlgorithm2()(one, empty));
    EXPECT_FALSE(SomeAlgorithm2()(empty, empty));
    // The comparator also accepts pointers to lists.
    EXPECT_TRUE(SomeAlgorithm2()(&one, &two));
}

TEST(OrderingsTest, ScoresAscendingWithNaNLast) {
    Score<Song> a{1.0, nullptr}, b{2.0, nullptr}, nan{std::nan(""), nullptr};
    EXPECT_TRUE(BasicScoreLesser()(&a, &b));
    EXPECT_FALSE(BasicScoreLesser()(&b, &a));
    EXPECT_TRUE(BasicScoreLesser()(&b, &nan));
    EXPECT_FALSE(BasicScoreLesser()(&nan, &a));
    EXPECT_FALSE(BasicScoreLesser()(&nan, &nan));
    // With a plain "<" NaN would look equal to every score, which is no strict weak ordering and
    // leaves std::sort undefined. NaN stands at both ends here so that it has to move. The last
    // two places hold the same object, so checking the first two is enough.
    std::vector<Score<Song>*> list = {&nan, &b, &a, &nan};
    std::sort(list.begin(), list.end(), BasicScoreLesser());
    EXPECT_EQ(list[0], &a);
    EXPECT_EQ(list[1], &b);
}
