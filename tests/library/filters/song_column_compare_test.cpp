// Sorting the song table by a column, and the plain title order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "library/filters/song_column_compare.h"
#include "library/model/song_table.h"
#include "tests/library/engine_test_library.h"
#include "tests/library/strict_weak_ordering.h"

using namespace enginetest;

namespace {

// A numeric column whose value is the song's year, failing for year 0 and
// NaN for year -1.
class YearExpression : public ColumnExpression {
public:
    std::wstring evaluateToText(const Song& song) override { return song.getTitle(); }
    bool evaluateToNumber(const Song& song, double& value) override {
        if (song.year == 0) return false;
        value = song.year == -1 ? std::numeric_limits<double>::quiet_NaN() : song.year / 10;
        return true;
    }
};

std::vector<std::wstring> titles(const std::vector<Song*>& songs) {
    std::vector<std::wstring> out;
    for (const Song* song : songs)
        out.push_back(song->getTitle());
    return out;
}

class SongColumnOrder : public ::testing::Test {
protected:
    void TearDown() override { clearExpressionColumns(); }
    Song* make(const wchar_t* title, int16_t track = 0, int16_t year = 0) {
        owned.push_back(std::make_unique<Song>());
        Song* song = owned.back().get();
        song->setTitle(title);
        song->track = track;
        song->year = year;
        return song;
    }
    std::vector<std::unique_ptr<Song>> owned;
};

} // namespace

TEST_F(SongColumnOrder, NumbersAscendingAndDescending) {
    Song* twelve = make(L"a", 12);
    Song* two = make(L"b", 2);
    Song* otherTwo = make(L"c", 2);
    SongColumnCompare up(ColumnTrack, true, false);
    SongColumnCompare down(ColumnTrack, false, false);
    EXPECT_TRUE(up(two, twelve));
    EXPECT_TRUE(down(twelve, two));
    EXPECT_FALSE(down(two, twelve));
    EXPECT_FALSE(up(two, otherTwo));
    EXPECT_FALSE(up(otherTwo, two));

    // Ratings, play counts and last plays read absent fields as 0.
    Song* rated = make(L"r");
    rated->setCustomField(Song::FieldRating, 1);
    for (int column : {ColumnRating, ColumnPlayCount, ColumnLastPlayed}) {
        Song* unrated = make(L"u");
        rated->setCustomField(Song::FieldPlayCount, 1);
        rated->setCustomField(Song::FieldLastPlayed, 1);
        SongColumnCompare less(column, true, false);
        EXPECT_TRUE(less(unrated, rated)) << column;
        EXPECT_FALSE(less(rated, unrated)) << column;
    }
}

TEST_F(SongColumnOrder, NamesThenAlbumAndTrack) {
    Engine engine(nullptr, false, false);
    Song* late = addSong(engine, {L"/a", L"1.mp3", L"Late", L"The Band", L"Hits", L"Pop", 9});
    Song* early = addSong(engine, {L"/b", L"2.mp3", L"Early", L"Band", L"The Hits", L"Pop", 3});
    Song* other = addSong(engine, {L"/a", L"3.mp3", L"Other", L"Band", L"Best Of", L"Pop", 1});
    Song lone; // no album, artist or genre: empty names
    lone.track = 5;

    SongColumnCompare byAlbum(ColumnAlbum, true, true);
    SongColumnCompare albumOnly(ColumnAlbum, true, false);
    EXPECT_TRUE(byAlbum(early, late)); // equal sort names, then track
    EXPECT_FALSE(albumOnly(early, late));
    EXPECT_FALSE(albumOnly(late, early));
    EXPECT_TRUE(albumOnly(other, late));
    EXPECT_TRUE(albumOnly(&lone, other));

    // Artists "The Band" and "Band" share a sort name: album, then track.
    SongColumnCompare byArtist(ColumnArtist, true, true);
    EXPECT_TRUE(byArtist(other, early)); // Best Of before Hits
    EXPECT_TRUE(byArtist(early, late));
    EXPECT_TRUE(byArtist(&lone, other));
    SongColumnCompare artistOnly(ColumnArtist, true, false);
    EXPECT_FALSE(artistOnly(other, early));

    // Columns without a value of their own go by cell text.
    late->flags = Song::HasDuplicate;
    SongColumnCompare byDuplicate(ColumnHasDuplicate, true, false);
    EXPECT_TRUE(byDuplicate(early, late)); // "No" before "Yes"
    SongColumnCompare byGenre(ColumnGenre, true, false);
    EXPECT_TRUE(byGenre(&lone, early));
    EXPECT_FALSE(byGenre(early, late));

    std::vector<Song*> all = {late, early, other, &lone};
    for (int column = -1; column <= songColumnCount; ++column) {
        SCOPED_TRACE(column);
        expectStrictWeakOrdering(all, SongColumnCompare(column, true, true));
        expectStrictWeakOrdering(all, SongColumnCompare(column, false, false));
    }
}

TEST_F(SongColumnOrder, RoleArtistsFirst) {
    Artist maestro, other;
    maestro.setName(L"Maestro");
    other.setName(L"Abbado");
    Song* with = make(L"with");
    Song* second = make(L"second");
    Song* without = make(L"without");
    Song* alsoWithout = make(L"also without");
    with->setCustomFieldPointer(Song::FieldConductor, &maestro);
    second->setCustomFieldPointer(Song::FieldConductor, &other);
    SongColumnCompare less(ColumnConductor, true, false);
    EXPECT_TRUE(less(with, without));
    EXPECT_FALSE(less(without, with));
    EXPECT_FALSE(less(without, alsoWithout));
    EXPECT_FALSE(less(alsoWithout, without));
    EXPECT_TRUE(less(second, with));
    // Only the conductor counts for this column.
    SongColumnCompare composers(ColumnComposer, true, false);
    EXPECT_FALSE(composers(with, without));
}

TEST_F(SongColumnOrder, NumericExpressionColumnsOneKeyPerSong) {
    ASSERT_TRUE(addExpressionColumn(L"Decade", std::make_shared<YearExpression>(), true));
    ASSERT_TRUE(addExpressionColumn(L"Plain", std::make_shared<YearExpression>(), false));
    std::vector<Song*> songs = {
        make(L"d", 1995, 1995), make(L"failed b", 0, 0), make(L"c", 1990, 1990),
        make(L"nan", 0, -1),    make(L"a", 1999, 1999),  make(L"failed a", 0, 0),
        make(L"e", 1971, 1971),
    };
    SongColumnCompare less(ColumnFirstExpression, true, false);
    expectStrictWeakOrdering(songs, less);
    std::sort(songs.begin(), songs.end(), less);
    // Values first (1970s, then the three 1990s by text), then every song the
    // expression gives no number for, by text.
    EXPECT_EQ(titles(songs), (std::vector<std::wstring>{L"e", L"a", L"c", L"d", L"failed a",
                                                        L"failed b", L"nan"}));

    // The sort keeps its expression even when the columns are cleared.
    clearExpressionColumns();
    EXPECT_TRUE(less(songs[0], songs[1]));

    // A column that is not numeric, or has no expression, goes by text.
    SongColumnCompare byText(ColumnFirstExpression + 1, true, false);
    EXPECT_FALSE(byText(songs[0], songs[1]));
    EXPECT_FALSE(byText(songs[1], songs[0]));
}

TEST(SongTitleOrder, ArticlesThenFullTitles) {
    Song the, plain, later;
    the.setTitle(L"The Wall");
    plain.setTitle(L"Wall");
    later.setTitle(L"Zebra");
    EXPECT_TRUE(songTitleLess(&the, &plain)); // "The Wall" < "Wall" code by code
    EXPECT_FALSE(songTitleLess(&plain, &the));
    EXPECT_TRUE(songTitleLess(&plain, &later));
    EXPECT_TRUE(songTitleLess(&the, &later));
    EXPECT_FALSE(songTitleLess(&plain, &plain));

    SongColumnCompare byTitle(ColumnTitle, true, false);
    EXPECT_FALSE(byTitle(&the, &plain));
    EXPECT_FALSE(byTitle(&plain, &the));
}
