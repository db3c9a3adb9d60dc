#pragma once
// The orderings a host uses to sort its song table: by any column, ascending
// or descending, and a plain title order. Both are strict weak orderings.

#include <memory>

namespace Tonvale {

class ColumnExpression;
class Song;

// Orders by the column's own value: numbers as numbers, names in fuzzy name
// order, a numeric expression column by its value (songs it fails for after
// the others, by their text); any other column by its cell text.
class SongColumnCompare {
public:
    // thenByAlbum: equal album or artist names go on by album and track.
    SongColumnCompare(int column, bool ascending, bool thenByAlbum);

    bool operator()(const Song* a, const Song* b) const;

    int column;
    bool ascending;
    bool thenByAlbum;

private:
    // A numeric expression column's expression, taken once for the whole
    // sort; the sort keeps it alive even when the column is cleared.
    std::shared_ptr<ColumnExpression> expression;
};

// Sort titles in fuzzy name order, then the full titles code by code.
bool songTitleLess(const Song* a, const Song* b);

} // namespace Tonvale
