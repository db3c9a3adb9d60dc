#pragma once
// A song filter: a named list of conditions (rows) over the song-table
// columns, combined by all rows or any row, optionally negated and chained to
// a further filter.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "library/model/song_table.h"
#include "library/records/layout_field_container.h"

class DataInput;
class DataOutput;

namespace Tonvale {

class Engine;
class Song;

// Kinds given to the constructor (never stored).
constexpr int songFilterKindStored = 1;    // read from the cache or made by a host
constexpr int songFilterKindTemporary = 2; // stands in for a missing library filter
constexpr int songFilterKindExpression = 5;

// Leading white space, optional sign, digits; none give 0. On the rating
// column a text that starts with '*' counts the stars.
int32_t parseRowNumber(const wchar_t* text, int column);
// Date operators 4 and 5 take a number of days instead of a date.
inline bool needsDate(int op) {
    return op != 4 && op != 5;
}

class SongFilter : public LayoutFieldContainer {
public:
    explicit SongFilter(int filterKind) : kind(filterKind) {}

    virtual bool isExpressionFilter() const { return false; }
    // The filter's own rows against one song. A filter without rows matches
    // every song.
    virtual bool matches(Engine* engine, const Song* song);

    // The filter's own rows against a file that is not yet in the library
    // (full path, modification time, size); true excludes it from an add.
    // A filter without rows matches every file.
    virtual bool matchesFile(const wchar_t* path, int32_t modificationTime, int64_t size);

    // matches, then every filter chained after it; the first failure ends
    // the walk. A chain that loops back stops at the first repeat.
    bool matchesChain(Engine* engine, const Song* song);

    // One row against one song; a row outside the list fails.
    bool checkCondition(Engine* engine, int row, const Song* song) const;
    // One row against a file not yet in the library: only the location, size
    // and last-modified columns see the file's values.
    bool fileRowMatches(int row, const wchar_t* path, int32_t modificationTime, int64_t size) const;

    // --- Rows ------------------------------------------------------------------

    // The four lists must have one entry per row (else it throws
    // "Bad song filter rows"); the date entries are derived again.
    void setRows(std::vector<int32_t> columns, std::vector<int32_t> ops,
                 std::vector<std::wstring> firstValues, std::vector<std::wstring> secondTexts,
                 bool all);
    // Out of range: 0 or the empty text, logged when exception logging is on.
    int32_t getIndex1(int row) const;
    int32_t getIndex2(int row) const;
    std::wstring getString1(int row) const;
    std::wstring getString2(int row) const;
    bool isRowComplete(int row) const;
    bool isValid() const;
    // Through the filters the rows name, each visited once.
    bool refersTo(const Engine* engine, const std::wstring& filterName) const;
    void renameFilterReferences(const std::wstring& oldName, const std::wstring& newName);
    bool removeFilterReferences(const std::wstring& filterName);
    // An expression filter is skipped: its own next is taken.
    void setNext(SongFilter* filter);
    // firstDates and secondDates from the texts of the date rows, and the
    // numbers the number rows and day counts compare.
    void parseRowDates();

    // --- Cache record and export ----------------------------------------------

    // Version 5.
    void write(DataOutput& output);
    // Versions 1-5; another throws "Unsupported version (SongFilter)", a row
    // count the stream cannot hold "Bad song filter record". The caller
    // checks the stream for a short record.
    void read(DataInput& input);
    // The opening and closing filter element, name escaped.
    void writeXML(FILE* file) const;

    int kind;
    std::wstring name;
    // Rows are replaced through setRows; a caller that edits these lists in
    // place calls parseRowDates afterwards, as the derived values follow.
    int32_t rowCount = 0; // the length of every row list
    std::vector<int32_t> columnIds;
    std::vector<int32_t> operators;
    std::vector<std::wstring> values;
    std::vector<std::wstring> secondValues;
    std::vector<int32_t> firstDates;  // derived, not stored
    std::vector<int32_t> secondDates; // derived, not stored
    bool matchAll = true;
    bool secondFlag = true;
    bool negate = false;
    SongFilter* next = nullptr; // not owned

private:
    static bool textRowHolds(int op, const std::wstring& text, const std::wstring& value);
    bool numberRowHolds(int row, int64_t value) const;
    bool numbersDerived() const { return firstNumbers_.size() == size_t(rowCount); }
    bool dateRowHolds(int row, int64_t time) const;
    // The all-rows or any-row walk, negated when asked.
    template <typename RowTest> bool walkRows(RowTest holds) const;
    void orderRows();

    // The rows in the order they are tested: those that read the song's own
    // fields first, references to other filters and expressions last. Rows
    // have no effects, so the order only changes how soon a walk can stop.
    std::vector<int32_t> rowOrder_;
    // parseRowNumber of each row's two values, and the day count of its
    // first: read once, not for every song.
    std::vector<int32_t> firstNumbers_;
    std::vector<int32_t> secondNumbers_;
    std::vector<int64_t> dayCounts_;
};

} // namespace Tonvale
