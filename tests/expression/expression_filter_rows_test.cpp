// Song-filter rows on expression columns: a text column compares the
// expression's text, a numeric one its value cut toward zero, and the row
// kind follows the column's definition.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expression/expression_columns.h"
#include "foundation/number_conversion.h"
#include "library/model/song_filter.h"
#include "tests/library/engine_test_library.h"

using namespace enginetest;

namespace {

constexpr int textColumn = ColumnFirstExpression;         // the artist
constexpr int decadeColumn = ColumnFirstExpression + 1;   // numeric: the decade
constexpr int ratioColumn = ColumnFirstExpression + 2;    // numeric: seconds / 60
constexpr int brokenColumn = ColumnFirstExpression + 3;   // numeric: fails
constexpr int hugeColumn = ColumnFirstExpression + 4;     // numeric: out of range
constexpr int yearTextColumn = ColumnFirstExpression + 5; // a number shown as text

struct RowCase {
    int column;
    int op;
    const wchar_t* first;
    const wchar_t* second;
    bool holds;
};

class ExpressionRows : public ::testing::Test {
protected:
    void SetUp() override {
        clearExpressionColumns();
        ASSERT_TRUE(addExpressionColumn("Who", "artist", false));
        ASSERT_TRUE(addExpressionColumn("Decade", "year - year % 10", true));
        ASSERT_TRUE(addExpressionColumn("Minutes", "seconds / 60", true));
        ASSERT_TRUE(addExpressionColumn("Broken", "year / 0", true));
        ASSERT_TRUE(addExpressionColumn("Huge", "year * 10000000", true));
        ASSERT_TRUE(addExpressionColumn("Year", "year", false));
        song = addSong(engine, {L"/music/a", L"one.mp3", L"Joga", L"Björk", L"Homogenic"});
        song->year = 1997;
        song->duration = 335;
    }
    void TearDown() override { clearExpressionColumns(); }

    bool row(const RowCase& c) {
        SongFilter filter(songFilterKindStored);
        filter.setRows({c.column}, {c.op}, {c.first}, {c.second}, true);
        return filter.matches(&engine, song);
    }

    void checkTable(const std::vector<RowCase>& cases) {
        for (const RowCase& c : cases)
            EXPECT_EQ(row(c), c.holds)
                << "column " << c.column << " op " << c.op << " value " << narrow(c.first);
    }

    Engine engine{nullptr, false, false};
    Song* song = nullptr;
};

} // namespace

TEST_F(ExpressionRows, KindsFollowTheDefinitions) {
    EXPECT_EQ(songColumnKind(textColumn), ColumnKindText);
    EXPECT_EQ(songColumnKind(decadeColumn), ColumnKindNumber);
    EXPECT_EQ(songColumnKind(yearTextColumn), ColumnKindText);
    EXPECT_EQ(songColumnKind(ColumnLastExpression), ColumnKindText); // undefined
    clearExpressionColumns();
    for (int column = ColumnFirstExpression; column <= ColumnLastExpression; ++column)
        EXPECT_EQ(songColumnKind(column), ColumnKindText) << column;
}

TEST_F(ExpressionRows, TextColumnsCompareTheExpressionsText) {
    checkTable({
        {textColumn, 0, L"BJORK", L"", true}, // contains: accents folded, case ignored
        {textColumn, 1, L"bjork", L"", false},
        {textColumn, 2, L"björk", L"", true},
        {textColumn, 3, L"Björk", L"", false},
        {textColumn, 4, L"bj", L"", true},
        {textColumn, 5, L"RK", L"", true},
        {textColumn, 6, L"", L"", false},
        {yearTextColumn, 2, L"1997", L"", true}, // a whole number prints without decimals
        {yearTextColumn, 4, L"199", L"", true},
        {ColumnLastExpression, 6, L"", L"", true}, // no expression: the empty text
    });
}

TEST_F(ExpressionRows, NumericColumnsCompareTheValueCutTowardZero) {
    checkTable({
        {decadeColumn, 0, L"1990", L"", true},
        {decadeColumn, 1, L"1990", L"", false},
        {decadeColumn, 2, L"1980", L"", true},
        {decadeColumn, 3, L"1990", L"", false},
        {decadeColumn, 4, L"1990", L"2000", true},
        {decadeColumn, 4, L"2000", L"1990", false},
        {decadeColumn, 5, L"", L"", false},
        {decadeColumn, 9, L"", L"", true}, // past the table: matchAll
        {ratioColumn, 0, L"5", L"", true}, // 5.58 minutes compares as 5
        {ratioColumn, 2, L"5", L"", false},
        {brokenColumn, 5, L"", L"", true},          // a failed evaluation is 0
        {hugeColumn, 3, L"-2147483647", L"", true}, // out of range: the invalid int
    });
    EXPECT_EQ(expressionColumnValue(*song, hugeColumn), kInvalidInt32);
}

TEST_F(ExpressionRows, ClearedColumnsCompareAsEmptyText) {
    SongFilter filter(songFilterKindStored);
    filter.setRows({decadeColumn, textColumn}, {0, 0}, {L"1990", L"bj"}, {L"", L""}, false);
    EXPECT_TRUE(filter.matches(&engine, song));
    clearExpressionColumns();
    // Now text rows over the empty text: neither "1990" nor "bj" is in it.
    EXPECT_FALSE(filter.matches(&engine, song));
    filter.negate = true;
    EXPECT_TRUE(filter.matches(&engine, song));
}

TEST_F(ExpressionRows, AnExpressionColumnSeesNoEngine) {
    // Columns are evaluated without a library, so a filter reached through
    // one finds nothing instead of recursing.
    auto* self = engine.addSongFilter(std::make_unique<SongFilter>(songFilterKindStored));
    self->name = L"Self";
    ASSERT_TRUE(addExpressionColumn("Again", "filter \"Self\"", true));
    const int again = ColumnFirstExpression + 6;
    self->setRows({again}, {0}, {L"1"}, {L""}, true);
    EXPECT_FALSE(self->matches(&engine, song));
    self->setRows({again}, {5}, {L""}, {L""}, true);
    EXPECT_TRUE(self->matches(&engine, song));
}
