/*
 * Checks how a song filter stores, parses and resolves its rows. Records are built by hand or
 * written from a filter, then read into a new one, while damaged records must throw or fail the
 * stream. Rows live in parallel lists filled by setRows, and the tests compare what the filter
 * derives from them: dates, numbers, completeness and references to other filters in an engine.
 * Expected dates are seconds since 1970, so the fixture sets the process to UTC before a test and
 * puts the old zone back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/platform_layer.h"
#include "library/model/song_filter.h"
#include "library/records/column_layout.h"
#include "tests/library/record_test_support.h"
#include "tests/library/thrown_text.h"

using namespace Tonvale;
using recordtest::ByteBuilder;
using recordtest::Bytes;

namespace {

class SongFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        // Copied before setenv runs, which may overwrite or free the text getenv points to; hadTz
        // keeps an unset TZ apart from an empty one.
        savedTz = tz ? tz : "";
        hadTz = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        // An unset TZ means the system's zone and an empty one means UTC, so restoring the wrong
        // one would shift dates in later tests.
        if (hadTz)
            setenv("TZ", savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string savedTz;
    bool hadTz = false;
};

std::unique_ptr<SongFilter> readFilter(const Bytes& bytes) {
    // A failed read is reported with EXPECT, since ASSERT needs a void function; the caller still
    // gets the partly read filter.
    auto filter = std::make_unique<SongFilter>(songFilterKindStored);
    BufferDataInput in(bytes.data(), int(bytes.size()));
    filter->read(in);
    EXPECT_FALSE(in.failed()) << in.errorText();
    return filter;
}

TEST_F(SongFilterTest, RecordRoundTripsAndDerivesDates) {
    SongFilter filter(songFilterKindStored);
    filter.name = L"Recent rock";
    filter.negate = true;
    filter.secondFlag = false;
    filter.setUserField(200, L"k", L"v");
    filter.setColumnLayout(new ColumnLayout());
    // The lists run in parallel: columns, comparisons, first values, second values. Row 2 gives
    // its later date first, and the second bound still comes from the second text, so the two are
    // not swapped.
    filter.setRows({8, 10, 10, 23}, {0, 0, 6, 4}, {L"Rock", L"03/15/2007", L"01/02/2007", L"30"},
                   {L"", L"", L"01/01/2007", L""}, false);
    EXPECT_EQ(filter.firstDates[1], 1173916800) << "00:00:00 of 15 March 2007";
    // A second date stands for the end of its day: midnight 1167609600 plus 86399 seconds.
    EXPECT_EQ(filter.secondDates[2], 1167695999) << "23:59:59 of 1 January 2007";
    EXPECT_EQ(filter.firstDates[3], 0) << "a number of days, not a date";

    BufferDataOutput out;
    filter.write(out);
    auto back = readFilter(out.bytes());
    EXPECT_EQ(back->name, L"Recent rock");
    EXPECT_TRUE(back->negate);
    EXPECT_FALSE(back->secondFlag);
    EXPECT_FALSE(back->matchAll);
    EXPECT_EQ(back->rowCount, 4);
    EXPECT_EQ(back->values, filter.values);
    EXPECT_EQ(back->secondValues, filter.secondValues);
    EXPECT_EQ(back->firstDates, filter.firstDates);
    EXPECT_EQ(back->getUserField(200, L"k"), L"v");
    BufferDataOutput again;
    back->write(again);
    // Comparing the bytes also covers what is not compared field by field above, such as the
    // column layout.
    EXPECT_EQ(again.bytes(), out.bytes());
}

TEST_F(SongFilterTest, OlderVersionsKeepTheirDefaults) {
    // Version 1 goes straight from one boolean to the row count, so name, negate and secondFlag
    // must come from defaults.
    auto v1 = readFilter(ByteBuilder()
                             .byte(1)
                             .boolean(false)
                             .intValue(1)
                             .intValue(3)
                             .intValue(2)
                             .text(L"x")
                             .text(L"")
                             .bytes());
    EXPECT_TRUE(v1->name.empty());
    EXPECT_FALSE(v1->negate);
    EXPECT_TRUE(v1->secondFlag);
    EXPECT_FALSE(v1->matchAll);
    EXPECT_EQ(v1->getString1(0), L"x");

    // Version 3 adds a name and another boolean. With that boolean true secondFlag reads false,
    // the opposite of the version 1 default.
    auto v3 = readFilter(
        ByteBuilder().byte(3).boolean(false).text(L"three").boolean(true).intValue(0).bytes());
    EXPECT_FALSE(v3->secondFlag);
    EXPECT_FALSE(v3->negate);
    EXPECT_EQ(v3->name, L"three");
}

TEST_F(SongFilterTest, BadRecordsThrowTheirText) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* text;
    };
    // A bad version is refused from the first byte alone. A row count is checked before rows are
    // read, so 0x7FFFFFFF with no bytes behind it throws instead of running off the end.
    const std::vector<Case> cases = {
        {"version 0", ByteBuilder().byte(0).bytes(), "Unsupported version (SongFilter)"},
        {"version 6", ByteBuilder().byte(6).bytes(), "Unsupported version (SongFilter)"},
        {"row count beyond the record",
         ByteBuilder().byte(1).boolean(true).intValue(0x7FFFFFFF).bytes(),
         "Bad song filter record"},
        {"negative row count", ByteBuilder().byte(1).boolean(true).intValue(-2).bytes(),
         "Bad song filter record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongFilter filter(songFilterKindStored);
        BufferDataInput in(c.bytes.data(), int(c.bytes.size()));
        EXPECT_EQ(recordtest::thrownText([&] { filter.read(in); }), c.text);
    }
    // A record cut inside the rows fails the stream and keeps whole rows only.
    Bytes cut = ByteBuilder()
                    .byte(1)
                    .boolean(true)
                    .intValue(2)
                    .intValue(3)
                    .intValue(0)
                    .text(L"abc")
                    .text(L"")
                    .intValue(3)
                    .intValue(0)
                    .text(L"x")
                    .bytes();
    SongFilter filter(songFilterKindStored);
    BufferDataInput in(cut.data(), int(cut.size()));
    // Here the count of 2 passes, but the second row lacks its last text: no throw, just a failed
    // stream, with rowCount still equal to the length of the lists.
    filter.read(in);
    EXPECT_TRUE(in.failed());
    EXPECT_EQ(size_t(filter.rowCount), filter.values.size());
}

TEST_F(SongFilterTest, RowValuesAndCompleteness) {
    struct NumberCase {
        const wchar_t* text;
        int column;
        int32_t expected;
    };
    // Stars are counted in the rating column alone, so "*3" is 0 in column 5. Elsewhere leading
    // blanks are skipped, reading stops at the first non-digit, and too large a number is held at
    // INT32_MAX.
    const std::vector<NumberCase> numbers = {
        {L"****", ColumnRating, 4},
        {L"4", ColumnRating, 4},
        {L"  -12x", 5, -12},
        {L"abc", 5, 0},
        {L"*3", 5, 0},
        {L"99999999999", 7, INT32_MAX},
    };
    for (const NumberCase& c : numbers)
        EXPECT_EQ(parseRowNumber(c.text, c.column), c.expected) << toNarrowString(c.text);

    SongFilter filter(songFilterKindStored);
    // A comparison number depends on the column's kind: 6 means "is empty" for column 0 but
    // "between" for the date column 10.
    filter.setRows({0, 0, 10, 10, 10, 5}, {0, 6, 0, 6, 4, 0},
                   {L"", L"", L"nonsense", L"01/01/2007", L"", L""},
                   {L"", L"", L"", L"bad", L"", L""}, true);
    EXPECT_FALSE(filter.isRowComplete(0)) << "contains needs a value";
    EXPECT_TRUE(filter.isRowComplete(1)) << "is empty needs none";
    EXPECT_FALSE(filter.isRowComplete(2)) << "a date that is not three numbers";
    EXPECT_FALSE(filter.isRowComplete(3)) << "between needs both dates";
    EXPECT_TRUE(filter.isRowComplete(4)) << "within the last days takes a number";
    EXPECT_TRUE(filter.isRowComplete(5));
    EXPECT_FALSE(filter.isValid());
    // Indexes outside the six rows give 0 or an empty text rather than an error.
    EXPECT_EQ(filter.getIndex1(9), 0);
    EXPECT_EQ(filter.getString2(-1), L"");

    EXPECT_EQ(songColumnKind(45), ColumnKindUnknown);
    // Lists of unequal length are refused, as rows are read by one index across them all.
    EXPECT_THROW(filter.setRows({1}, {}, {}, {}, true), const char*);
}

TEST_F(SongFilterTest, ReferencesFollowFiltersAndStopAtACycle) {
    Engine engine(nullptr, false, false);
    auto make = [&](const wchar_t* name, const wchar_t* target) {
        auto filter = std::make_unique<SongFilter>(songFilterKindStored);
        filter->name = name;
        // Both rows hold the target name, but just the first, in column 12, is a reference; the
        // second is plain text.
        filter->setRows({12, 0}, {0, 0}, {target, target}, {L"", L""}, true);
        return engine.addSongFilter(std::move(filter));
    };
    SongFilter* a = make(L"A", L"B");
    SongFilter* b = make(L"B", L"C");
    make(L"C", L"A"); // a cycle a record may still bring
    // Found in two steps, A to B to C. Looking for D goes round the whole ring and has to end when
    // it meets a filter again.
    EXPECT_TRUE(a->refersTo(&engine, L"C"));
    EXPECT_FALSE(a->refersTo(&engine, L"D"));
    EXPECT_FALSE(b->refersTo(&engine, L"c")) << "names compare exactly";

    a->renameFilterReferences(L"B", L"Bee");
    EXPECT_EQ(a->values, (std::vector<std::wstring>{L"Bee", L"B"})) << "only filter-reference rows";
    EXPECT_TRUE(a->removeFilterReferences(L"Bee"));
    // The row stays with a blank value; had it been removed, row 0 would now read "B".
    EXPECT_EQ(a->getString1(0), L"");
    EXPECT_FALSE(a->removeFilterReferences(L"Bee"));

    SongFilter expression(songFilterKindExpression);
    expression.next = b;
    // An expression filter is passed over when linking, so a takes its next filter instead and
    // keeps no pointer to this local.
    a->setNext(&expression);
    EXPECT_EQ(a->next, b);
}

TEST_F(SongFilterTest, WriteXmlEscapesTheName) {
    SongFilter filter(songFilterKindStored);
    filter.name = L"Rock & Roll";
    filter.setRows({0, 1, 3}, {0, 0, 0}, {L"a", L"b", L"c"}, {L"", L"", L""}, true);
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    filter.writeXML(out);
    // Buffer and size are settled once the stream is closed, and the buffer is then the caller's
    // to free.
    fclose(out);
    EXPECT_EQ(std::string(buffer, size), "<filter name=\"Rock &amp; Roll\">\n</filter>\n");
    free(buffer);
}

} // namespace
