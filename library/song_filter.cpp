/*
 * Holds the rows of a song filter and reads, writes, checks and edits them. A row is spread over
 * parallel vectors sharing one index: column, operator, two texts and two dates, with rowCount as
 * their common length. Rows arrive through setRows, also when read from a record, and setRows has
 * parseRowDates derive the dates from the texts. Filters connect in two ways: a row can name
 * another filter, which refersTo follows through the engine's list, and next links filters into a
 * chain that matchesChain walks.
 */
#include "library/song_filter.h"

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
#include "library/engine.h"

namespace Tonvale {

namespace {

// The version that write puts first. A new field needs a higher number and a matching version test
// in read, so that older records stay readable.
constexpr int filterVersion = 5;

// Local time of the day written as "month/day/year", at the given hour; 0
// when the text is not three numbers or the day cannot be converted.
int32_t parseRowDate(const std::wstring& text, int hour, int minute, int second) {
    std::string narrow = toNarrowString(text);
    int month = 0, day = 0, year = 0;
    // The widths are upper limits, so "7/4/2021" is read as well as "07/04/2021", and text after
    // the third number is ignored.
    if (std::sscanf(narrow.c_str(), "%02d/%02d/%04d", &month, &day, &year) != 3) return 0;
    struct tm broken = {};
    broken.tm_mday = day;
    // Months count from 0 and years from 1900 in this struct: 07/04/2021 becomes 6 and 121. mktime
    // carries days beyond the month over, so 02/30/2021 turns into March 2.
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

void logInvalidIndex(const char* accessor) {
    if (!logExceptions) return;
    std::string line = std::string("Invalid index to SongFilter::") + accessor;
    logMessageNarrow(0, line.c_str());
}

bool refersThrough(const SongFilter& filter, const Engine* engine, const std::wstring& target,
                   std::unordered_set<const SongFilter*>& visited) {
    // A filter seen before adds nothing new, so each is searched once and a circle of references
    // comes to an end.
    if (!visited.insert(&filter).second) return false;
    for (int row = 0; row < filter.rowCount; ++row) {
        if (songColumnKind(filter.columnIds[size_t(row)]) != ColumnKindFilterReference) continue;
        const std::wstring& value = filter.values[size_t(row)];
        // The name itself is tested before the filter behind it is opened. If A names B and B
        // names C, a search from A for C fails on A's row, enters B and succeeds there. Without an
        // engine only direct references are found.
        if (value == target) return true;
        if (!engine) continue;
        for (const auto& other : engine->songFilters)
            if (other->name == value) {
                if (refersThrough(*other, engine, target, visited)) return true;
                // The first filter of that name stands for it; later ones with the same name are
                // not searched.
                break;
            }
    }
    return false;
}

} // namespace

int32_t parseRowNumber(const wchar_t* text, int column) {
    if (!text) return 0;
    // A rating may be typed as stars: "***" gives 3. In other columns the same text has no digits
    // and gives 0.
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
    // Adding digits stops once the value exceeds INT32_MAX, so it stays within about 21 billion
    // and fits 64 bits. "99999999999" stops at 9999999999 and is cut to INT32_MAX below. Anything
    // after the digits is ignored.
    for (; *p >= L'0' && *p <= L'9'; ++p)
        if (value <= INT32_MAX) value = value * 10 + (*p - L'0');
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}

bool SongFilter::matches(Engine* engine, const Song* song) {
    // Comes before the null test, so a filter without rows accepts even a missing song.
    if (rowCount == 0) return true;
    if (!song) return false;
    // No row holds or fails on its own yet, so the walk ends without a
    // deciding row.
    return negate ? !matchAll : matchAll;
}

bool SongFilter::matchesFile(const wchar_t* path, int32_t modificationTime, int64_t size) {
    if (rowCount == 0) return true;
    // As in matches: no row decides on its own yet.
    return negate ? !matchAll : matchAll;
}

bool SongFilter::matchesChain(Engine* engine, const Song* song) {
    std::vector<const SongFilter*> walked;
    for (SongFilter* filter = this; filter; filter = filter->next) {
        // Meeting a filter again means the chain is circular and each filter in it has already
        // matched, so the answer is true.
        for (const SongFilter* seen : walked)
            if (seen == filter) return true;
        walked.push_back(filter);
        if (!filter->matches(engine, song)) return false;
    }
    return true;
}

// --- Rows ------------------------------------------------------------------------

void SongFilter::setRows(std::vector<int32_t> columns, std::vector<int32_t> ops,
                         std::vector<std::wstring> firstValues,
                         std::vector<std::wstring> secondTexts, bool all) {
    size_t count = columns.size();
    // Checked before any member changes, so a bad call leaves the old rows whole. Equal lengths
    // are what lets the other methods use one index for all vectors. What is thrown is a string
    // literal, to be caught as const char*.
    if (ops.size() != count || firstValues.size() != count || secondTexts.size() != count ||
        count > size_t(INT32_MAX))
        throw "Bad song filter rows";
    columnIds = std::move(columns);
    operators = std::move(ops);
    values = std::move(firstValues);
    secondValues = std::move(secondTexts);
    rowCount = int32_t(count);
    matchAll = all;
    // Zeroed here because parseRowDates skips rows that need no date and would leave values of
    // earlier rows standing.
    firstDates.assign(count, 0);
    secondDates.assign(count, 0);
    parseRowDates();
}

int32_t SongFilter::getIndex1(int row) const {
    // A bad index is logged if logging is on and answered with 0, which may also be a stored
    // value, so callers should keep to rowCount. The three accessors below work the same way, the
    // text ones returning an empty string.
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

bool SongFilter::isRowComplete(int row) const {
    // A row that does not exist has nothing left to fill in.
    if (row < 0 || row >= rowCount) return true;
    size_t r = size_t(row);
    int op = operators[r];
    switch (songColumnKind(columnIds[r])) {
    case ColumnKindText:
        // Only these four operators need a text; with operator 2, for instance, an empty value is
        // complete.
        if (op == 0 || op == 1 || op == 4 || op == 5) return !values[r].empty();
        return true;
    case ColumnKindDate:
        if (!needsDate(op)) return true;
        // Zero means that the text gave no date. Operator 6 needs the second date as well.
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

bool SongFilter::refersTo(const Engine* engine, const std::wstring& filterName) const {
    // A cycle that a record still brings ends at the first repeat.
    std::unordered_set<const SongFilter*> visited;
    return refersThrough(*this, engine, filterName, visited);
}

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
        // The row stays, with an empty name, so the parallel vectors keep their lengths and the
        // other rows their indexes.
        values[size_t(row)].clear();
        changed = true;
    }
    return changed;
}

void SongFilter::setNext(SongFilter* filter) {
    // An expression filter is not linked itself; the one behind it is. If E is an expression
    // followed by F, setNext(E) links F. Null ends the chain.
    next = filter && filter->kind == songFilterKindExpression ? filter->next : filter;
}

void SongFilter::parseRowDates() {
    firstDates.resize(size_t(rowCount), 0);
    secondDates.resize(size_t(rowCount), 0);
    for (size_t r = 0; r < size_t(rowCount); ++r) {
        if (songColumnKind(columnIds[r]) != ColumnKindDate || !needsDate(operators[r])) continue;
        // The first date is the start of its day and the second the last second of its day, so
        // 03/01/2021 and 03/31/2021 enclose all of March.
        firstDates[r] = parseRowDate(values[r], 0, 0, 0);
        if (operators[r] == 6) secondDates[r] = parseRowDate(secondValues[r], 23, 59, 59);
    }
}

// --- Cache record and export -------------------------------------------------------

void SongFilter::write(DataOutput& output) {
    // The order here must equal the order in read. The parsed dates are not stored, as setRows
    // works them out again.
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
    // Each field is read only from the version that introduced it. A version 2 record has a name
    // but no flags or custom fields, and those members keep their present values.
    if (version >= 5) readCustomFields(input, nullptr);
    if (version >= 4) negate = input.readBoolean();
    if (version >= 3) secondFlag = input.readBoolean();
    if (version >= 2) name = readUTFString(input);
    matchAll = input.readBoolean();
    int32_t count = input.readInt();
    // A count from a failed read means nothing, so the present rows are kept.
    if (input.failed()) return;
    // A row takes at least two ints and two empty texts.
    if (!fitsRemaining(input, count, 12)) throw "Bad song filter record";
    std::vector<int32_t> columns, ops;
    std::vector<std::wstring> firstValues, secondTexts;
    // Reserving is reasonable only after the size test above: 12 is two ints of 4 bytes and two
    // text lengths of 2, so an absurd count is refused before memory is requested.
    columns.reserve(size_t(count));
    ops.reserve(size_t(count));
    firstValues.reserve(size_t(count));
    secondTexts.reserve(size_t(count));
    // Each round adds to all four lists, so they stay equally long for setRows even if the input
    // fails midway.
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
    // Narrowed first, since the format takes narrow text, then escaped for use inside the quoted
    // attribute.
    std::fprintf(file, "<filter name=\"%s\">\n", xmlEscape(toNarrowString(name)).c_str());
    std::fputs("</filter>\n", file);
}

} // namespace Tonvale
