// The song table's cell texts, its column kinds and its expression columns.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/number_conversion.h"
#include "library/model/song_table.h"
#include "library/records/localized_string.h"
#include "library/records/music_source.h"
#include "tests/library/engine_test_library.h"
#include "tests/library/pinned_zone.h"

using namespace enginetest;

namespace {

// Every localized text reads "<id>", the found-source text "from %ls".
wchar_t* numberedHook(int id) {
    // Returns a fresh heap copy each time, never a literal, as the result type is a writable
    // pointer. The found-source text keeps a placeholder, which the source's name later fills.
    if (id == 40377) return wstrdup(L"from %ls");
    return wstrdup((L"<" + std::to_wstring(id) + L">").c_str());
}

// An expression column whose value the test sets.
class FixedExpression : public ColumnExpression {
public:
    explicit FixedExpression(std::wstring text, bool ok = true, double value = 0)
        : text(std::move(text)), ok(ok), value(value) {}
    std::wstring evaluateToText(const Song&) override { return text; }
    bool evaluateToNumber(const Song&, double& out) override {
        // The value is stored even when ok is false, so a caller that ignored the result would
        // show up with a wrong number.
        out = value;
        return ok;
    }
    std::wstring text;
    bool ok;
    double value;
};

// Hook, expression columns, music sources and the VBR setting are shared by the whole process, so
// the fixture clears them around a test. Otherwise a column added in one test would appear in the
// next.
class SongTable : public PinnedZone {
protected:
    void SetUp() override {
        PinnedZone::SetUp();
        setLocalizedStringHook(numberedHook);
        // Has to follow the change of hook, so that texts are fetched again through the new one.
        IString::resetAll();
        clearExpressionColumns();
    }
    void TearDown() override {
        clearExpressionColumns();
        clearMusicSources();
        // One test turns this off; it is put back here even if that test ends early.
        showVBRBitRate = true;
        PinnedZone::TearDown();
    }
    // Long dates are the default here, so tests that do not care about the date form can leave the
    // argument out.
    static std::wstring text(const Song* song, int column, bool longDates = true) {
        return getSongFieldText(song, column, longDates);
    }
};

} // namespace

TEST_F(SongTable, EveryColumnOfAFullSong) {
    Engine engine(nullptr, false, false);
    Song* song =
        addSong(engine, {L"/music/a", L"one.mp3", L"The Title", L"Band", L"Record", L"Jazz"});
    // A second song by another artist on the same album, which makes both the album's track count
    // and its artist count 2.
    addSong(engine, {L"/music/a", L"two.mp3", L"Other", L"Guest", L"Record", L"Jazz"});
    Artist* composer = engine.getArtist(L"Writer", nullptr);
    Artist* conductor = engine.getArtist(L"Leader", nullptr);
    Artist* orchestra = engine.getArtist(L"Strings", nullptr);
    Artist* lyricist = engine.getArtist(L"Poet", nullptr);
    // These four fields hold artists, whereas publisher and part of set below hold text, passed as
    // heap copies.
    song->setCustomFieldPointer(Song::FieldComposer, composer);
    song->setCustomFieldPointer(Song::FieldConductor, conductor);
    song->setCustomFieldPointer(Song::FieldOrchestra, orchestra);
    song->setCustomFieldPointer(Song::FieldLyricist, lyricist);
    song->setCustomField(Song::FieldRating, 3);
    song->setCustomField(Song::FieldLastPlayed, 1168000000); // 2007-01-05
    song->setCustomField(Song::FieldPlayCount, 12);
    song->setCustomFieldPointer(Song::FieldPublisher, wstrdup(L"Label"));
    song->setCustomFieldPointer(Song::FieldPartOfSet, wstrdup(L"2/3"));
    song->artist->type = 10;
    // The artist's track column shows this stored count. Counting Band's songs in the engine would
    // give 1, not 7.
    song->artist->songCount = 7;
    // 185 is three minutes and five seconds, shown with two digits for the seconds: 3:05.
    song->duration = 185;
    song->track = 4;
    song->year = 1999;
    song->fileSize = 1234567;
    song->addedTime = 1000000000;   // 2001-09-09
    // Exactly midnight UTC, so a zone to the west would show the last day of 1999 instead.
    song->modifiedTime = 946684800; // 2000-01-01
    song->bitRate = 192;
    song->serverSongNumber = -42;
    // Of the flag columns just duplicate and enabled have a text, the two "Yes" entries below.
    // Image, lyrics and protection stay empty although their flags are set.
    song->flags = Song::Analyzed | Song::Processed | Song::HasDuplicate | Song::HasOrbin |
                  Song::HasImage | Song::HasLyrics | Song::HasArchivedAnalysis | Song::HasDRM;
    // Multiples of 17 repeat one hex digit, 0x00, 0x11 up to 0xFF, so the expected text shows the
    // byte order and where the dashes go.
    for (int k = 0; k < Song::orbinSize; ++k)
        song->orbin[k] = static_cast<uint8_t>(k * 17);

    // The index is the column number, so the order of the entries matters; one entry too many
    // would not compile.
    const wchar_t* expected[songColumnCount] = {
        L"Record",
        L"Band",
        L"3:05",
        L"The Title",
        L"4",
        L"1999",
        L"<40379>",
        L"1,234,567",
        L"Jazz",
        L"/music/a/one.mp3",
        L"Sep 09, 2001",
        L"<40389>",
        L"",
        L"7",
        L"Writer",
        L"Leader",
        L"Strings",
        L"Poet",
        L"192kbps",
        L"***",
        L"",
        L"",
        L"",
        L"Jan 01, 2000",
        L"Yes",
        L"2",
        L"2",
        L"",
        L"Jan 05, 2007",
        L"12",
        L"Label",
        L"Yes",
        L"2/3",
        L"",
        L"",
        L"",
        L"",
        L"",
        L"",
        L"",
        L"",
        L"",
        L"",
        L"-42",
        L"00112233-4455-6677-8899-aabbccddeeff",
    };
    for (int column = 0; column < songColumnCount; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(text(song, column), expected[column]);
    }
    // Short dates are the locale's own form.
    EXPECT_EQ(text(song, ColumnDateAdded, false), L"09/09/01");
    EXPECT_EQ(text(song, ColumnLastModified, false), L"01/01/00");
    EXPECT_EQ(text(song, ColumnLastPlayed, false), L"01/05/07");
    EXPECT_EQ(getItemFieldText(song, ColumnTitle, true), L"The Title");
}

TEST_F(SongTable, ABareSongShowsEmptyTextsOrZero) {
    // Nothing is attached to this song, so the loop also proves that missing artist, album and
    // genre are not followed.
    Song song; // no album, artist, genre, fields or flags
    for (int column = 0; column < songColumnCount; ++column) {
        SCOPED_TRACE(column);
        std::wstring expected;
        switch (column) {
        case ColumnStatus:
            expected = L"<40383>";
            break;
        case ColumnLocation:
            // An empty folder, the separator and an empty file name.
            expected = L"/";
            break;
        case ColumnDateAdded:
        case ColumnLastModified:
            // Zero is a real date for these two columns. In the last-played column, by contrast,
            // zero means not played and falls under the empty default.
            expected = L"Jan 01, 1970";
            break;
        case ColumnArtistTracks:
        case ColumnAlbumTracks:
        case ColumnAlbumArtists:
            // Counts are shown even when they are zero, unlike track, year or size.
            expected = L"0";
            break;
        case ColumnHasDuplicate:
            expected = L"No";
            break;
        // Shown in reverse of its flag: a song is enabled until Disabled is set, as the check
        // after the loop shows.
        case ColumnEnabled:
            expected = L"Yes";
            break;
        default:
            break;
        }
        EXPECT_EQ(text(&song, column), expected);
    }
    song.flags = Song::Disabled;
    EXPECT_EQ(text(&song, ColumnEnabled), L"No");

    // A null song, an unknown column and an item that is not a library song.
    for (int column : {-1, 45, 1000, -2147483647 - 1})
        EXPECT_EQ(text(&song, column), L"");
    EXPECT_EQ(text(nullptr, ColumnTitle), L"");
    EXPECT_EQ(getItemFieldText(nullptr, ColumnTitle, true), L"");
    // The helpers behind the columns accept a null song as well, giving an empty text or 0.
    EXPECT_EQ(durationText(nullptr), L"");
    EXPECT_EQ(getFileSize(nullptr), 0);
}

TEST_F(SongTable, NumbersRatingsAndBitRates) {
    // Zero and below are mostly blank, but a play count of -2 is shown. Minutes are not split into
    // hours: 32767 seconds, the most a 16-bit duration holds, is 546 times 60 plus 7. Ratings
    // outside 1 to 5 give no stars.
    struct Case {
        int column;
        int value;
        const wchar_t* expected;
    } cases[] = {
        {ColumnDuration, 0, L""},      {ColumnDuration, 185, L"3:05"},
        {ColumnDuration, 59, L"0:59"}, {ColumnDuration, 32767, L"546:07"},
        {ColumnDuration, -5, L""},     {ColumnSize, 1234567, L"1,234,567"},
        {ColumnSize, 999, L"999"},     {ColumnSize, 0, L""},
        {ColumnSize, -1, L""},         {ColumnSize, 2147483647, L"2,147,483,647"},
        {ColumnTrack, 0, L""},         {ColumnTrack, -3, L""},
        {ColumnYear, 1, L"1"},         {ColumnRating, 0, L""},
        {ColumnRating, 1, L"*"},       {ColumnRating, 5, L"*****"},
        {ColumnRating, 6, L""},        {ColumnRating, -1, L""},
        {ColumnPlayCount, 0, L""},     {ColumnPlayCount, -2, L"-2"},
        {ColumnServerValue, 0, L""},   {ColumnBitRate, 0, L""},
        {ColumnLastPlayed, 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << " " << c.value);
        // A new song per case, so a value set for one column cannot affect the next.
        Song song;
        switch (c.column) {
        case ColumnDuration:
            song.duration = static_cast<int16_t>(c.value);
            EXPECT_EQ(durationText(&song), c.expected);
            break;
        case ColumnSize:
            song.fileSize = c.value;
            // Returns the stored number unchanged, even -1, where the column text is blank.
            EXPECT_EQ(getFileSize(&song), c.value);
            break;
        case ColumnTrack:
            song.track = static_cast<int16_t>(c.value);
            break;
        case ColumnYear:
            song.year = static_cast<int16_t>(c.value);
            break;
        case ColumnRating:
            song.setCustomField(Song::FieldRating, c.value);
            break;
        case ColumnPlayCount:
            song.setCustomField(Song::FieldPlayCount, c.value);
            break;
        case ColumnServerValue:
            song.serverSongNumber = c.value;
            break;
        case ColumnBitRate:
            song.bitRate = static_cast<int16_t>(c.value);
            break;
        case ColumnLastPlayed:
            song.setCustomField(Song::FieldLastPlayed, c.value);
            break;
        }
        EXPECT_EQ(text(&song, c.column), c.expected);
    }

    // "vbr" needs both the song's flag and the setting turned off. With either one missing the
    // number is shown.
    Song vbr;
    vbr.flags = Song::IsVBR;
    vbr.bitRate = 160;
    EXPECT_EQ(text(&vbr, ColumnBitRate), L"160kbps");
    showVBRBitRate = false;
    EXPECT_EQ(text(&vbr, ColumnBitRate), L"vbr");
    vbr.flags = 0;
    EXPECT_EQ(text(&vbr, ColumnBitRate), L"160kbps");
}

TEST_F(SongTable, StatusArtistTypeAndSourceTexts) {
    struct StatusCase {
        // Order of precedence: processed wins over failed, analysed with failed has a text of its
        // own, and lack of resources comes before a plain failure.
        uint32_t flags;
        const wchar_t* expected;
    } statuses[] = {
        {Song::Analyzed | Song::Processed, L"<40379>"},
        {Song::Analyzed | Song::Processed | Song::Failed, L"<40379>"},
        {Song::Analyzed | Song::Failed, L"<40583>"},
        {Song::Analyzed, L"<40380>"},
        {Song::InsufficientResources | Song::Failed, L"<40382>"},
        {Song::Failed, L"<40381>"},
        {0, L"<40383>"},
        // A plain song whose stored flags say "music source" has no source.
        {Song::Remote | Song::Analyzed, L"<40380>"},
    };
    for (const StatusCase& c : statuses) {
        Song song;
        song.flags = c.flags;
        // Flags are printed in hex on failure, so single bits can be read off.
        EXPECT_EQ(text(&song, ColumnStatus), c.expected) << std::hex << c.flags;
    }

    Artist artist;
    Song song;
    // Points to a local declared before the song, which therefore outlives it.
    song.artist = &artist;
    struct TypeCase {
        // The numbering has gaps: 1 and 5 map to 40384 and 40388, 11 and 20 to 40390 and 40391.
        // Numbers in the gaps or beyond, such as 6, 21 or 0xFFFFFFFF, give an empty text.
        uint32_t type;
        const wchar_t* expected;
    } types[] = {{1, L"<40384>"}, {5, L"<40388>"}, {11, L"<40390>"}, {20, L"<40391>"},
                 {0, L""},        {6, L""},        {21, L""},        {0xFFFFFFFFu, L""}};
    for (const TypeCase& c : types) {
        artist.type = c.type;
        EXPECT_EQ(text(&song, ColumnArtistType), c.expected) << c.type;
    }

    // Without the host's texts they are empty.
    setLocalizedStringHook(nullptr);
    // Without this, texts already fetched through the earlier hook could still be shown.
    IString::resetAll();
    Song plain;
    EXPECT_EQ(text(&plain, ColumnStatus), L"");
}

TEST_F(SongTable, ColumnKinds) {
    struct Case {
        // A kind need not follow from the text: part of set counts as a number though it may read
        // "2/3". An expression column is text until a numeric expression fills it, and 45 is the
        // first number past the last column.
        int column;
        int kind;
    } cases[] = {
        {ColumnAlbum, ColumnKindText},
        {ColumnDuration, ColumnKindNumber},
        {ColumnDateAdded, ColumnKindDate},
        {ColumnFilter, ColumnKindFilterReference},
        {ColumnHasImage, ColumnKindFlag},
        {ColumnProtected, ColumnKindFlag},
        {ColumnLastPlayed, ColumnKindDate},
        {ColumnPartOfSet, ColumnKindNumber},
        {ColumnEnabled, ColumnKindFlag},
        {ColumnFirstExpression, ColumnKindText},
        {ColumnServerValue, ColumnKindNumber},
        {ColumnOrbin, ColumnKindText},
        {-1, ColumnKindUnknown},
        {45, ColumnKindUnknown},
        {2147483647, ColumnKindUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(songColumnKind(c.column), c.kind) << c.column;
}

TEST_F(SongTable, ExpressionColumns) {
    Song song;
    for (int column = ColumnFirstExpression; column <= ColumnLastExpression; ++column) {
        EXPECT_FALSE(isExpressionColumn(column));
        EXPECT_EQ(text(&song, column), L"");
    }
    // A null expression is refused and takes up no column, since the next one added still lands in
    // the first.
    EXPECT_FALSE(addExpressionColumn(L"none", nullptr, false));

    // A long value shows its first 1023 characters.
    std::wstring longText(2000, L'x');
    // Index 1022 is the last of 1023 characters, so a cut one place too early or too late would
    // not end in y.
    longText[1022] = L'y';
    ASSERT_TRUE(addExpressionColumn(L"Long", std::make_shared<FixedExpression>(longText), false));
    std::wstring shown = text(&song, ColumnFirstExpression);
    EXPECT_EQ(shown.size(), 1023u);
    EXPECT_EQ(shown.back(), L'y');
    EXPECT_EQ(getExpressionColumnName(ColumnFirstExpression), L"Long");
    EXPECT_FALSE(isNumericExpressionColumn(ColumnFirstExpression));

    // Fills the remaining nine columns in order. Odd ones are numeric, so N1 is a number, N2 a
    // text and the last, N9, a number again.
    for (int k = 1; k < expressionColumnCount; ++k)
        ASSERT_TRUE(addExpressionColumn(L"N" + std::to_wstring(k),
                                        std::make_shared<FixedExpression>(L"v", true, k), k % 2));
    EXPECT_EQ(songColumnKind(ColumnFirstExpression + 1), ColumnKindNumber);
    EXPECT_EQ(songColumnKind(ColumnFirstExpression + 2), ColumnKindText);
    EXPECT_TRUE(isNumericExpressionColumn(ColumnFirstExpression + 1));
    // An eleventh column does not fit and leaves the ten alone.
    EXPECT_FALSE(addExpressionColumn(L"Eleventh", std::make_shared<FixedExpression>(L"e"), true));
    EXPECT_EQ(getExpressionColumnName(ColumnLastExpression), L"N9");
    EXPECT_EQ(text(&song, ColumnLastExpression), L"v");
    // The server column follows directly after the last expression column, which makes this a test
    // of the upper bound.
    EXPECT_FALSE(isExpressionColumn(ColumnServerValue));
    EXPECT_EQ(getColumnExpression(ColumnServerValue), nullptr);

    // Filters read numbers truncated toward zero, with one value for those
    // that fit no int.
    struct Value {
        // False gives 0 although the expression has stored 5. NaN and 1e300 fit no int and give
        // kInvalidInt32, while -2147483648 just fits and is kept.
        bool ok;
        double value;
        int32_t expected;
    } values[] = {
        {true, 2.9, 2},
        {true, -2.9, -2},
        {false, 5, 0},
        {true, std::nan(""), kInvalidInt32},
        {true, 1e300, kInvalidInt32},
        {true, -2147483648.0, -2147483647 - 1},
    };
    // The cast holds because this test put a FixedExpression in that column. It is a borrowed
    // pointer, good until the columns are cleared below.
    auto* numeric = static_cast<FixedExpression*>(getColumnExpression(ColumnLastExpression).get());
    for (const Value& v : values) {
        numeric->ok = v.ok;
        numeric->value = v.value;
        EXPECT_EQ(expressionColumnValue(song, ColumnLastExpression), v.expected) << v.value;
    }
    // A column outside the expression range reads as 0 rather than failing.
    EXPECT_EQ(expressionColumnValue(song, ColumnServerValue), 0);

    clearExpressionColumns();
    EXPECT_EQ(expressionColumnValue(song, ColumnLastExpression), 0);
    for (int column = ColumnFirstExpression; column <= ColumnLastExpression; ++column) {
        EXPECT_FALSE(isExpressionColumn(column));
        // The number kind goes with the expression, so a cleared column is text again.
        EXPECT_EQ(songColumnKind(column), ColumnKindText);
        EXPECT_EQ(getExpressionColumnName(column), L"");
    }
    ASSERT_TRUE(addExpressionColumn(L"Again", std::make_shared<FixedExpression>(L"a"), true));
    // Clearing also resets where columns are added: the next one goes to the first place, not
    // after the old ten.
    EXPECT_TRUE(isExpressionColumn(ColumnFirstExpression));
    EXPECT_EQ(songColumnKind(ColumnFirstExpression), ColumnKindNumber);
}

// Dates are remembered per local day: each second still gets its own day's
// text, across a clock change and a change of zone.
TEST_F(SongTable, DatesFollowLocalDaysAndZoneChanges) {
    struct Case {
        int32_t time;
        // The New York days here are not 24 hours long. From 1173589200 to 1173672000 is 82800
        // seconds, 23 hours; from 1194148800 to 1194238800 is 90000, 25 hours. Adding 86400 to
        // midnight would put 1173675599 on the wrong day.
        const wchar_t* newYork;
        const wchar_t* utc;
    } cases[] = {
        {1173589200, L"Mar 11, 2007", L"Mar 11, 2007"}, // New York's midnight, clocks go forward
        {1173589199, L"Mar 10, 2007", L"Mar 11, 2007"},
        {1173671999, L"Mar 11, 2007", L"Mar 12, 2007"}, // 23:59:59 EDT, a 23-hour day
        {1173672000, L"Mar 12, 2007", L"Mar 12, 2007"},
        {1173675599, L"Mar 12, 2007", L"Mar 12, 2007"},
        {1194148799, L"Nov 03, 2007", L"Nov 04, 2007"},
        {1194148800, L"Nov 04, 2007", L"Nov 04, 2007"}, // a 25-hour day
        {1194238799, L"Nov 04, 2007", L"Nov 05, 2007"},
        {1194238800, L"Nov 05, 2007", L"Nov 05, 2007"},
    };
    Song song;
    // Going back to New York checks that days remembered under UTC are dropped as well, not just
    // those of the first zone.
    for (const char* zone : {"America/New_York", "UTC", "America/New_York"}) {
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; setenv alone need not change the zone in use.
        tzset();
        bool utc = std::string(zone) == "UTC";
        // The second pass asks for days already seen, so remembered texts are tested as well as
        // new ones.
        for (int pass = 0; pass < 2; ++pass)
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << zone << " " << c.time);
                song.addedTime = c.time;
                EXPECT_EQ(text(&song, ColumnDateAdded), utc ? c.utc : c.newYork);
            }
    }
}

// A store's item shows in place of its status and path where it comes from:
// the name of the music source with the item's id, or "not found".
TEST_F(SongTable, MusicSourceItemsNameTheirSource) {
    struct Case {
        const char* what;
        // An empty list stands for sources not loaded yet and gives the same text as an unknown
        // id. Where two share an id, the first in the list counts, and an empty name is still a
        // match.
        std::vector<std::pair<std::wstring, int32_t>> sources; // name, id
        int32_t itemSource;
        const wchar_t* expected;
    } cases[] = {
        {"list not loaded", {}, 1, L"<40378>"},
        {"found", {{L"Disc Shop", 1}}, 1, L"from Disc Shop"},
        {"found among others", {{L"A", 3}, {L"Stream Co", 7}}, 7, L"from Stream Co"},
        {"shared id: the first", {{L"first", 7}, {L"second", 7}}, 7, L"from first"},
        {"id absent", {{L"A", 3}, {L"B", 4}}, 5, L"<40378>"},
        {"empty name", {{L"", 2}}, 2, L"from "},
    };
    for (const Case& c : cases) {
        MusicSourceList list;
        for (const auto& [name, id] : c.sources)
            list.push_back(std::make_unique<MusicSource>(name, id, false));
        // The list is moved in and takes the place of the previous case's list, which is why a new
        // one is built each time round.
        replaceMusicSources(std::move(list));
        RecommendableSong offered(c.itemSource);
        offered.flags = Song::Remote;
        // Set so that a path wrongly shown in the location column would differ from the expected
        // text.
        offered.directory = L"/nowhere";
        offered.fileName = L"x.mp3";
        EXPECT_EQ(text(&offered, ColumnStatus), c.expected) << c.what;
        EXPECT_EQ(text(&offered, ColumnLocation), c.expected) << c.what;
    }

    // The record store's songs carry the store's id.
    MusicSourceList list;
    list.push_back(std::make_unique<MusicSource>(L"Disc Shop", 1, false));
    replaceMusicSources(std::move(list));
    // This type is given no id here, yet it finds the source with id 1, so it must bring that id
    // itself.
    CDBabySong store;
    store.flags = Song::Remote;
    EXPECT_EQ(text(&store, ColumnLocation), L"from Disc Shop");

    // Without the flag, or as a plain song with the flag, it is a local file.
    RecommendableSong unflagged(1);
    unflagged.directory = L"/nowhere";
    unflagged.fileName = L"x.mp3";
    // Being a store's item is not enough: without the Remote flag both columns treat it as a file
    // on disk.
    EXPECT_EQ(text(&unflagged, ColumnLocation), L"/nowhere/x.mp3");
    EXPECT_EQ(text(&unflagged, ColumnStatus), L"<40383>");
    Song flaggedPlain;
    // The reverse case: the flag is set, but a plain song has no source id to look up, so its path
    // is shown.
    flaggedPlain.flags = Song::Remote;
    flaggedPlain.directory = L"/nowhere";
    flaggedPlain.fileName = L"x.mp3";
    EXPECT_EQ(text(&flaggedPlain, ColumnLocation), L"/nowhere/x.mp3");
}
