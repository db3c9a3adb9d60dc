#pragma once
// The song table: its 45 numbered columns, the display text of each column
// for one song, the comparison kind of each column that song filters use, and
// the ten expression columns whose values come from expressions.
//
// No lock is taken: the expression-column table and the kind table are
// process-wide, so they are changed while nobody reads them.

#include <cstdint>
#include <memory>
#include <string>

namespace Tonvale {

class MusicData;
class Song;

// Song-table column ids.
enum SongColumn {
    ColumnAlbum = 0,
    ColumnArtist = 1,
    ColumnDuration = 2,
    ColumnTitle = 3,
    ColumnTrack = 4,
    ColumnYear = 5,
    ColumnStatus = 6,
    ColumnSize = 7,
    ColumnGenre = 8,
    ColumnLocation = 9,
    ColumnDateAdded = 10,
    ColumnArtistType = 11,
    ColumnFilter = 12,
    ColumnArtistTracks = 13,
    ColumnComposer = 14,
    ColumnConductor = 15,
    ColumnOrchestra = 16,
    ColumnLyricist = 17,
    ColumnBitRate = 18,
    ColumnRating = 19,
    ColumnHasImage = 20,
    ColumnHasLyrics = 21,
    ColumnHasArchivedAnalysis = 22,
    ColumnLastModified = 23,
    ColumnHasDuplicate = 24,
    ColumnAlbumTracks = 25,
    ColumnAlbumArtists = 26,
    ColumnProtected = 27,
    ColumnLastPlayed = 28,
    ColumnPlayCount = 29,
    ColumnPublisher = 30,
    ColumnEnabled = 31,
    ColumnPartOfSet = 32,
    ColumnFirstExpression = 33,
    ColumnLastExpression = 42,
    ColumnServerValue = 43,
    ColumnOrbin = 44
};
constexpr int songColumnCount = 45;
constexpr int expressionColumnCount = 10;
// The most characters an expression column shows.
constexpr size_t expressionTextLimit = 1023;

// How a song filter compares a column's rows.
enum ColumnKind {
    ColumnKindUnknown = -1, // an id outside 0-44, e.g. from a damaged record
    ColumnKindText = 0,
    ColumnKindNumber = 1,
    ColumnKindDate = 2,
    ColumnKindFilterReference = 3,
    ColumnKindFlag = 4
};
int songColumnKind(int column);

// The value of an expression column for one song. The expression language
// implements it over a parsed expression; the table shares ownership with
// whoever evaluates it (a sort keeps its column's expression alive).
class ColumnExpression {
public:
    virtual ~ColumnExpression() = default;
    // The display text: a text value, or a number printed as a whole number
    // when it is one.
    virtual std::wstring evaluateToText(const Song& song) = 0;
    // False when the evaluation fails or gives no number.
    virtual bool evaluateToNumber(const Song& song, double& value) = 0;
};

// Takes the first free expression column (33 onwards) and sets its kind to
// number when numeric, else to text. False when all ten are taken or there
// is no expression.
bool addExpressionColumn(const std::wstring& name, std::shared_ptr<ColumnExpression> expression,
                         bool numeric);
// Whether column 33-42 has an expression.
bool isExpressionColumn(int column);
bool isNumericExpressionColumn(int column);
// Null unless column 33-42 has an expression.
std::shared_ptr<ColumnExpression> getColumnExpression(int column);
// Empty unless column 33-42 has an expression.
std::wstring getExpressionColumnName(int column);
// Frees every expression column; their kinds go back to text.
void clearExpressionColumns();
// The column's number for one song as filters compare it: truncated toward
// zero through the checked conversion (NaN and out-of-range values give
// kInvalidInt32); 0 without an expression or when the evaluation fails.
int32_t expressionColumnValue(const Song& song, int column);

// While on (the default), a VBR song shows its bit rate like any other song;
// while off it shows "vbr". Process-wide; a host sets it.
extern bool showVBRBitRate;

// The cell text of one column for one song: long dates "%b %d, %Y", else
// "%x". A null song and an unknown column give the empty text.
std::wstring getSongFieldText(const Song* song, int column, bool longDates);
// The same into out, reusing its storage (for callers asking for many texts).
void songFieldText(std::wstring& out, const Song* song, int column, bool longDates);
// getSongFieldText for a library song; the empty text for any other item.
std::wstring getItemFieldText(const MusicData* item, int column, bool longDates);

// "%d:%02d" of the duration in seconds; empty when there is no duration.
std::wstring durationText(const Song* song);
// The file size in bytes; 0 for a null song.
int getFileSize(const Song* song);

} // namespace Tonvale
