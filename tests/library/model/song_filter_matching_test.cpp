/*
 * Checks which songs and files a SongFilter accepts, from single rows of column, operator and
 * values up to negated rows, chained filters and filters that refer to each other by name. The
 * fixture holds two songs in an Engine, one with most fields filled and one with little more than
 * its names. Tables of rows go through a helper that builds a one-row filter for each case, while
 * later tests build their filters by hand or register them in the engine, where references look
 * them up. Days are local days, so the fixture rests on PinnedZone, and one test switches the
 * zone. The last test applies a filter to the whole engine and looks at what becomes hidden.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "library/model/song_filter.h"
#include "tests/library/engine_test_library.h"
#include "tests/library/pinned_zone.h"

using namespace enginetest;

namespace {

// 2007-03-15 00:00:00 UTC.
constexpr int32_t march15 = 1173916800;

struct RowCase {
    int column;
    int op;
    const wchar_t* value;
    // The upper end for range operators; the other operators here leave it empty.
    const wchar_t* second;
    bool expected;
};

class FilterMatchingTest : public PinnedZone {
protected:
    void SetUp() override {
        // Overriding replaces the base SetUp, so it has to be called by hand.
        PinnedZone::SetUp();
        various =
            addSong(engine, {L"/music/va", L"x.mp3", L"X", L"Various artists", L"Miscellaneous"});
        song = addSong(engine, {L"/music/Björk", L"joga.mp3", L"Jóga", L"Björk", L"Homogenic",
                                L"Electronic", 3});
        song->year = 1997;
        song->duration = 305;
        song->fileSize = 5000000;
        song->bitRate = 192;
        // One hour into March 15, while the modification time on the next line is the last second
        // of March 14; the date rows depend on the two falling on different days.
        song->addedTime = march15 + 3600;
        song->modifiedTime = march15 - 1;
        song->flags |= Song::HasLyrics | Song::Disabled;
        song->setCustomField(Song::FieldRating, 4);
        // Both artists get a count of 1, so a 0 reported for "Various artists" must come from a
        // rule about that name and not from a missing count.
        song->artist->songCount = 1;
        various->artist->songCount = 1;
        setPartOfSet(song, L"2/3");
    }

    // The field holds a bare pointer, so the text gets a heap block of its own, with one extra
    // place for the terminator, that lasts beyond this call.
    static void setPartOfSet(Song* target, const wchar_t* text) {
        wchar_t* copy = new wchar_t[std::wcslen(text) + 1];
        std::wcscpy(copy, text);
        target->setCustomFieldPointer(Song::FieldPartOfSet, copy);
    }

    // Builds a filter of this single row, with all rows required, and tests it on the filled song
    // unless another target is given.
    bool row(int column, int op, const wchar_t* value, const wchar_t* second = L"",
             const Song* target = nullptr) {
        SongFilter filter(songFilterKindStored);
        filter.setRows({column}, {op}, {value}, {second}, true);
        return filter.matches(&engine, target ? target : song);
    }

    void checkTable(const std::vector<RowCase>& cases) {
        for (const RowCase& c : cases)
            EXPECT_EQ(row(c.column, c.op, c.value, c.second), c.expected)
                << "column " << c.column << " op " << c.op << " value " << narrow(c.value);
    }

    Engine engine{nullptr, false, false};
    Song* song = nullptr;
    Song* various = nullptr;
};

TEST_F(FilterMatchingTest, TextRowsFoldAccentsAndIgnoreCase) {
    // Text operators by number: 0 contains, 1 does not contain, 2 is, 3 is not, 4 starts with, 5
    // ends with, 6 is empty.
    checkTable({
        {ColumnArtist, 0, L"bjork", L"", true},
        {ColumnArtist, 0, L"ORK", L"", true},
        {ColumnArtist, 1, L"bjork", L"", false},
        {ColumnArtist, 1, L"abba", L"", true},
        {ColumnArtist, 2, L"BJöRK", L"", true},
        {ColumnArtist, 2, L"Bjork", L"", false}, // "is" folds case, not accents
        {ColumnArtist, 3, L"björk", L"", false},
        {ColumnAlbum, 4, L"homo", L"", true},
        {ColumnAlbum, 4, L"Homogenic and more", L"", false},
        {ColumnAlbum, 5, L"GENIC", L"", true},
        {ColumnAlbum, 5, L"Homo", L"", false},
        {ColumnComposer, 6, L"", L"", true},
        {ColumnTitle, 6, L"", L"", false},
        {ColumnLocation, 0, L"/music/björk/", L"", true},
        {ColumnTitle, 7, L"nothing", L"", true},    // an operator past the table holds
        {ColumnFirstExpression, 6, L"", L"", true}, // no expression: the empty text
    });
}

TEST_F(FilterMatchingTest, NumberRowsReadTheSongsValues) {
    // Number operators: 0 equal, 1 not equal, 2 greater, 3 less, 4 between the two values, 5 is
    // zero. A rating may be written as stars, which are counted, and the part of set "2/3" reads
    // as 2. A range with its ends reversed matches nothing.
    checkTable({
        {ColumnRating, 0, L"****", L"", true},
        {ColumnRating, 0, L"4", L"", true},
        {ColumnRating, 0, L"***", L"", false},
        {ColumnYear, 1, L"1997", L"", false},
        {ColumnDuration, 2, L"300", L"", true},
        {ColumnDuration, 3, L"300", L"", false},
        {ColumnYear, 4, L"1990", L"1999", true},
        {ColumnYear, 4, L"1999", L"1990", false},
        {ColumnTrack, 0, L"3", L"", true},
        {ColumnSize, 2, L"4999999", L"", true},
        {ColumnBitRate, 0, L"192", L"", true},
        {ColumnPartOfSet, 0, L"2", L"", true},
        {ColumnPlayCount, 5, L"", L"", true},
        {ColumnAlbumTracks, 0, L"1", L"", true},
        {ColumnArtistTracks, 0, L"1", L"", true},
        {ColumnYear, 2, L"99999999999999", L"", false},   // saturates, no wrap to negative
        {ColumnYear, 9, L"1", L"", true},                 // past the table: matchAll
        {ColumnFirstExpression + 1, 0, L"x", L"", false}, // text while not numeric
    });
    // The album "Miscellaneous" and the artist "Various Artists" count 0.
    EXPECT_TRUE(row(ColumnAlbumTracks, 5, L"", L"", various));
    // The counts were set to 1 in SetUp, so these zeros show that the collective names are treated
    // apart.
    EXPECT_TRUE(row(ColumnAlbumArtists, 5, L"", L"", various));
    EXPECT_TRUE(row(ColumnArtistTracks, 5, L"", L"", various));
    EXPECT_TRUE(row(ColumnPartOfSet, 5, L"", L"", various)) << "absent part of set is 0";
}

TEST_F(FilterMatchingTest, DateRowsCoverLocalDays) {
    const int32_t now = int32_t(std::time(nullptr));
    // Ten days before the present and not a fixed date, because the "last days" operators measure
    // from the current time.
    song->setCustomField(Song::FieldLastPlayed, now - 10 * 86400);
    // Date operators: 0 on the day, 1 not on it, 2 after it, 3 before it, 4 within the last so
    // many days, 5 not within them, 6 between two days. A range includes its last day: a song
    // added at 01:00 on March 15 is still inside one ending that day.
    checkTable({
        {ColumnDateAdded, 0, L"03/15/2007", L"", true},
        {ColumnDateAdded, 1, L"03/15/2007", L"", false},
        {ColumnLastModified, 0, L"03/15/2007", L"", false}, // one second earlier
        {ColumnLastModified, 3, L"03/15/2007", L"", true},
        {ColumnDateAdded, 2, L"03/14/2007", L"", true},
        {ColumnDateAdded, 2, L"03/15/2007", L"", false},
        {ColumnDateAdded, 6, L"03/01/2007", L"03/15/2007", true},
        {ColumnDateAdded, 6, L"03/16/2007", L"03/01/2007", false}, // reversed: nothing
        {ColumnLastPlayed, 4, L"30", L"", true},
        {ColumnLastPlayed, 4, L"5", L"", false},
        {ColumnLastPlayed, 5, L"5", L"", true},
        {ColumnLastPlayed, 4, L"99999999999999999999", L"", true}, // no overflow
        {ColumnDateAdded, 3, L"bad", L"", false},                  // date 0: before never holds
        {ColumnDateAdded, 8, L"03/15/2007", L"", true},
    });
    // The day runs up to its last second, 86399 after midnight; one second more belongs to March
    // 16.
    song->addedTime = march15 + 86399;
    EXPECT_TRUE(row(ColumnDateAdded, 0, L"03/15/2007"));
    song->addedTime = march15 + 86400;
    EXPECT_FALSE(row(ColumnDateAdded, 0, L"03/15/2007"));
}

TEST_F(FilterMatchingTest, OnThatDayStartsAtLocalMidnightInSummer) {
    setenv("TZ", "America/New_York", 1);
    // Makes the C library read the changed TZ variable before local times are worked out.
    tzset();
    // 2010-07-04 00:30 EDT is 04:30 UTC; a day start built without daylight
    // saving would begin at 01:00 and miss it.
    song->addedTime = 1278217800;
    EXPECT_TRUE(row(ColumnDateAdded, 0, L"07/04/2010"));
    // Being on the day excludes being after it, so "after" has to start at the following midnight.
    EXPECT_FALSE(row(ColumnDateAdded, 2, L"07/04/2010"));
    song->addedTime = 1278217800 - 3600; // 23:30 the evening before
    EXPECT_FALSE(row(ColumnDateAdded, 0, L"07/04/2010"));
    EXPECT_TRUE(row(ColumnDateAdded, 3, L"07/04/2010"));
}

TEST_F(FilterMatchingTest, FlagRows) {
    // Operator 0 asks for the flag and 1 for its absence. The enabled column reads the Disabled
    // flag the other way round, and SetUp has set that flag, so the song does not count as
    // enabled.
    checkTable({
        {ColumnHasLyrics, 0, L"", L"", true},
        {ColumnHasLyrics, 1, L"", L"", false},
        {ColumnHasImage, 0, L"", L"", false},
        {ColumnEnabled, 0, L"", L"", false},
        {ColumnEnabled, 3, L"", L"", true},
        {ColumnProtected, 1, L"", L"", true},
    });
}

TEST_F(FilterMatchingTest, ReferencesChainsAndCycles) {
    auto make = [&](const wchar_t* name, std::vector<int32_t> columns, std::vector<int32_t> ops,
                    std::vector<std::wstring> values) {
        auto filter = std::make_unique<SongFilter>(songFilterKindStored);
        filter->name = name;
        // Sized before columns is moved from below; afterwards its size could no longer be relied
        // on. The lists must be equally long, one entry per row.
        std::vector<std::wstring> seconds(columns.size());
        filter->setRows(std::move(columns), std::move(ops), std::move(values), seconds, true);
        // The engine owns the filter from here on and can find it by name, which is what filter
        // rows need.
        return engine.addSongFilter(std::move(filter));
    };
    SongFilter* electronic = make(L"Electronic", {ColumnGenre}, {2}, {L"electronic"});
    SongFilter* usesIt = make(L"Uses", {ColumnFilter}, {0}, {L"Electronic"});
    SongFilter* notIt = make(L"Not", {ColumnFilter}, {1}, {L"Electronic"});
    // All rows are required, so a match proves that both the "is" and the "is not" reference to an
    // unknown name hold.
    SongFilter* missing =
        make(L"Missing", {ColumnFilter, ColumnFilter}, {0, 1}, {L"Gone", L"Gone"});
    EXPECT_TRUE(usesIt->matches(&engine, song));
    EXPECT_FALSE(usesIt->matches(&engine, various));
    EXPECT_FALSE(notIt->matches(&engine, song));
    EXPECT_TRUE(missing->matches(&engine, various)) << "a missing filter holds either way";

    // The referenced filter's chain counts.
    SongFilter* year = make(L"Old", {ColumnYear}, {3}, {L"1990"});
    // The song is from 1997, so "before 1990" fails; the referring filter must see that although
    // the genre row still holds.
    electronic->setNext(year);
    EXPECT_FALSE(usesIt->matches(&engine, song));
    // Undone so that the chain does not reach into the checks below.
    electronic->setNext(nullptr);

    // A cycle a record brings: a reference back into a filter being
    // evaluated holds, so the walk ends.
    SongFilter* a = make(L"A", {ColumnFilter, ColumnTitle}, {0, 0}, {L"B", L"jóga"});
    SongFilter* b = make(L"B", {ColumnFilter}, {0}, {L"A"});
    // A asks for B, and B asks for A, which is still being evaluated and so holds. B therefore
    // holds, and the title row of A decides: true for this song, false for the one titled "X".
    EXPECT_TRUE(a->matches(&engine, song));
    EXPECT_FALSE(a->matches(&engine, various));
    // The reference is indirect: B names A, and A names B.
    EXPECT_TRUE(b->refersTo(&engine, L"B"));
    a->setNext(b);
    b->setNext(a);
    EXPECT_TRUE(a->matchesChain(&engine, song));
    a->setNext(a);
    EXPECT_FALSE(a->matchesChain(&engine, various)) << "a chain onto itself ends";
}

TEST_F(FilterMatchingTest, CombiningRows) {
    SongFilter filter(songFilterKindStored);
    EXPECT_TRUE(filter.matches(&engine, nullptr)) << "no rows: every song";
    // Negation is not applied to a filter without rows; it goes on accepting everything, files
    // included.
    filter.negate = true;
    EXPECT_TRUE(filter.matches(&engine, song));
    EXPECT_TRUE(filter.matchesFile(L"/x.mp3", 0, 0));

    struct Case {
        bool all, negate, expected;
    };
    // Row 0 holds for the song, row 1 does not.
    for (const Case& c : std::vector<Case>{{true, false, false},
                                           {true, true, true},
                                           {false, false, true},
                                           {false, true, false}}) {
        // "joga" is found in "Jóga" because accents are folded, and 1997 is not 2000. Hence all
        // rows gives false and any row gives true, and negate turns each result round.
        filter.setRows({ColumnTitle, ColumnYear}, {0, 0}, {L"joga", L"2000"}, {L"", L""}, c.all);
        filter.negate = c.negate;
        EXPECT_EQ(filter.matches(&engine, song), c.expected) << c.all << c.negate;
    }
    filter.setRows({ColumnYear}, {0}, {L"2000"}, {L""}, false);
    filter.negate = true;
    EXPECT_TRUE(filter.matches(&engine, song)) << "any row, negated, none holds";
    // Once there are rows, a null song is refused even by a negated filter that accepts a real
    // song here.
    EXPECT_FALSE(filter.matches(&engine, nullptr));

    // A column id a damaged record brings is of no kind: the row answers
    // matchAll.
    filter.negate = false;
    filter.setRows({99, -1}, {0, 0}, {L"", L""}, {L"", L""}, true);
    EXPECT_TRUE(filter.matches(&engine, song));
}

// Guards the freedom of matches to test rows in another order than they were written, by comparing
// it with a plain walk over every combination.
TEST_F(FilterMatchingTest, TheOrderRowsAreTestedInNeverChangesTheAnswer) {
    auto referenced = std::make_unique<SongFilter>(songFilterKindStored);
    referenced->name = L"Electronic";
    referenced->setRows({ColumnGenre}, {2}, {L"electronic"}, {L""}, true);
    engine.addSongFilter(std::move(referenced));
    // Expensive rows first, as a user may write them; each holds for one of
    // the two songs or for neither.
    const std::vector<int32_t> columns = {ColumnFilter, ColumnRating,    ColumnTitle,
                                          ColumnYear,   ColumnHasLyrics, ColumnLocation};
    const std::vector<int32_t> ops = {0, 0, 0, 3, 0, 0};
    const std::vector<std::wstring> values = {L"Electronic", L"4", L"x", L"1990", L"", L"/va/"};
    // Each bit selects one row, so six rows give the 63 non-empty subsets. With both joining
    // modes, both negate settings and two songs that makes 504 comparisons. Starting at 1 leaves
    // out the filter without rows, for which negate has no effect.
    for (int mask = 1; mask < 1 << columns.size(); ++mask) {
        std::vector<int32_t> c, o;
        std::vector<std::wstring> v;
        for (size_t k = 0; k < columns.size(); ++k)
            if (mask & (1 << k)) {
                // The four lists have to stay in step, so column, operator and value are added
                // together.
                c.push_back(columns[k]);
                o.push_back(ops[k]);
                v.push_back(values[k]);
            }
        for (int all = 0; all < 2; ++all)
            for (int negated = 0; negated < 2; ++negated) {
                SongFilter filter(songFilterKindStored);
                filter.setRows(c, o, v, std::vector<std::wstring>(c.size()), all != 0);
                filter.negate = negated != 0;
                for (const Song* target : {song, various}) {
                    // The walk as written, row by row.
                    bool expected = all != 0;
                    // The starting value is the answer if no row settles the matter: true when all
                    // must hold, false when one is enough. The first row that contradicts it ends
                    // the walk.
                    for (int row = 0; row < filter.rowCount; ++row) {
                        const bool held = filter.checkCondition(&engine, row, target);
                        if (all && !held) {
                            expected = false;
                            break;
                        }
                        if (!all && held) {
                            expected = true;
                            break;
                        }
                    }
                    // Comparing with "!=" flips the expected answer exactly when the filter is
                    // negated.
                    EXPECT_EQ(filter.matches(&engine, target), expected != filter.negate)
                        << "mask " << mask << " all " << all << " negate " << negated;
                }
            }
    }
}

TEST_F(FilterMatchingTest, ValuesEditedInPlaceCountOnceDerivedAgain) {
    song->setCustomField(Song::FieldLastPlayed, int32_t(std::time(nullptr)) - 10 * 86400);
    SongFilter filter(songFilterKindStored);
    // The year must be 1997 and the last play within 20 days; the song was played ten days ago, so
    // both rows hold at first.
    filter.setRows({ColumnYear, ColumnLastPlayed}, {0, 4}, {L"1997", L"20"}, {L"", L""}, true);
    EXPECT_TRUE(filter.matches(&engine, song));
    filter.values = {L"1998", L"20"};
    // Assigning to values bypasses setRows, so what was derived from the old text has to be worked
    // out again before the next match.
    filter.parseRowDates();
    EXPECT_FALSE(filter.matches(&engine, song));
    filter.values = {L"1997", L"5"};
    filter.parseRowDates();
    EXPECT_FALSE(filter.matches(&engine, song)) << "played ten days ago, not within five";
    // Lists set without setRows or parseRowDates are read as they stand.
    SongFilter bare(songFilterKindStored);
    bare.columnIds = {ColumnYear};
    // Between 1990 and 1999, which also shows that the second value is read from its text.
    bare.operators = {4};
    bare.values = {L"1990"};
    bare.secondValues = {L"1999"};
    // Zero because the column is no date; the entries keep these lists as long as the others.
    bare.firstDates = bare.secondDates = {0};
    bare.rowCount = 1;
    EXPECT_TRUE(bare.matches(&engine, song));
}

TEST_F(FilterMatchingTest, FilesSeeOnlyLocationSizeAndModificationTime) {
    struct FileCase {
        int column;
        int op;
        const wchar_t* value;
        bool expected;
    };
    // A file has no tags, so other text is empty and other numbers are 0. A reference or flag row
    // fails here even in its negative form, unlike for songs, where a reference to an unknown
    // filter holds.
    const std::vector<FileCase> cases = {
        {ColumnLocation, 0, L"/PODCASTS/", true},
        {ColumnLocation, 4, L"/music", false},
        {ColumnTitle, 6, L"", true}, // other text columns are empty
        {ColumnSize, 2, L"1000", true},
        {ColumnDuration, 5, L"", true}, // other numbers are 0
        {ColumnLastModified, 0, L"03/15/2007", true},
        {ColumnDateAdded, 0, L"03/15/2007", false},
        {ColumnFilter, 0, L"Any", false},
        {ColumnHasLyrics, 1, L"", false},
    };
    for (const FileCase& c : cases) {
        SongFilter filter(songFilterKindStored);
        filter.setRows({c.column}, {c.op}, {c.value}, {L""}, true);
        // The time lies five seconds into March 15, and the size of 4096 passes the row asking for
        // more than 1000.
        EXPECT_EQ(filter.matchesFile(L"/home/u/Podcasts/show.mp3", march15 + 5, 4096), c.expected)
            << "column " << c.column << " op " << c.op;
    }
}

TEST_F(FilterMatchingTest, LibraryFilterHidesSongsThatFail) {
    SongFilter filter(songFilterKindStored);
    filter.setRows({ColumnGenre}, {2}, {L"Electronic"}, {L""}, true);
    engine.setLibraryFilter(&filter);
    EXPECT_FALSE(song->flags & Song::Hidden);
    EXPECT_TRUE(various->flags & Song::Hidden);
    EXPECT_FALSE(song->album->hidden);
    // Album and genre are hidden along with the song because it is the only one they have in this
    // engine.
    EXPECT_TRUE(various->album->hidden);
    EXPECT_TRUE(various->genre->hidden);
    // Clearing the filter shows the song again, and it has to happen before the local filter goes
    // out of scope, since the engine belongs to the fixture and lives longer.
    engine.setLibraryFilter(nullptr);
    EXPECT_FALSE(various->flags & Song::Hidden);
}

} // namespace
