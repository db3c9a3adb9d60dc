/*
 * Decides whether a song or a plain file passes a list of rows, each pairing a column with an
 * operator and values. setRows stores the rows and derives their numbers, day counts, dates and
 * test order; matches and matchesFile then walk them and stop at the first row that settles the
 * answer. matchesChain also requires the filters linked through next to hold. Rows can name other
 * filters, so a thread-local stack of active filters keeps cycles from recursing. write and read
 * keep the rows in a versioned record, and read rebuilds the derived data through setRows.
 */
#include "library/model/song_filter.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <unordered_set>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "foundation/log_file.h"
#include "foundation/markup_escaping.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/ctype_locale_watch.h"

namespace Tonvale {

namespace {

// write stamps this number and read accepts 1 up to it. A change of the record's layout needs a
// higher number and a matching version test in read.
constexpr int filterVersion = 5;

// Local time of the day written as "month/day/year", at the given hour; 0
// when the text is not three numbers or the day cannot be converted.
int32_t parseRowDate(const std::wstring& text, int hour, int minute, int second) {
    std::string narrow = toNarrowString(text);
    int month = 0, day = 0, year = 0;
    if (std::sscanf(narrow.c_str(), "%02d/%02d/%04d", &month, &day, &year) != 3) return 0;
    struct tm broken = {};
    // mktime counts months from 0 and years from 1900, so 03/15/2024 becomes tm_mon 2 and tm_year
    // 124. It also carries days past the end of a month: 02/30/2023 turns into March 2 instead of
    // failing.
    broken.tm_mday = day;
    broken.tm_mon = month - 1;
    broken.tm_year = year - 1900;
    broken.tm_hour = hour;
    broken.tm_min = minute;
    broken.tm_sec = second;
    broken.tm_isdst = -1; // the zone decides, also in summer
    time_t converted = mktime(&broken);
    if (converted == time_t(-1)) return 0;
    return int32_t(converted);
}

// The days of a "within N days" row: decimal like atol, but saturating, and
// bounded so that N days in seconds stays far inside 64 bits.
int64_t parseDayCount(const std::wstring& text) {
    // At this bound the seconds are 8.64e15, against about 9.2e18 for the largest int64_t. The
    // step days * 10 + 9 stays near 1e12, so it cannot overflow before min cuts it back.
    constexpr int64_t mostDays = 100000000000LL;
    size_t i = 0;
    while (i < text.size() && std::iswspace(wint_t(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    int64_t days = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        days = std::min(mostDays, days * 10 + (text[i] - L'0'));
    return negative ? -days : days;
}

// The song's value of a number column, as filters compare it.
int64_t songNumberValue(const Song& song, int column) {
    switch (column) {
    case ColumnDuration:
        return song.duration;
    case ColumnTrack:
        return song.track;
    case ColumnYear:
        return song.year;
    case ColumnSize:
        return song.fileSize;
    case ColumnArtistTracks:
        // The collective artist counts as 0 tracks, in whatever letter case it is written, as does
        // a song without an artist. The "Miscellaneous" album is treated the same way below.
        if (!song.artist || wcsCaseCompare(song.artist->getName(), L"Various Artists") == 0)
            return 0;
        return song.artist->songCount;
    case ColumnBitRate:
        return song.bitRate;
    case ColumnRating:
        return int32_t(song.getCustomField(Song::FieldRating));
    case ColumnAlbumTracks:
        if (!song.album || wcsCaseCompare(song.album->getName(), L"Miscellaneous") == 0) return 0;
        return int64_t(song.album->songs.size());
    case ColumnAlbumArtists:
        if (!song.album || wcsCaseCompare(song.album->getName(), L"Miscellaneous") == 0) return 0;
        return song.album->countArtists();
    case ColumnPlayCount:
        return int32_t(song.getCustomField(Song::FieldPlayCount));
    case ColumnPartOfSet:
        // "2/3" is the second of three; the number stops at the '/'.
        return parseRowNumber(song.getCustomFieldPointer<const wchar_t>(Song::FieldPartOfSet), -1);
    case ColumnServerValue:
        return song.serverSongNumber;
    default:
        if (column >= ColumnFirstExpression && column <= ColumnLastExpression)
            return expressionColumnValue(song, column);
        return 0;
    }
}

// The song's time for a date column, in seconds as dateRowHolds compares it with the row's dates.
// Other columns give 0.
int64_t songDateValue(const Song& song, int column) {
    switch (column) {
    case ColumnDateAdded:
        return song.addedTime;
    case ColumnLastModified:
        return song.modifiedTime;
    case ColumnLastPlayed:
        // An int in the cache; only its low 32 bits are a time.
        return int32_t(song.getCustomField(Song::FieldLastPlayed));
    default:
        return 0;
    }
}

bool songFlagHolds(const Song& song, int column) {
    switch (column) {
    case ColumnHasImage:
        return (song.flags & Song::HasImage) != 0;
    case ColumnHasLyrics:
        return (song.flags & Song::HasLyrics) != 0;
    case ColumnHasArchivedAnalysis:
        return (song.flags & Song::HasArchivedAnalysis) != 0;
    case ColumnHasDuplicate:
        return (song.flags & Song::HasDuplicate) != 0;
    case ColumnProtected:
        return (song.flags & Song::HasDRM) != 0;
    case ColumnEnabled:
        // The song stores the opposite flag, so this test is inverted: the column holds while
        // Disabled is clear.
        return (song.flags & Song::Disabled) == 0;
    default:
        return false;
    }
}

void logInvalidIndex(const char* accessor) {
    if (!logExceptions) return;
    std::string line = std::string("Invalid index to SongFilter::") + accessor;
    logMessageNarrow(0, line.c_str());
}

// Depth-first search through the filters named by reference rows. The visited set is shared by the
// whole search, so a filter reached by two paths is searched once and a cycle ends.
bool refersThrough(const SongFilter& filter, const Engine* engine, const std::wstring& target,
                   std::unordered_set<const SongFilter*>& visited) {
    if (!visited.insert(&filter).second) return false;
    for (int row = 0; row < filter.rowCount; ++row) {
        if (songColumnKind(filter.columnIds[size_t(row)]) != ColumnKindFilterReference) continue;
        const std::wstring& value = filter.values[size_t(row)];
        // Compared before the lookup, so a row naming the target counts even when the engine holds
        // no filter of that name, or when there is no engine.
        if (value == target) return true;
        if (!engine) continue;
        for (const auto& other : engine->songFilters)
            if (other->name == value) {
                if (refersThrough(*other, engine, target, visited)) return true;
                // Only the first filter of that name is followed; later ones with the same name
                // are not searched.
                break;
            }
    }
    return false;
}

} // namespace

int32_t parseRowNumber(const wchar_t* text, int column) {
    if (!text) return 0;
    // A rating may be written as stars: "***" gives 3, and whatever follows the stars is ignored.
    // A rating such as "4" falls through to the decimal reading.
    if (column == ColumnRating && text[0] == L'*') {
        int32_t stars = 0;
        while (text[stars] == L'*')
            ++stars;
        return stars;
    }
    const wchar_t* p = text;
    while (std::iswspace(wint_t(*p)))
        ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
    // Saturates instead of overflowing on a long run of digits.
    int64_t value = 0;
    // The test comes before the multiplication, so value can pass INT32_MAX by one digit at most,
    // reaching 21474836479, which fits 64 bits. Further digits are skipped and the range checks
    // below clamp the result: "99999999999" gives 2147483647.
    for (; *p >= L'0' && *p <= L'9'; ++p)
        if (value <= INT32_MAX) value = value * 10 + (*p - L'0');
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}

namespace {

// The filters whose rows this thread is evaluating, innermost last. A
// reference back into one of them holds, as a reference to a missing filter
// does, so a cycle a record brings ends instead of recursing.
thread_local std::vector<const SongFilter*> filtersUnderEvaluation;

// Marks one filter for the length of a scope. The destructor pops the last entry, so marks must
// end in the reverse order of their start, which nested scopes ensure even when a row test throws.
struct EvaluationMark {
    explicit EvaluationMark(const SongFilter* filter) { filtersUnderEvaluation.push_back(filter); }
    ~EvaluationMark() { filtersUnderEvaluation.pop_back(); }
};

// Takes the marks of a chain walk off again, also when a filter throws.
struct ChainMark {
    // The stack height at the start of the walk. The destructor cuts back to it, dropping however
    // many filters were pushed and leaving the marks of outer evaluations in place.
    size_t depth = filtersUnderEvaluation.size();
    ~ChainMark() { filtersUnderEvaluation.resize(depth); }
};

bool isUnderEvaluation(const SongFilter* filter) {
    for (const SongFilter* active : filtersUnderEvaluation)
        if (active == filter) return true;
    return false;
}

} // namespace

namespace {

// foldedLower of the ASCII characters, looked up: a library filter folds
// every song's text. Made again when the character-type locale changes, as
// case rules follow it.
class AsciiFolding {
public:
    // containsFolded calls this before folding anything, so both texts of a comparison go through
    // the same table.
    void refresh() {
        if (!locale_.changed()) return;
        for (int c = 0; c < 128; ++c)
            table_[c] = foldedLower(wchar_t(c));
    }
    // The lower bound matters where wchar_t is signed: a negative character would otherwise index
    // before the table.
    wchar_t fold(wchar_t c) const { return c >= 0 && c < 128 ? table_[c] : foldedLower(c); }

private:
    CtypeLocaleWatch locale_;
    wchar_t table_[128] = {};
};

// findFolded with each character folded once instead of once per place
// tried: the same answer in a fraction of the time.
bool containsFolded(const std::wstring& text, const std::wstring& value) {
    if (value.empty()) return true;
    if (value.size() > text.size()) return false;
    // One table and one pair of buffers per thread: no locking is needed, and the strings keep
    // their capacity from one song to the next.
    thread_local AsciiFolding folding;
    thread_local std::wstring foldedText, foldedValue;
    folding.refresh();
    foldedText.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        foldedText[i] = folding.fold(text[i]);
    foldedValue.resize(value.size());
    for (size_t i = 0; i < value.size(); ++i)
        foldedValue[i] = folding.fold(value[i]);
    return foldedText.find(foldedValue) != std::wstring::npos;
}

} // namespace

// The operators are 0 contains, 1 does not contain, 2 equals, 3 differs, 4 starts with, 5 ends
// with and 6 is empty, none of them sensitive to case. An empty value is contained in every text,
// which is why isRowComplete asks for one.
bool SongFilter::textRowHolds(int op, const std::wstring& text, const std::wstring& value) {
    switch (op) {
    case 0:
        return containsFolded(text, value);
    case 1:
        return !containsFolded(text, value);
    case 2:
        return wcsCaseCompare(text.c_str(), value.c_str()) == 0;
    case 3:
        return wcsCaseCompare(text.c_str(), value.c_str()) != 0;
    case 4:
        return text.size() >= value.size() &&
               wcsCaseCompareN(text.c_str(), value.c_str(), value.size()) == 0;
    // The size test must come first, as the subtraction below would wrap around for a value longer
    // than the text. For "Blue Moon" and "moon" the comparison starts at 9 - 4 = 5, the "M".
    case 5:
        return text.size() >= value.size() &&
               wcsCaseCompareN(text.c_str() + (text.size() - value.size()), value.c_str(),
                               value.size()) == 0;
    case 6:
        return text.empty();
    default:
        return true;
    }
}

bool SongFilter::numberRowHolds(int row, int64_t v) const {
    size_t r = size_t(row);
    int column = columnIds[r];
    // Rows set without setRows are read as they stand.
    const bool derived = numbersDerived();
    // The derived number saves parsing the text again for each song; both ways use parseRowNumber
    // and so agree.
    int64_t a = derived ? firstNumbers_[r] : parseRowNumber(values[r].c_str(), column);
    switch (operators[r]) {
    case 0:
        return v == a;
    case 1:
        return v != a;
    case 2:
        return v > a;
    case 3:
        return v < a;
    case 4:
        // Both ends belong to the range: 1990 to 1999 takes 1990 and 1999. With the ends swapped
        // no number fits.
        return a <= v && v <= int64_t(derived ? secondNumbers_[r]
                                              : parseRowNumber(secondValues[r].c_str(), column));
    case 5:
        return v == 0;
    default:
        // An unknown operator is neutral: true never stops a walk that needs all rows, and false
        // never settles one that needs any. The other defaults returning matchAll work the same
        // way.
        return matchAll;
    }
}

bool SongFilter::dateRowHolds(int row, int64_t t) const {
    size_t r = size_t(row);
    const int64_t d = firstDates[r];
    const int64_t e = secondDates[r];
    // A lambda, so that only the two operators counting back from now pay for the day count.
    auto days = [&] { return numbersDerived() ? dayCounts_[r] : parseDayCount(values[r]); };
    switch (operators[r]) {
    case 0:
        // firstDates holds the day's midnight, and 86399 is one second less than 24 hours. The day
        // therefore runs from d to d + 86399 inclusive, and the next three operators use the same
        // edges.
        return d <= t && t <= d + 86399;
    case 1:
        return t < d || t > d + 86399;
    case 2:
        return t > d + 86399;
    case 3:
        return t < d;
    case 4:
        // A sliding window, not whole calendar days: 7 days means the last 604800 seconds before
        // this call. The clock is read for each test.
        return t >= int64_t(std::time(nullptr)) - days() * 86400;
    case 5:
        return t < int64_t(std::time(nullptr)) - days() * 86400;
    case 6:
        // secondDates is parsed as 23:59:59, so the last day counts in full.
        return d <= t && t <= e;
    default:
        return matchAll;
    }
}

// Tests one row against a song, choosing the comparison by the column's kind. A row out of range
// or a null song fails.
bool SongFilter::checkCondition(Engine* engine, int row, const Song* song) const {
    if (row < 0 || row >= rowCount || !song) return false;
    size_t r = size_t(row);
    const int column = columnIds[r];
    const int op = operators[r];
    switch (songColumnKind(column)) {
    case ColumnKindText: {
        // Reused: a library filter asks for a text per song and row.
        thread_local std::wstring text;
        songFieldText(text, song, column, true);
        return textRowHolds(op, text, values[r]);
    }
    case ColumnKindNumber:
        return numberRowHolds(row, songNumberValue(*song, column));
    case ColumnKindDate:
        return dateRowHolds(row, songDateValue(*song, column));
    case ColumnKindFilterReference: {
        SongFilter* referenced = engine ? engine->findSongFilter(values[r].c_str()) : nullptr;
        // True for either operator: "does not match" also holds when the named filter is missing
        // or already being evaluated. Inverting it here would make a broken reference reject
        // songs.
        if (!referenced || isUnderEvaluation(referenced)) return true;
        // The referenced filter is asked with its whole chain, so the filters linked behind it
        // count too.
        if (op == 0) return referenced->matchesChain(engine, song);
        if (op == 1) return !referenced->matchesChain(engine, song);
        return matchAll;
    }
    case ColumnKindFlag:
        // Operator 0 asks for the flag to be set, and any other operator for it to be clear.
        return songFlagHolds(*song, column) == (op == 0);
    default:
        return matchAll;
    }
}

// Tests a row with just a path, a modification time and a size. Other text columns read as empty
// and other numbers and dates as 0, so "title is empty" holds for every file.
bool SongFilter::fileRowMatches(int row, const wchar_t* path, int32_t modificationTime,
                                int64_t size) const {
    if (row < 0 || row >= rowCount) return false;
    size_t r = size_t(row);
    const int column = columnIds[r];
    switch (songColumnKind(column)) {
    case ColumnKindText:
        return textRowHolds(operators[r],
                            column == ColumnLocation && path ? std::wstring(path) : std::wstring(),
                            values[r]);
    case ColumnKindNumber:
        return numberRowHolds(row, column == ColumnSize ? size : 0);
    case ColumnKindDate:
        return dateRowHolds(row, column == ColumnLastModified ? modificationTime : 0);
    // A file has no flags and no song to pass on to another filter, so such a row fails whatever
    // its operator.
    case ColumnKindFilterReference:
    case ColumnKindFlag:
        return false;
    default:
        return matchAll;
    }
}

namespace {

// How much testing a row on the column costs: 0 the song's own fields, 1
// its names and counts, 2 its custom fields and built texts, 3 expressions
// and other filters.
int rowCost(int column) {
    if (column >= ColumnFirstExpression && column <= ColumnLastExpression) return 3;
    switch (column) {
    case ColumnFilter:
        return 3;
    case ColumnAlbum:
    case ColumnArtist:
    case ColumnTitle:
    case ColumnGenre:
    case ColumnArtistType:
    case ColumnArtistTracks:
    case ColumnAlbumTracks:
        return 1;
    case ColumnStatus:
    case ColumnLocation:
    case ColumnComposer:
    case ColumnConductor:
    case ColumnOrchestra:
    case ColumnLyricist:
    case ColumnRating:
    case ColumnAlbumArtists:
    case ColumnLastPlayed:
    case ColumnPlayCount:
    case ColumnPublisher:
    case ColumnPartOfSet:
    case ColumnOrbin:
        return 2;
    default:
        return 0;
    }
}

} // namespace

// Puts cheap rows first so that a walk can often stop before the costly ones. Rows are joined by
// all or by any, so their order does not change the result. Costs 3, 0, 1 give the order 1, 2, 0,
// and the stable sort keeps equal costs in their written order. columnIds must be in place first.
void SongFilter::orderRows() {
    rowOrder_.resize(size_t(rowCount));
    for (int32_t row = 0; row < rowCount; ++row)
        rowOrder_[size_t(row)] = row;
    std::stable_sort(rowOrder_.begin(), rowOrder_.end(), [this](int32_t a, int32_t b) {
        return rowCost(columnIds[size_t(a)]) < rowCost(columnIds[size_t(b)]);
    });
}

template <typename RowTest> bool SongFilter::walkRows(RowTest holds) const {
    // Rows replaced without setRows are walked as they stand.
    const bool ordered = rowOrder_.size() == size_t(rowCount);
    for (int k = 0; k < rowCount; ++k) {
        const bool held = holds(ordered ? rowOrder_[size_t(k)] : k);
        // One failing row settles an all-filter and one holding row an any-filter. negate flips
        // the final answer, not the single rows: a failing row in a negated all-filter gives true.
        if (matchAll && !held) return negate;
        if (!matchAll && held) return !negate;
    }
    // No row settled it: every row held for all, or none did for any. The plain answer is then
    // matchAll itself, flipped by negate.
    return negate ? !matchAll : matchAll;
}

// Tests this filter alone, without its chain. A filter without rows accepts everything, even when
// negate is set or the song is null. The mark lets reference rows see that this filter is active.
bool SongFilter::matches(Engine* engine, const Song* song) {
    if (rowCount == 0) return true;
    if (!song) return false;
    EvaluationMark mark(this);
    return walkRows([&](int row) { return checkCondition(engine, row, song); });
}

// Needs no evaluation mark, since fileRowMatches never enters another filter.
bool SongFilter::matchesFile(const wchar_t* path, int32_t modificationTime, int64_t size) {
    if (rowCount == 0) return true;
    return walkRows([&](int row) { return fileRowMatches(row, path, modificationTime, size); });
}

bool SongFilter::matchesChain(Engine* engine, const Song* song) {
    // Every filter of the chain stays marked until the walk ends, so neither
    // a chain that loops back nor a reference into the chain starts it again.
    ChainMark mark;
    bool first = true;
    for (SongFilter* filter = this; filter; filter = filter->next, first = false) {
        // The starting filter is exempt, so it is tested even if it is already marked. Meeting an
        // active filter later ends the chain, and the filters tested so far decide.
        if (!first && isUnderEvaluation(filter)) break;
        // matches adds a mark of its own and removes it on return; this one stays, so later
        // filters of the chain still see the filter as active.
        filtersUnderEvaluation.push_back(filter);
        if (!filter->matches(engine, song)) return false;
    }
    return true;
}

// --- Rows ------------------------------------------------------------------------

void SongFilter::setRows(std::vector<int32_t> columns, std::vector<int32_t> ops,
                         std::vector<std::wstring> firstValues,
                         std::vector<std::wstring> secondTexts, bool all) {
    // Checked before any member changes, so a throw leaves the old rows intact. The row loops
    // index these lists in parallel and rely on their equal length.
    size_t count = columns.size();
    if (ops.size() != count || firstValues.size() != count || secondTexts.size() != count ||
        count > size_t(INT32_MAX))
        throw "Bad song filter rows";
    columnIds = std::move(columns);
    operators = std::move(ops);
    values = std::move(firstValues);
    secondValues = std::move(secondTexts);
    rowCount = int32_t(count);
    matchAll = all;
    // Cleared first because parseRowDates fills only date rows that need a date; other rows would
    // keep dates from the rows they replace.
    firstDates.assign(count, 0);
    secondDates.assign(count, 0);
    parseRowDates();
    orderRows();
}

// Like the three accessors after it, this logs a row out of range and answers a neutral value, 0
// or an empty text, instead of throwing.
int32_t SongFilter::getIndex1(int row) const {
    if (row < 0 || row >= rowCount) {
        logInvalidIndex("getIndex1");
        return 0;
    }
    return columnIds[size_t(row)];
}

int32_t SongFilter::getIndex2(int row) const {
    if (row < 0 || row >= rowCount) {
        logInvalidIndex("getIndex2");
        return 0;
    }
    return operators[size_t(row)];
}

std::wstring SongFilter::getString1(int row) const {
    if (row < 0 || row >= rowCount) {
        logInvalidIndex("getString1");
        return std::wstring();
    }
    return values[size_t(row)];
}

std::wstring SongFilter::getString2(int row) const {
    if (row < 0 || row >= rowCount) {
        logInvalidIndex("getString2");
        return std::wstring();
    }
    return secondValues[size_t(row)];
}

// Tells whether a row has the values its operator needs. A row out of range counts as complete.
bool SongFilter::isRowComplete(int row) const {
    if (row < 0 || row >= rowCount) return true;
    size_t r = size_t(row);
    int op = operators[r];
    switch (songColumnKind(columnIds[r])) {
    case ColumnKindText:
        // Equals and differs may be compared with an empty text, and "is empty" takes no value, so
        // those operators pass without one.
        if (op == 0 || op == 1 || op == 4 || op == 5) return !values[r].empty();
        return true;
    case ColumnKindDate:
        if (!needsDate(op)) return true;
        // A date of 0 means that the text was missing or could not be read, since parseRowDate
        // answers 0 then. A range needs its second date as well.
        if (firstDates[r] == 0) return false;
        return op != 6 || secondDates[r] != 0;
    default:
        return true;
    }
}

bool SongFilter::isValid() const {
    for (int row = 0; row < rowCount; ++row)
        if (!isRowComplete(row)) return false;
    return true;
}

// Finds the name in this filter's rows or in those of filters it leads to. The filter's own name
// is not reported unless some row on the way refers back to it. Names must agree in case.
bool SongFilter::refersTo(const Engine* engine, const std::wstring& filterName) const {
    // A cycle that a record still brings ends at the first repeat.
    std::unordered_set<const SongFilter*> visited;
    return refersThrough(*this, engine, filterName, visited);
}

// The derived numbers need no update, because reference rows are tested by name.
void SongFilter::renameFilterReferences(const std::wstring& oldName, const std::wstring& newName) {
    for (int row = 0; row < rowCount; ++row)
        if (songColumnKind(columnIds[size_t(row)]) == ColumnKindFilterReference &&
            values[size_t(row)] == oldName)
            values[size_t(row)] = newName;
}

bool SongFilter::removeFilterReferences(const std::wstring& filterName) {
    bool changed = false;
    for (int row = 0; row < rowCount; ++row) {
        if (songColumnKind(columnIds[size_t(row)]) != ColumnKindFilterReference) continue;
        if (values[size_t(row)] != filterName) continue;
        // The row stays with an empty name, so row numbers and the derived lists still fit.
        values[size_t(row)].clear();
        changed = true;
    }
    return changed;
}

// An expression filter is not linked itself: the filter behind it takes its place. Just one is
// skipped, and null ends the chain.
void SongFilter::setNext(SongFilter* filter) {
    next = filter && filter->kind == songFilterKindExpression ? filter->next : filter;
}

// Rebuilds what the row tests read instead of the texts. The texts, columns and operators must
// already hold rowCount entries each.
void SongFilter::parseRowDates() {
    firstDates.resize(size_t(rowCount), 0);
    secondDates.resize(size_t(rowCount), 0);
    firstNumbers_.resize(size_t(rowCount));
    secondNumbers_.resize(size_t(rowCount));
    dayCounts_.resize(size_t(rowCount));
    for (size_t r = 0; r < size_t(rowCount); ++r) {
        // Every row, whatever its kind now: expression columns change kind.
        firstNumbers_[r] = parseRowNumber(values[r].c_str(), columnIds[r]);
        secondNumbers_[r] = parseRowNumber(secondValues[r].c_str(), columnIds[r]);
        dayCounts_[r] = parseDayCount(values[r]);
    }
    for (size_t r = 0; r < size_t(rowCount); ++r) {
        if (songColumnKind(columnIds[r]) != ColumnKindDate || !needsDate(operators[r])) continue;
        firstDates[r] = parseRowDate(values[r], 0, 0, 0);
        // The end of a range is the last second of its day, so 01/01/2024 to 01/31/2024 includes
        // all of January 31.
        if (operators[r] == 6) secondDates[r] = parseRowDate(secondValues[r], 23, 59, 59);
    }
}

// --- Cache record and export -------------------------------------------------------

void SongFilter::write(DataOutput& output) {
    // read takes the fields in exactly this order, so the two must change together. The derived
    // numbers, dates and row order are not written, as setRows makes them again.
    output.writeByte(filterVersion);
    writeCustomFields(output, nullptr);
    output.writeBoolean(negate);
    output.writeBoolean(secondFlag);
    output.writeUTF(name.c_str());
    output.writeBoolean(matchAll);
    output.writeInt(rowCount);
    for (size_t r = 0; r < size_t(rowCount); ++r) {
        output.writeInt(columnIds[r]);
        output.writeInt(operators[r]);
        output.writeUTF(values[r].c_str());
        output.writeUTF(secondValues[r].c_str());
    }
}

void SongFilter::read(DataInput& input) {
    int version = input.readByte();
    if (version < 1 || version > filterVersion) throw "Unsupported version (SongFilter)";
    // Older records lack these leading fields, and a missing one leaves the member as it was. A
    // version 1 record starts with matchAll right after its version byte.
    if (version >= 5) readCustomFields(input, nullptr);
    if (version >= 4) negate = input.readBoolean();
    if (version >= 3) secondFlag = input.readBoolean();
    if (version >= 2) name = readUTFString(input);
    matchAll = input.readBoolean();
    int32_t count = input.readInt();
    if (input.failed()) return;
    // A row takes at least two ints and two empty texts.
    if (!fitsRemaining(input, count, 12)) throw "Bad song filter record";
    std::vector<int32_t> columns, ops;
    std::vector<std::wstring> firstValues, secondTexts;
    columns.reserve(size_t(count));
    ops.reserve(size_t(count));
    firstValues.reserve(size_t(count));
    secondTexts.reserve(size_t(count));
    // Four values are added per turn even if the input fails midway, so the lists stay equally
    // long and setRows accepts them. The rows gathered until then are kept.
    for (int32_t i = 0; i < count && !input.failed(); ++i) {
        columns.push_back(input.readInt());
        ops.push_back(input.readInt());
        firstValues.push_back(readUTFString(input));
        secondTexts.push_back(readUTFString(input));
    }
    setRows(std::move(columns), std::move(ops), std::move(firstValues), std::move(secondTexts),
            matchAll);
}

void SongFilter::writeXML(FILE* file) const {
    if (!file) return;
    // The name is narrowed first and escaped afterwards, so quotes and angle brackets cannot break
    // the attribute. The element carries the name but no rows.
    std::fprintf(file, "<filter name=\"%s\">\n", xmlEscape(toNarrowString(name)).c_str());
    std::fputs("</filter>\n", file);
}

} // namespace Tonvale
