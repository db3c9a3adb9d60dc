// The catalog import: header rules, row outcomes, the message and the error
// file, and what a refused row leaves alone.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "foundation/platform_layer.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/engine_listener.h"
#include "library/records/genre.h"
#include "tests/tool/library_fixtures.h"
#include "tool/catalog_import.h"

using Tonvale::Artist;
using Tonvale::Song;

namespace {

// What one import left behind, gathered so that a test can check the result, the message and the
// error file together.
struct Outcome {
    bool ok = false;
    std::wstring message;
    std::wstring errorFile;
    std::string errors; // the error file's text
};

// Writes the text to the same import.txt each time, so a later call replaces the earlier input.
// The stream is a temporary that closes at the end of its statement, before importData opens the
// file. The error file is read just when one was named.
Outcome runImport(Library& library, int kind, const std::string& text) {
    const std::string path = library.folder / "import.txt";
    std::ofstream(path, std::ios::binary) << text;
    Outcome outcome;
    outcome.ok =
        importData(library.engine, kind, toWideString(path), outcome.message, outcome.errorFile);
    if (!outcome.errorFile.empty()) outcome.errors = readFile(toNarrowString(outcome.errorFile));
    return outcome;
}

std::wstring field(Tonvale::CustomFieldContainer& item, int map, const wchar_t* key) {
    return item.findUserField(map, key);
}

} // namespace

// Each header is followed by a data row, so the refusal must come from the header and not from a
// lack of rows. The cases also fix how a header is split: a blank is no separator, so the first
// one is a single unknown field; blanks after a comma stay part of the name, giving " upc"; and
// repeated names are found regardless of case but reported as written.
TEST(CatalogImport, HeadersAreRefusedWithTheirMessage) {
    const struct {
        int kind;
        std::string header;
        const wchar_t* message;
    } cases[] = {
        {importAlbums, "name upc comments", L"Unrecognized field: name upc comments"},
        {importAlbums, "name, upc", L"Unrecognized field:  upc"},
        {importTracks, "name,comments,NAME", L"Each field can only appear at most once: NAME"},
        {importArtists, "name,upc", L"UPC field only applies to albums."},
        {importTracks, "name,track", L"Key track field does not apply to tracks."},
        {importArtists, "path", L"Path field does not apply to artists."},
        {importTracks, "comments", L"Track import requires Name or Path field."},
        {importArtists, "comments", L"Artist import requires Name field."},
        {importAlbums, "comments;price", L"Album import requires Name, UPC, or Path field."},
        {importAlbums, "", L"Unrecognized field: "},
    };
    Library library;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        Outcome outcome = runImport(library, c.kind, c.header + "\nrow\n");
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.errorFile, L"");
    }
    // A header beyond the line limit is refused whole, not cut into rows.
    Outcome huge = runImport(library, importArtists, "name," + std::string(50000, 'x') + "\n");
    EXPECT_FALSE(huge.ok);
    EXPECT_EQ(huge.errorFile, L"");
}

// One file mixes good and bad rows. Rows 1, 2, 3 and 8 count as imported and rows 4 to 7 are
// refused, hence 4 of 8. The refused rows that name a.wav come after its good one, so any change
// they made would show in the checks below.
TEST(CatalogImport, TrackRowsChangeTheirSongAndRefusedRowsChangeNothing) {
    Library library;
    Song* a = library.add("a.wav");
    Song* b = library.add("b.wav");
    const std::wstring genre = b->genre->getName();
    const std::wstring artistB = b->artist->getName();
    const std::string pathA = library.folder / "a.wav";
    const std::string pathB = library.folder / "b.wav";
    // Has the right five cells and an existing path, so its length alone is the reason for
    // refusal.
    const std::string overLong = pathA + "\t" + std::string(45000, 'x') + "\t\t\t";
    // The text opens with a UTF-8 byte order mark, mixes CRLF and LF line ends, and has no newline
    // after the last row; none of this may reach a field or lose a row. The NUL is added as a
    // string of its own because one inside a literal would cut the text short there.
    const std::string text = "\xEF\xBB\xBFpath\tname\tartist\tgenre\tcomments\r\n" + pathA +
                             "\tNew Title\tthe new one\t\tgood\r\n" + pathB +
                             "\t\t\t\t\n" +                          // empty cells keep the fields
                             "\n" +                                  // blank: imported
                             "nofolder.wav\tx\tx\tx\tx\n" +          // no song there
                             pathA + "\tWrong\tx\tx\tbad\textra\n" + // one cell too many
                             pathA + "\tNul\tx\tx\tbad" + std::string(1, '\0') + "!\n" + // NUL
                             overLong + "\n" + // one failed row
                             pathB + "\t\t\t\tlast";
    Outcome outcome = runImport(library, importTracks, text);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, L"Imported 4 of 8 rows.");
    EXPECT_EQ(toNarrowString(a->getTitle()), "New Title");
    // The artist's name is capitalised word by word on its way in: "the new one" becomes "The New
    // One".
    EXPECT_EQ(toNarrowString(a->artist->getName()), "The New One");
    EXPECT_EQ(field(*a, Song::FieldUserFields, L"QK::Comments"), L"good");
    EXPECT_EQ(b->getTitle(), std::wstring(L"b")) << toNarrowString(b->getTitle());
    EXPECT_EQ(b->artist->getName(), artistB);
    EXPECT_EQ(b->genre->getName(), genre);
    EXPECT_EQ(field(*b, Song::FieldUserFields, L"QK::Comments"), L"last");
    // The error file repeats each refused row in order. The row with the NUL is cut where the NUL
    // stood, losing its "!", and the overlong row keeps its first 40959 characters and its rest
    // does not turn into further rows.
    EXPECT_EQ(outcome.errors, "** Error importing: nofolder.wav\tx\tx\tx\tx\n"
                              "** Error importing: " +
                                  pathA +
                                  "\tWrong\tx\tx\tbad\textra\n"
                                  "** Error importing: " +
                                  pathA +
                                  "\tNul\tx\tx\tbad\n"
                                  "** Error importing: " +
                                  overLong.substr(0, 40959) + "\n");

    // An empty catalog cell removes the field; a name row finds titles
    // ignoring ASCII case, and two songs of one title refuse the row.
    b->setTitle(L"New title");
    Outcome byName =
        runImport(library, importTracks, "name,comments,price\nNEW TITLE,,1\nnew title,x,2\n");
    EXPECT_EQ(byName.message, L"Imported 0 of 2 rows.");
    a->setTitle(L"Only");
    byName = runImport(library, importTracks, "name,comments\nONLY,\n");
    EXPECT_EQ(byName.message, L"Imported 1 of 1 rows.");
    EXPECT_EQ(field(*a, Song::FieldUserFields, L"QK::Comments"), L"");
    EXPECT_EQ(toNarrowString(a->getTitle()), "Only"); // not found by location: title kept
    EXPECT_EQ(byName.errorFile, L"");
}

TEST(CatalogImport, ArtistAndAlbumRowsFindTheirItem) {
    Library library;
    Song* a = library.add("a.wav");
    Song* b = library.add("b.wav");
    b->artist = library.engine.getArtist(L"Solo", nullptr);
    // Two artists whose names differ only in letter case.
    library.engine.getArtist(L"Twins One", nullptr)->setName(L"twins");
    library.engine.getArtist(L"Twins Two", nullptr)->setName(L"Twins");
    a->album->setUserField(Tonvale::Album::FieldUserFields, L"QK::UPC", L"0042");

    // The skip columns are ignored and may repeat, unlike named fields, which are refused when
    // they appear twice.
    Outcome artists =
        runImport(library, importArtists,
                  "name,type,popularity,skip,skip,skip\nsolo,3,9,a,b,c\ntwins,1,1,,,\n");
    EXPECT_EQ(artists.message, L"Imported 1 of 2 rows.");
    EXPECT_EQ(field(*b->artist, Artist::FieldUserFields, L"QK::Type"), L"3");
    EXPECT_EQ(field(*b->artist, Artist::FieldUserFields, L"QK::Popularity"), L"9");

    // Each row finds its album by the cell it fills: the first by UPC, the second by a song's
    // path, and the third by a UPC that no album has, hence 2 of 3.
    Outcome albums =
        runImport(library, importAlbums,
                  "upc;path;price\n0042;;1.99\n;" + library.folder / "b.wav" + ";2.99\n9999;;3\n");
    EXPECT_EQ(albums.message, L"Imported 2 of 3 rows.");
    // Holds whether or not the fixture puts both songs in one album: if it does, the second row
    // comes later and its 2.99 replaces the 1.99.
    EXPECT_EQ(field(*a->album, Tonvale::Album::FieldUserFields, L"QK::Price"),
              b->album == a->album ? L"2.99" : L"1.99");
    EXPECT_EQ(field(*b->album, Tonvale::Album::FieldUserFields, L"QK::Price"), L"2.99");
}

TEST(CatalogImport, CountsMessagesErrorFilesAndCancels) {
    Library library;
    library.add("a.wav")->artist->setName(L"Solo");
    // 1200 rows that match and 34 that do not make 1,234, enough to show the thousands separator
    // in both numbers of the message.
    std::string rows = "name,comments\n";
    for (int i = 0; i < 1200; ++i)
        rows += "Solo,x\n";
    for (int i = 0; i < 34; ++i)
        rows += "Nobody,x\n";
    Outcome many = runImport(library, importArtists, rows);
    EXPECT_EQ(many.message, L"Imported 1,200 of 1,234 rows.");
    Outcome again = runImport(library, importArtists, "name\nNobody\n");
    // Each import has an error file of its own: the first one is still there.
    EXPECT_NE(again.errorFile, many.errorFile);
    // Each line is the 20 characters of "** Error importing: ", the 8 of "Nobody,x" and a newline:
    // 29 bytes, 34 times.
    EXPECT_EQ(readFile(toNarrowString(many.errorFile)).size(), 34 * 29u);
    EXPECT_EQ(again.errors, "** Error importing: Nobody\n");

    std::wstring message, errorFile;
    const std::wstring missing = toWideString(library.folder / "missing.txt");
    EXPECT_FALSE(importData(library.engine, importArtists, missing, message, errorFile));
    EXPECT_EQ(message, L"Unable to open file: " + missing);
    // A valid header with no rows under it is an error, not an import of 0 rows.
    EXPECT_EQ(runImport(library, importArtists, "name\n").message, L"Error importing data.");

    struct CancelAfter : Tonvale::EngineListener {
        int questions = 0;
        int answerYesAt = 0;
        // Counts the questions and, once the chosen one is reached, keeps answering yes, so it
        // does not matter whether the import asks again while stopping.
        bool isCancelled(void*) override { return ++questions >= answerYesAt; }
    } listener;
    library.engine.listener = &listener;
    listener.answerYesAt = 2; // after the header
    Outcome early = runImport(library, importArtists, "name\nSolo\nSolo\n");
    EXPECT_FALSE(early.ok);
    EXPECT_EQ(early.message, L"Import cancelled.");
    // The count has to start afresh, as the listener is used again. With yes at the third question
    // one row has been imported, so the import counts as done and its total covers just the rows
    // reached: 1 of 1, though the file has two.
    listener.questions = 0;
    listener.answerYesAt = 3;
    Outcome late = runImport(library, importArtists, "name\nSolo\nSolo\n");
    EXPECT_TRUE(late.ok);
    EXPECT_EQ(late.message, L"Imported 1 of 1 rows.");
    // The listener is declared after the library and so is destroyed first; clearing the pointer
    // keeps the engine from holding the address of a dead object.
    library.engine.listener = nullptr;
}
