/*
 * Compares two songs by one column for a sort. The constructor fetches the expression of a numeric
 * expression column once. For each pair, the call operator swaps the songs for a descending sort,
 * settles null songs and branches on the column. Columns without a case of their own are compared
 * by expression value when there is one, and finally by cell text. The title order at the end
 * stands apart: it takes no column and no direction.
 */
#include "library/filters/song_column_compare.h"

#include <cmath>
#include <cwchar>
#include <string>

#include "foundation/text_utilities.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/song.h"
#include "library/model/song_table.h"

namespace Tonvale {

namespace {

const wchar_t* albumSortName(const Song& song) {
    // An album-less song counts as having an empty name, so the name comparison needs no null
    // check.
    return song.album ? song.album->getSortName() : L"";
}

const wchar_t* artistSortName(const Artist* artist) {
    return artist ? artist->getSortName() : L"";
}

CustomFieldValue fieldOrZero(const Song& song, int id) {
    return song.getCustomField(id);
}

// Songs with the role first; two without it are equal.
bool roleLess(const Song& a, const Song& b, int field) {
    Artist* first = a.getRoleArtist(field);
    Artist* second = b.getRoleArtist(field);
    if (!first || !second) return first && !second;
    return compareNames(first->getSortName(), second->getSortName()) < 0;
}

bool textLess(const Song& a, const Song& b, int column) {
    std::wstring first, second;
    songFieldText(first, &a, column, true);
    songFieldText(second, &b, column, true);
    return compareNames(first.c_str(), second.c_str()) < 0;
}

// One key per song, so the order cannot depend on which pair is asked:
// songs with a value first, by value; songs the expression fails for after
// them; ties by cell text.
struct ExpressionKey {
    bool failed;
    double value;
};

ExpressionKey expressionKey(ColumnExpression& expression, const Song& song) {
    double value = 0;
    // NaN is treated as a failure because it compares false with every number: it would seem equal
    // to 1 and to 2 alike, and the sort would lose its consistent order.
    if (!expression.evaluateToNumber(song, value) || std::isnan(value)) return {true, 0};
    return {false, value};
}

} // namespace

SongColumnCompare::SongColumnCompare(int column, bool ascending, bool thenByAlbum)
    : column(column), ascending(ascending), thenByAlbum(thenByAlbum) {
    // Stays null for other columns, which sends them to the text comparison. Copies a sort makes
    // of this comparer share the one expression.
    if (isNumericExpressionColumn(column)) expression = getColumnExpression(column);
}

bool SongColumnCompare::operator()(const Song* first, const Song* second) const {
    // The songs are swapped rather than the result negated, since a negated result would be true
    // both ways for equal songs. A descending sort therefore puts null songs last.
    if (!ascending) std::swap(first, second);
    // A null song sorts first, so a list holding one still sorts.
    if (!first || !second) return !first && second;
    const Song& a = *first;
    const Song& b = *second;
    switch (column) {
    case ColumnAlbum: {
        int r = compareNames(albumSortName(a), albumSortName(b));
        // Without thenByAlbum, songs of one album count as equal here and their order is left to
        // the sort.
        if (!thenByAlbum || r != 0) return r < 0;
        return a.track < b.track;
    }
    case ColumnArtist: {
        int r = compareNames(artistSortName(a.artist), artistSortName(b.artist));
        if (!thenByAlbum || r != 0) return r < 0;
        r = compareNames(albumSortName(a), albumSortName(b));
        if (r != 0) return r < 0;
        return a.track < b.track;
    }
    case ColumnDuration:
        return a.duration < b.duration;
    case ColumnTitle:
        return compareNames(a.getSortTitle(), b.getSortTitle()) < 0;
    case ColumnTrack:
        return a.track < b.track;
    case ColumnYear:
        return a.year < b.year;
    case ColumnStatus:
        return a.getStatus() < b.getStatus();
    case ColumnSize:
        return a.fileSize < b.fileSize;
    case ColumnDateAdded:
        return a.addedTime < b.addedTime;
    case ColumnComposer:
        return roleLess(a, b, Song::FieldComposer);
    case ColumnConductor:
        return roleLess(a, b, Song::FieldConductor);
    case ColumnOrchestra:
        return roleLess(a, b, Song::FieldOrchestra);
    case ColumnLyricist:
        return roleLess(a, b, Song::FieldLyricist);
    case ColumnBitRate:
        return a.bitRate < b.bitRate;
    case ColumnRating:
        return fieldOrZero(a, Song::FieldRating) < fieldOrZero(b, Song::FieldRating);
    case ColumnLastModified:
        return a.modifiedTime < b.modifiedTime;
    case ColumnLastPlayed:
        return fieldOrZero(a, Song::FieldLastPlayed) < fieldOrZero(b, Song::FieldLastPlayed);
    case ColumnPlayCount:
        return fieldOrZero(a, Song::FieldPlayCount) < fieldOrZero(b, Song::FieldPlayCount);
    default:
        break;
    }
    if (expression) {
        ExpressionKey ka = expressionKey(*expression, a);
        ExpressionKey kb = expressionKey(*expression, b);
        // When just one song failed, a goes first exactly if the failed one is b.
        if (ka.failed != kb.failed) return kb.failed;
        // Equal values, like two failures, fall through to the cell text.
        if (!ka.failed && ka.value != kb.value) return ka.value < kb.value;
    }
    return textLess(a, b, column);
}

bool songTitleLess(const Song* a, const Song* b) {
    int r = compareNames(a->getSortTitle(), b->getSortTitle());
    if (r != 0) return r < 0;
    // Settles equal sort titles, so two songs tie only if their full titles match too. Unlike the
    // operator above, this needs both pointers to be non-null.
    return std::wcscmp(a->getTitle(), b->getTitle()) < 0;
}

} // namespace Tonvale
