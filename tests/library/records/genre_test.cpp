/*
 * Checks the stored form of a genre and the answers of two filters. GenreFilter judges songs,
 * albums, artists and genres by a table built from chosen genre numbers; EngineFilter combines a
 * genre, a song filter and a further GenreFilter. The record test compares raw bytes, while the
 * tests on songs share a small library of three songs with separate artists, albums and genres, so
 * one song's answer also holds for its album and artist. Several tests change hidden flags or the
 * chosen set halfway, so the order of their statements matters.
 */
#include <gtest/gtest.h>

#include "library/model/genre_filter.h"
#include "library/model/song_filter.h"
#include "tests/library/record_test_support.h"

using namespace Tonvale;
using recordtest::ByteBuilder;
using recordtest::Bytes;
using recordtest::Library;

TEST(GenreRecord, NewestFormAndOldNameOnlyForm) {
    Genre genre(3);
    genre.setName(L"Jazz");
    genre.responseTime = -2;
    genre.serverValue1 = 5;
    genre.serverValue2 = 6;
    Bytes bytes = recordtest::writeRecord(genre);
    EXPECT_EQ(bytes, ByteBuilder().longValue(-2).intValue(5).intValue(6).text(L"Jazz").bytes());

    struct Case {
        int version;
        Bytes bytes;
        int32_t responseTime;
        int32_t serverValue1;
    };
    // Versions 24 and 25 sit on either side of a format change: from 25 a 64-bit time and two ints
    // precede the name, while up to 24 the record is the name alone and the numbers stay 0. The
    // last row stores the time 0x1FFFFFFFF; its low 32 bits are all ones, so the field reads back
    // as -1, narrowed rather than clamped.
    const Case cases[] = {
        {32, bytes, -2, 5},
        {25, bytes, -2, 5},
        {24, ByteBuilder().text(L"Jazz").bytes(), 0, 0},
        {1, ByteBuilder().text(L"Jazz").bytes(), 0, 0},
        {32, ByteBuilder().longValue(0x1FFFFFFFFll).intValue(1).intValue(1).text(L"Jazz").bytes(),
         -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        BufferDataInput input(c.bytes.data(), int(c.bytes.size()));
        // Built with 9 although the written genre had number 3; the check at the end of the loop
        // shows that reading leaves the number alone.
        Genre copy(9);
        copy.read(input, c.version);
        EXPECT_FALSE(input.failed());
        // Nothing may be left over: a reader that took too few bytes would start the next record
        // of a stream in the wrong place.
        EXPECT_EQ(input.available(), 0);
        EXPECT_STREQ(copy.getName(), L"Jazz");
        EXPECT_EQ(copy.responseTime, c.responseTime);
        EXPECT_EQ(copy.serverValue1, c.serverValue1);
        EXPECT_EQ(copy.number, 9);
    }
}

namespace {

// A library of songs in genres numbered 0 (Rock), 1 (Jazz) and 2 (Folk).
struct GenreLibrary : Library {
    Song* rock;
    Song* jazz;
    Song* folk;
    GenreLibrary() {
        rock = addSong(L"/g", L"r.mp3", L"R", L"Rocker", L"Loud", L"Rock");
        jazz = addSong(L"/g", L"j.mp3", L"J", L"Player", L"Cool", L"Jazz");
        folk = addSong(L"/g", L"f.mp3", L"F", L"Singer", L"Quiet", L"Folk");
        // Artists start hidden under the default role view; show them.
        for (Song* song : {rock, jazz, folk}) {
            song->artist->setHidden(false);
            song->artist->rebuildGenres();
        }
    }
};

// Refuses every song.
struct RefuseAll : SongFilter {
    RefuseAll() : SongFilter(songFilterKindStored) {}
    bool matches(Engine*, const Song*) override { return false; }
};

// Accepts every song.
struct AcceptAll : SongFilter {
    AcceptAll() : SongFilter(songFilterKindStored) {}
    bool matches(Engine*, const Song*) override { return true; }
};

} // namespace

TEST(GenreFilterTest, WithoutChosenGenresEverythingVisiblePasses) {
    GenreLibrary lib;
    GenreFilter filter;
    EXPECT_TRUE(filter.accepts(lib.rock));
    EXPECT_TRUE(filter.acceptsAlbum(lib.rock->album));
    EXPECT_TRUE(filter.acceptsArtist(lib.rock->artist));
    // With nothing chosen, songs are unrestricted but acceptsGenre() still answers false: no genre
    // counts as chosen.
    EXPECT_FALSE(filter.acceptsGenre(lib.rock->genre));

    lib.rock->flags |= Song::Hidden;
    lib.rock->album->hidden = true;
    lib.rock->artist->setHidden(true);
    EXPECT_FALSE(filter.accepts(lib.rock));
    EXPECT_FALSE(filter.acceptsAlbum(lib.rock->album));
    EXPECT_FALSE(filter.acceptsArtist(lib.rock->artist));
    // Skipping hidden items is on by default. Once it is off, the song that was just refused
    // passes with its flag still set.
    filter.skipHidden = false;
    EXPECT_TRUE(filter.accepts(lib.rock));
}

TEST(GenreFilterTest, TableFollowsTheChosenNumbers) {
    Genre two(2), five(5), seven(7), negative(-3);
    GenreFilter filter;
    filter.setGenres({&two, &five});
    // The length is the highest chosen number plus one: numbers 2 and 5 give 6 entries.
    EXPECT_EQ(filter.tableLength(), 6);
    struct Case {
        const Genre* genre;
        bool accepted;
    };
    // Number 7 lies past the end of the table, -3 before its start, and null has no number; each
    // must be answered false instead of being used as an index.
    const Case cases[] = {
        {&two, true}, {&five, true}, {&seven, false}, {&negative, false}, {nullptr, false}};
    // The reference points into the array, so subtracting its start prints the index of the
    // failing row.
    for (const Case& c : cases)
        EXPECT_EQ(filter.acceptsGenre(c.genre), c.accepted) << (&c - cases);

    // Removing keeps the table until the next rebuild.
    filter.removeGenre(&five);
    EXPECT_TRUE(filter.acceptsGenre(&five));
    // Handing the filter its own remaining choice rebuilds the table. Only number 2 is left, so
    // the length falls from 6 to 3.
    filter.setGenres(filter.chosenGenres());
    EXPECT_FALSE(filter.acceptsGenre(&five));
    EXPECT_EQ(filter.tableLength(), 3);
    filter.clearGenres();
    EXPECT_FALSE(filter.hasTable());
    // A negative number gets no entry, so a set holding nothing else ends without a table, just
    // like a cleared one.
    filter.setGenres({&negative});
    EXPECT_FALSE(filter.hasTable());
}

TEST(GenreFilterTest, SongAlbumAndArtistTestsUseTheTable) {
    GenreLibrary lib;
    GenreFilter filter;
    // skipHidden keeps its default here, so the artist answer for Jazz also depends on the library
    // having unhidden its artists.
    filter.setGenres({lib.jazz->genre});
    struct Case {
        Song* song;
        bool accepted;
    };
    const Case cases[] = {{lib.rock, false}, {lib.jazz, true}, {lib.folk, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(filter.accepts(c.song), c.accepted);
        EXPECT_EQ(filter.acceptsAlbum(c.song->album), c.accepted);
        EXPECT_EQ(filter.acceptsArtist(c.song->artist), c.accepted);
    }
}

TEST(EngineFilterTest, GenreSongFilterAndFurtherFilterAllMustAccept) {
    GenreLibrary lib;
    Engine* engine = &lib.engine;
    // Accepts whatever it is asked, so a refusal by byGenre below must come from the genre.
    AcceptAll acceptAll;
    RefuseAll refuseAll;
    GenreFilter onlyFolk;
    onlyFolk.setGenres({lib.folk->genre});
    onlyFolk.skipHidden = false;

    EngineFilter byGenre(engine, &acceptAll, lib.jazz->genre);
    // Set before any filter is asked. The hidden song is still expected to pass byGenre and plain,
    // so EngineFilter does not itself refuse hidden songs.
    lib.jazz->flags |= Song::Hidden;
    EngineFilter plain(engine, nullptr);
    EngineFilter refusing(engine, &refuseAll);
    EngineFilter further(engine, nullptr, &onlyFolk);

    struct Case {
        const char* what;
        EngineFilter* filter;
        Song* song;
        bool accepted;
    };
    const Case cases[] = {
        {"genre: other genre", &byGenre, lib.rock, false},
        {"genre: hidden song of the genre", &byGenre, lib.jazz, true},
        {"plain: any song", &plain, lib.rock, true},
        {"plain: hidden song", &plain, lib.jazz, true},
        {"song filter refuses", &refusing, lib.rock, false},
        {"further filter refuses", &further, lib.rock, false},
        {"further filter accepts", &further, lib.folk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.filter->accepts(c.song), c.accepted);
        EXPECT_EQ(c.filter->acceptsAlbum(c.song->album), c.accepted);
        EXPECT_EQ(c.filter->acceptsArtist(c.song->artist), c.accepted);
    }
    EXPECT_TRUE(byGenre.acceptsGenre(lib.jazz->genre));
    EXPECT_FALSE(byGenre.acceptsGenre(lib.rock->genre));
    EXPECT_TRUE(plain.acceptsGenre(lib.rock->genre));

    // A filter without restrictions still refuses an album that has no songs, as there is none it
    // could accept.
    Album empty;
    EXPECT_FALSE(plain.acceptsAlbum(&empty));
}

TEST(EngineFilterTest, GenreSetInUse) {
    GenreLibrary lib;
    EngineFilter filter(&lib.engine, nullptr);
    filter.setGenres({lib.rock->genre});
    EXPECT_TRUE(filter.genreSetInUse);
    EXPECT_TRUE(filter.accepts(lib.rock));
    EXPECT_FALSE(filter.accepts(lib.jazz));
    EXPECT_TRUE(filter.acceptsGenre(lib.rock->genre));
    EXPECT_FALSE(filter.acceptsGenre(lib.jazz->genre));
    EXPECT_FALSE(filter.acceptsAlbum(lib.jazz->album));
    EXPECT_FALSE(filter.acceptsArtist(lib.jazz->artist));
    // An empty chosen set leaves no table: every genre passes again.
    filter.setGenres({});
    EXPECT_TRUE(filter.accepts(lib.jazz));
}
