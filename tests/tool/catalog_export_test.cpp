// The catalog export: the document, its ids and cross-references, its payloads,
// and the tool's handling of the export file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audiofiles/quicktime_format.h"
#include "foundation/encodings.h"
#include "foundation/platform_layer.h"
#include "library/files/engine_adding.h"
#include "library/files/tag_payloads.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/engine_listener.h"
#include "library/records/genre.h"
#include "tests/tool/catalog_text.h"
#include "tests/tool/library_fixtures.h"
#include "tests/tool/tool_run.h"
#include "tool/catalog_export.h"

using Tonvale::Engine;
using Tonvale::Song;

namespace {

// Holds one case for each thing the writer must deal with: markup characters and quotes to escape,
// characters that take two, three and four bytes in UTF-8, and U+0001, U+0008 and U+FFFE, which
// XML 1.0 cannot hold. kTrickyRead is the same text as UTF-8 with those last three gone, so the
// two constants must be changed together.
const std::wstring kTricky = L"Rock & <Roll> \"q\" \u00e9\u4e2d\U0001F3B5\u0001\u0008\uFFFE end";
const std::string kTrickyRead = "Rock & <Roll> \"q\" \xc3\xa9\xe4\xb8\xad\xf0\x9f\x8e\xb5 end";

} // namespace

// Builds a library whose songs differ on purpose, exports it, parses the document back and checks
// it against the objects in memory. The first song carries the awkward text, the second the
// fingerprint, and the third has no analysis.
TEST(CatalogExport, ARichLibraryParsesWithConsistentIdsAndPayloads) {
    Library library;
    // The byte 0xff can never occur in UTF-8, so this name forces the Latin-1 reading: U+00FF,
    // which the document must show as the two bytes c3 bf.
    Song* first = library.add("one\xff.wav");
    Song* second = library.add("two.wav");
    Song* skipped = library.add("three.wav", false);
    ASSERT_TRUE(first && second && skipped);
    first->setTitle(kTricky.c_str());
    first->artist->setName(kTricky.c_str());
    first->album->setName(L"A&B");
    second->artist = library.engine.getArtist(L"Other \"one\"", nullptr);
    second->genre = library.engine.getGenre(L"Jazz <cool>", nullptr);
    std::vector<double> values(Fingerprint::valueCount);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (static_cast<double>(i % 50) - 25) / 40;
    int keys[Fingerprint::keyCount] = {1, 5, 9, 200};
    second->fingerprint = std::make_unique<Fingerprint>();
    second->fingerprint->fromValues(values.data(), keys);
    // The fingerprint was assigned straight to the member, so the flag that goes with it is set by
    // hand here. The copy made further down for the comparison gets the same pair.
    second->flags |= Song::HasFingerprint;

    std::unique_ptr<XmlNode> root = parseXml(exportText(library.engine));
    ASSERT_TRUE(root);
    ASSERT_EQ(root->name, "cache");
    std::map<std::string, std::vector<std::string>> ids;
    // Each kind is numbered on its own from 1 in document order, so the third artist must read 3
    // whatever the genres before it were given. The ids collected here are what the songs'
    // references are looked up in afterwards.
    for (const char* kind : {"genre", "artist", "album", "song"}) {
        int expected = 0;
        for (const XmlNode* item : root->all(kind)) {
            EXPECT_EQ(item->textOf("id"), std::to_string(++expected)) << kind;
            ids[kind].push_back(item->textOf("id"));
        }
    }
    // Genres and artists are held to the engine's whole lists, so one that no exported song refers
    // to must be written too. Songs are the exception, and the count of 2 also makes the later
    // access to the first song valid.
    EXPECT_EQ(ids["genre"].size(), library.engine.genres.size());
    EXPECT_EQ(ids["artist"].size(), library.engine.artists.size());
    ASSERT_EQ(ids["song"].size(), 2u); // the song without analysis is left out

    auto listed = [&ids](const char* kind, const std::string& id) {
        for (const std::string& known : ids[kind])
            if (known == id) return true;
        return false;
    };
    int fingerprints = 0;
    for (const XmlNode* song : root->all("song")) {
        EXPECT_TRUE(listed("artist", song->textOf("artist")));
        EXPECT_TRUE(listed("genre", song->textOf("genre")));
        const XmlNode* album = song->child("album");
        ASSERT_TRUE(album);
        EXPECT_TRUE(listed("album", album->attributes.at("id")));
        // The payloads decode to the song's records.
        std::string data = std::string(tonvaleDataName) + song->textOf("data");
        int16_t read[Tonvale::analysisValueCount];
        int32_t number = 0;
        // The document holds the payload without its leading name, while the parser is given name
        // and data as one run of bytes; that is why the name was put back in front. The
        // fingerprint below is treated the same way.
        ASSERT_TRUE(
            Tonvale::parseAnalysisPayload(reinterpret_cast<const unsigned char*>(data.data()),
                                          static_cast<int>(data.size()), 0, read, number));
        // Both exported songs are compared with the first one's analysis, so this relies on
        // library.add giving every analysed song the same values. A fixture with values per song
        // would need the matching song looked up here.
        for (int i = 0; i < Tonvale::analysisValueCount; ++i)
            EXPECT_EQ(read[i], first->analysis[i]);
        if (const XmlNode* print = song->child("print")) {
            ++fingerprints;
            std::string text = std::string(tonvaleFingerprintName) + print->text;
            Fingerprint decoded;
            ASSERT_TRUE(Tonvale::parseFingerprintPayload(
                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                0, decoded));
            // Fingerprints are compared through their encoded form: the original and the decoded
            // one both go through makeFingerprintTag, and the bytes must agree. The function takes
            // a song, hence the bare copy around the decoded print. Each returned array is owned
            // by its unique_ptr, and the lengths are passed on because the data may contain zero
            // bytes.
            std::unique_ptr<unsigned char[]> a, b;
            int lengthA = 0, lengthB = 0;
            a.reset(Tonvale::makeFingerprintTag(*second, lengthA, false));
            Song copy;
            copy.fingerprint = std::make_unique<Fingerprint>(decoded);
            copy.flags = Song::HasFingerprint;
            b.reset(Tonvale::makeFingerprintTag(copy, lengthB, false));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(a.get()), lengthA),
                      std::string(reinterpret_cast<char*>(b.get()), lengthB));
        }
    }
    // Guards the block above, which would pass unnoticed if no song had a print element. Exactly
    // one is expected, as just the second song was given a fingerprint.
    EXPECT_EQ(fingerprints, 1);

    // Outside text arrives as it was, less what XML cannot hold; a byte that
    // is no UTF-8 reads as Latin-1.
    const XmlNode* firstSong = root->all("song")[0];
    EXPECT_EQ(firstSong->textOf("name"), kTrickyRead);
    EXPECT_EQ(firstSong->textOf("file"), library.folder / "one\xc3\xbf.wav");
    bool trickyArtist = false;
    for (const XmlNode* artist : root->all("artist"))
        trickyArtist = trickyArtist || artist->textOf("name") == kTrickyRead;
    EXPECT_TRUE(trickyArtist);

    // Every written item keeps its running number.
    for (size_t i = 0; i < library.engine.artists.size(); ++i)
        EXPECT_EQ(
            library.engine.artists[i]->findUserField(Tonvale::Artist::FieldUserFields, L"QK::ID"),
            std::to_wstring(i + 1));
    // A song left out of the document uses up no number and gets no field.
    EXPECT_EQ(skipped->findUserField(Song::FieldUserFields, L"QK::ID"), L"");
    // The numbers are stored as user fields, so an export changes the library and leaves it
    // needing a save.
    EXPECT_TRUE(library.engine.isDirty());
}

// Checks the exact text rather than a parsed tree, since the spacing, the prefix and the order of
// the elements are part of what is fixed here.
TEST(CatalogExport, IdsLinksAndNumbersFollowTheCatalogFields) {
    {
        Library empty;
        // Starts as the opposite of the expected answer, so the check fails if the export never
        // sets it. The cancel test does the same with true.
        bool complete = false;
        EXPECT_EQ(exportText(empty.engine, 0, &complete), "<cache>\n</cache>\n");
        EXPECT_TRUE(complete);
    }
    Library library;
    Song* a = library.add("a.wav");
    Song* b = library.add("b.wav");
    Song* loose = library.add("c.wav");
    // This id replaces the running number in the document, but the song still takes number 1: b is
    // written as arv2, and a's stored field reads 1, as checked at the end of the test.
    a->setUserField(Song::FieldUserFields, L"QK::InternalID", L"x&1");
    a->setUserField(Song::FieldUserFields, L"QK::SampleURL", L"http://s/?a=1&b=2");
    // Two values that do not fit a plain int: a word, which must come out as 0, and 99999999999,
    // which must be held at 2147483647 instead of wrapping.
    a->artist->setUserField(Tonvale::Artist::FieldUserFields, L"QK::Popularity", L"many");
    a->artist->setUserField(Tonvale::Artist::FieldUserFields, L"QK::Type", L"99999999999");
    loose->artist = nullptr;
    loose->album = nullptr;
    loose->genre = nullptr;
    std::string text = exportText(library.engine, catalogStreamLinks);
    ASSERT_TRUE(parseXml(text)) << text;
    auto has = [&text](const std::string& part) { return text.find(part) != std::string::npos; };
    EXPECT_TRUE(has("    <id>x&amp;1</id>\n"));
    EXPECT_TRUE(has("    <id>arv2</id>\n")) << text; // the prefix, and the number still counts
    EXPECT_TRUE(has("  <artist>\n    <id>arv1</id>\n"));
    EXPECT_TRUE(has("    <popularity>0</popularity>\n"));
    EXPECT_TRUE(has("    <type>2147483647</type>\n")); // held within an int
    // The / that joins folder and name binds tighter than +, so the path is complete before the
    // text around it is added. With stream links asked for, this element stands in place of the
    // file element, whose absence is checked next.
    EXPECT_TRUE(has("    <link type=\"stream\" url=\"" + library.folder / "a.wav" + "\" />\n"));
    EXPECT_FALSE(has("<file>"));
    EXPECT_TRUE(has("    <link type=\"sample\" url=\"http://s/?a=1&amp;b=2\" />\n"));
    // The sample address is written twice in slightly different forms: the one above has a blank
    // before the slash, this one has none and closes the song. Both searches are needed, as
    // neither text contains the other.
    EXPECT_TRUE(has("    <link type=\"sample\" url=\"http://s/?a=1&amp;b=2\"/>\n  </song>\n"));
    // No artist, album or genre: the empty id and genre 0.
    EXPECT_TRUE(
        has("    <genre>0</genre>\n    <artist></artist>\n    <album id=\"\" track=\"0\"/>\n"))
        << text;
    EXPECT_EQ(a->findUserField(Song::FieldUserFields, L"QK::ID"), L"1");
    // The stored field holds the bare number; the arv prefix appears in the document alone.
    EXPECT_EQ(b->findUserField(Song::FieldUserFields, L"QK::ID"), L"2");
}

TEST(CatalogExport, ACancelStopsAtOnceAndMarksNothing) {
    struct Cancelling : Tonvale::EngineListener {
        // Says yes from the first question on, so the export gets no further than its first chance
        // to stop.
        bool isCancelled(void*) override { return true; }
    } listener;
    Library library;
    library.add("a.wav");
    library.engine.listener = &listener;
    library.engine.flush(true, nullptr); // clean
    bool complete = true;
    std::string text = exportText(library.engine, 0, &complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(text.rfind("<cache>\n  <genre>\n", 0), 0u);
    // The closing tag and its newline are 9 characters, so the first one found must also be the
    // end of the text: one genre was written, nothing after it, and the cache element stays open.
    EXPECT_EQ(text.find("</genre>\n"), text.size() - 9);
    library.engine.listener = nullptr;
}

TEST(OrbiscanCatalog, TheExportRunsWithDataAndItsFailuresEndWithStatusOne) {
    ScratchFolder folder;
    writeWave(folder / "a.wav", 800);
    const std::string catalog = folder / "out.tqxml";
    // All runs share the one cache and song and differ in the export target and in -data. Without
    // -data the run succeeds but makes no catalog, which the first call checks by stat failing.
    auto run = [&](const std::string& target, bool data) {
        std::vector<std::string> args{kTestKey,
                                      "-host",
                                      kNowhere,
                                      "-noanalysis",
                                      "-tqlib=" + folder / "c.tqlib",
                                      "-tqxml=" + target,
                                      folder / "a.wav"};
        if (data) args.push_back("-data");
        return runOrbiscan(args);
    };
    struct stat record;
    ToolRun without = run(catalog, false);
    EXPECT_EQ(without.status, 0);
    EXPECT_NE(stat(catalog.c_str(), &record), 0);

    // An earlier catalog is replaced whole and keeps its permission bits.
    std::ofstream(catalog) << "old";
    // The mode is set by hand to one that a newly made file would not usually get, so a
    // replacement that lost the old bits would show. The mask 07777 used below drops the file type
    // from st_mode.
    chmod(catalog.c_str(), 0640);
    ToolRun with = run(catalog, true);
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_TRUE(isWellFormedXml(readFile(catalog))) << readFile(catalog);
    EXPECT_EQ(readFile(catalog).rfind("<cache>\n  <genre>\n", 0), 0u);
    ASSERT_EQ(stat(catalog.c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 07777, 0640u);
    // The running numbers reach the cache: the save comes after the export.
    std::unique_ptr<Engine> saved =
        Engine::loadCache(toWideString(folder / "c.tqlib").c_str(), false, false, nullptr, nullptr);
    ASSERT_TRUE(saved);
    ASSERT_FALSE(saved->artists.empty());
    EXPECT_EQ(saved->artists[0]->findUserField(Tonvale::Artist::FieldUserFields, L"QK::ID"), L"1");

    ToolRun missing = run(folder / "no/such/out.tqxml", true);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Error opening TQXML file: " + folder / "no/such/out.tqxml"),
              std::string::npos)
        << missing.err;
    // On Linux /dev/full opens normally and then fails each write for lack of space. That reaches
    // the failure after opening, which has a message of its own, unlike the missing folder above.
    ToolRun full = run("/dev/full", true);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("Error creating TQXML file: /dev/full"), std::string::npos) << full.err;
    // The results and the cache came first.
    EXPECT_NE(full.out.find(folder / "a.wav\n"), std::string::npos);
    EXPECT_EQ(stat((folder / "c.tqlib").c_str(), &record), 0);
}

TEST(CatalogExport, AlbumPicturesAreNamedByTheirBytesAndLinkedOnce) {
    Library library;
    const std::string jpeg = library.folder / "cover.jpg";
    const std::string png = library.folder / "cover.png";
    const std::string command = "ffmpeg -v error -f lavfi -i color=c=red:s=8x8 -frames:v 1 -y ";
    // Makes one red 8 by 8 picture in each format and a 0.3 second tone to carry them. The test is
    // skipped where these tools cannot do it.
    if (system((command + jpeg + " && " + command + png).c_str()) != 0 ||
        system(
            ("sox -D -n -r 8000 " + library.folder / "tone.wav" + " synth 0.3 sine 440").c_str()) !=
            0)
        GTEST_SKIP() << "ffmpeg or sox missing";
    for (const char* name : {"j1", "j2", "p"}) {
        // Compared as strings, since comparing the char pointers would compare addresses. j1 and
        // j2 embed the same JPEG bytes, which is what lets them share one exported file.
        const std::string picture = std::string(name) == "p" ? png : jpeg;
        ASSERT_EQ(system(("lame --quiet --ti " + picture + " " + library.folder / "tone.wav" + " " +
                          library.folder / (std::string(name) + ".mp3"))
                             .c_str()),
                  0);
    }
    Tonvale::setQuickTimeHandlesMP3(true);
    Tonvale::registerQuickTimeFormat(L"");
    std::vector<Tonvale::Album*> albums;
    for (const char* name : {"j1", "j2", "p"}) {
        std::wstring path = toWideString(library.folder / (std::string(name) + ".mp3"));
        ASSERT_TRUE(Tonvale::addPath(library.engine, path.c_str(), nullptr, nullptr, nullptr,
                                     nullptr, nullptr));
        Song* song = library.engine.findSongByPath(path.c_str());
        ASSERT_TRUE(song);
        // One album per song, so that each asks for its own picture.
        Tonvale::Album* album = library.engine.getAlbum(toWideString(name).c_str(), song, nullptr);
        song->setAlbum(album, &library.engine);
        albums.push_back(album);
    }
    const std::wstring images = toWideString(library.folder.path()) + L"/images/";
    // Must run before the catalog is written: the export with album pictures makes the images
    // folder beside the catalog, and the same call then returns a path.
    EXPECT_EQ(exportAlbumArt(albums[0], images), L""); // no such folder yet

    const std::string catalog = library.folder / "out.tqxml";
    FILE* file = fopen(catalog.c_str(), "w");
    ASSERT_TRUE(writeCatalogXML(file, library.engine, catalogAlbumPictures, toWideString(catalog)));
    // Closing flushes what is still buffered, so it has to come before the file is read back.
    fclose(file);
    const std::string text = readFile(catalog);
    ASSERT_TRUE(isWellFormedXml(text)) << text;
    // Both JPEG albums link the one file named by the picture's digest; the
    // PNG album gets no link.
    const std::wstring first = exportAlbumArt(albums[0], images);
    ASSERT_NE(first, L"");
    EXPECT_EQ(exportAlbumArt(albums[1], images), first);
    EXPECT_EQ(exportAlbumArt(albums[2], images), L"");
    EXPECT_EQ(readFile(toNarrowString(first)), readFile(jpeg));
    const std::string link = "    <link type=\"image\" url=\"" + toNarrowString(first) + "\" />\n";
    size_t at = text.find(link);
    ASSERT_NE(at, std::string::npos) << text;
    size_t second = text.find(link, at + link.size());
    ASSERT_NE(second, std::string::npos);
    // Each search starts behind the last hit, so after the two JPEG links no image link of any
    // address may follow.
    EXPECT_EQ(text.find("<link type=\"image\"", second + link.size()), std::string::npos);
    // An album with an image address links it and exports nothing.
    albums[0]->setUserField(Tonvale::Album::FieldUserFields, L"QK::ImageURL", L"http://i/1.jpg");
    EXPECT_NE(exportText(library.engine, catalogAlbumPictures).find("url=\"http://i/1.jpg\""),
              std::string::npos);
}
