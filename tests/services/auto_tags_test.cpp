/*
 * Exercises auto-tagging, edit clustering and the edit log with songs built in memory. The tagging
 * tests set up a ScriptedExchange first, pass bare song pointers to autoTagSongs or
 * getMetaDataEdits, then compare the returned rows, reduced to field, old text and new text, with
 * an exact ordered list. The exchange also records the requests it got, which lets tests check
 * their number, order and content. Cancelling and progress run through the listener that the
 * fixture's engine points to. The log tests work through the global editLogPath, which must be set
 * before a read or write and is cleared after each test.
 */
#include "services/auto_tags.h"

#include <gtest/gtest.h>

#include <fstream>

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/engine_listener.h"
#include "library/records/genre.h"
#include "scripted_exchange.h"
#include "services/edit_log.h"
#include "services/server_messages.h"
#include "services/song_lookups.h"

using Tonvale::Song;

namespace {

// A library song with everything auto-tagging compares.
struct TagSong {
    // Declared before song, so they are destroyed after it; song holds bare pointers into this
    // object. A copied or moved TagSong would leave its song pointing at the old object's members.
    Tonvale::Artist artist, composer;
    Tonvale::Album album;
    Tonvale::Genre genre;
    Song song;

    // Fixes the starting values that tests later expect as old texts: album "Album", year 1990,
    // track 3. The composer stays unattached; a test that compares it must attach it. A number of
    // 0 stands for a song the server has not numbered yet.
    TagSong(int32_t number, const wchar_t* title, const wchar_t* genreName = L"Rock") {
        artist.setName(L"The Band");
        album.setName(L"Album");
        genre.setName(genreName);
        song.artist = &artist;
        song.album = &album;
        song.genre = &genre;
        song.setTitle(title);
        song.directory = L"/music";
        song.fileName = L"song.mp3";
        song.serverSongNumber = number;
        song.year = 1990;
        song.track = 3;
        song.duration = 200;
    }
};

// The part of a row that tests compare. The field numbers used below are 0 album, 3 title, 4
// track, 5 year, 8 genre and 15 conductor.
struct Edit {
    int field;
    std::wstring oldValue, newValue;
    bool operator==(const Edit& other) const {
        return field == other.field && oldValue == other.oldValue && newValue == other.newValue;
    }
};

// Lets GoogleTest print a readable edit when a comparison fails. Each wide character is narrowed
// on its own, which is enough for the plain ASCII texts used here.
std::ostream& operator<<(std::ostream& out, const Edit& edit) {
    std::wstring both = edit.oldValue + L" -> " + edit.newValue;
    return out << edit.field << ": " << std::string(both.begin(), both.end());
}

// Keeps the order of the rows, so comparing the result also checks the order in which edits are
// proposed. A negative number takes the rows of every song.
std::vector<Edit> editsOf(const AutoTagRows& rows, int32_t number = -1) {
    std::vector<Edit> out;
    for (const auto& row : rows)
        if (number < 0 || row->serverSongNumber == number)
            out.push_back({row->field, row->oldText, row->newText});
    return out;
}

// A metadata scenario: entries keyed by server song number.
std::string metadata(const std::string& entries, int version = 2) {
    // The entries are complete "number": {...} pairs without outer braces; the two closing braces
    // added at the end shut the metadata object and the whole scenario.
    return R"({"metadata_response_version": )" + std::to_string(version) + R"(, "metadata": {)" +
           entries + "}}";
}

struct Cancelling : Tonvale::EngineListener {
    int questionsBeforeCancel = 1 << 30;
    std::vector<double> percents;
    // Counts down on each question and cancels once the allowance is used up: with 2, the first
    // two questions get false and the third gets true. The count stays negative afterwards, so a
    // test must set it again before another run.
    bool isCancelled(void*) override { return --questionsBeforeCancel < 0; }
    void progressPercent(double percent, void*) override { percents.push_back(percent); }
};

struct AutoTagTest : ::testing::Test {
    // Must come before engine, which takes its address on construction and is destroyed first.
    Cancelling listener;
    Tonvale::Engine engine{&listener, false, false};
};

TEST_F(AutoTagTest, EveryDifferingFieldBecomesAProposal) {
    ScriptedExchange exchange(metadata(R"("7": {"description": {"title": "New Title",
        "artist": "Band", "composer": "Writer", "conductor": "Lead", "genre": "Rock/Pop",
        "year": 1999, "album": "ignored"}})"));
    TagSong tagged(7, L"Old Title");
    tagged.composer.setName(L"Writer");
    // The song already has the composer the server names, so no composer edit may appear in the
    // result.
    tagged.song.setCustomFieldPointer(Song::FieldComposer, &tagged.composer);
    AutoTagOptions options;
    // Together these make 17, the mode the request is expected to carry.
    options.flags = 0x10 | 0x1;
    options.genreMode = 2;
    AutoTagRows rows;
    ASSERT_TRUE(autoTagSongs(engine, {&tagged.song}, rows, options, false, true));
    // Comparing the whole list also proves what is absent: no artist row for "Band" against "The
    // Band", no composer row and no album row. The order is title, conductor, genre, year, which
    // is not the order of the field numbers.
    EXPECT_EQ(editsOf(rows), (std::vector<Edit>{{3, L"Old Title", L"New Title"},
                                                {15, L"", L"Lead"},
                                                {8, L"Rock", L"Pop/Rock"},
                                                {5, L"1990", L"1999"}}));
    // Stops the test here if nothing came back, since the next lines index rows[0].
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0]->path, L"/music/song.mp3");
    EXPECT_EQ(rows[0]->serverSongNumber, 7);
    // Proposals start unchecked; nothing is accepted on the user's behalf.
    EXPECT_FALSE(rows[0]->isChecked());
    const std::string request = exchange.records().at(0);
    EXPECT_EQ(jsonValue(request, "mode"), "17");
    EXPECT_EQ(listener.percents, std::vector<double>{100.0});
}

TEST_F(AutoTagTest, VariousArtistsAndGenreModes) {
    // Mode 2 gives "Pop/Rock" for either order of the two parts, mode 1 keeps the part before the
    // slash, and mode 0 takes the text as sent. "/Rock" has nothing before its slash and stays
    // whole in modes 1 and 2. The last case differs from the song's genre only in letter case, so
    // no edit is due.
    struct Case {
        const wchar_t* songGenre;
        const char* given;
        int mode;
        const wchar_t* proposed; // null: no genre edit
    } cases[] = {
        {L"Jazz", "Rock/Pop", 2, L"Pop/Rock"}, {L"Jazz", "Pop/Rock", 2, L"Pop/Rock"},
        {L"Jazz", "/Rock", 2, L"/Rock"},       {L"Jazz", "Rock/Pop", 1, L"Rock"},
        {L"Jazz", "/Rock", 1, L"/Rock"},       {L"Jazz", "Rock/Pop", 0, L"Rock/Pop"},
        {L"rock", "Rock/Pop", 1, nullptr},
    };
    // Neither spelling may become an artist proposal, so the artist name is matched without regard
    // to case.
    for (const char* various : {"Various Artists", "vARIOUS aRTISTS"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(various) + " " + c.given + " " + std::to_string(c.mode));
            ScriptedExchange exchange(metadata(std::string(R"("1": {"description": {"genre": ")") +
                                                   c.given + R"(", "artist": ")" + various +
                                                   R"("}})",
                                               1));
            TagSong tagged(1, L"Title", c.songGenre);
            AutoTagOptions options;
            options.genreMode = c.mode;
            AutoTagRows rows;
            ASSERT_TRUE(autoTagSongs(engine, {&tagged.song}, rows, options, true, true));
            std::vector<Edit> expected;
            if (c.proposed) expected.push_back({8, c.songGenre, c.proposed});
            // An artist row would make this comparison fail too, because the expected list holds a
            // genre edit at most.
            EXPECT_EQ(editsOf(rows), expected);
        }
    }
}

TEST_F(AutoTagTest, AnAlbumAlternativeIsChosenByCountThenEarlierYearThenScore) {
    // Song 3 is offered X twice. The 1999 form comes from three songs and the 1997 form from one,
    // yet 1997 must win: the count does not favour a year within the same album, and the earlier
    // year decides. Song 4 has two albums named once each and without a year, so score 9 beats
    // score 1.
    const std::string x1999 = R"({"album": "X", "year": 1999, "track": 4})";
    const std::string x1997 = R"({"album": "X", "year": 1997, "track": 5})";
    const std::string entries = R"("1": {"alternatives": [)" + x1999 + R"(], "description": {}},
           "2": {"alternatives": [)" +
                                x1999 + R"(], "description": {}},
           "3": {"alternatives": [)" +
                                x1999 + "," + x1997 + R"(], "description": {}},
           "4": {"alternatives": [{"album": "Y", "score": 1}, {"album": "Z", "score": 9}],
                 "description": {}})";
    TagSong one(1, L"T"), two(2, L"T"), three(3, L"T"), four(4, L"T");
    std::vector<Song*> songs{&one.song, &two.song, &three.song, &four.song};
    {
        ScriptedExchange exchange(metadata(entries));
        AutoTagOptions options;
        options.flags = AutoTagOptions::AlbumFromAlternatives | AutoTagOptions::Year |
                        AutoTagOptions::TrackFromAlternatives;
        options.yearSource = 2; // any source but the description's counts as the album's
        AutoTagRows rows;
        ASSERT_TRUE(getMetaDataEdits(engine, songs, rows, options, false, false));
        // Three options are set, yet the request's mode is expected to be just 8.
        EXPECT_EQ(jsonValue(exchange.records().at(0), "mode"), "8");
        // Year and track come from the same alternative as the album: 1997 brings track 5 with it,
        // not the 4 of the 1999 form.
        EXPECT_EQ(editsOf(rows, 3),
                  (std::vector<Edit>{{0, L"Album", L"X"}, {5, L"1990", L"1997"}, {4, L"3", L"5"}}));
        EXPECT_EQ(editsOf(rows, 1),
                  (std::vector<Edit>{{0, L"Album", L"X"}, {5, L"1990", L"1999"}, {4, L"3", L"4"}}));
        // The winning alternative names neither year nor track, so the song's own 1990 and 3 draw
        // no edit.
        EXPECT_EQ(editsOf(rows, 4), (std::vector<Edit>{{0, L"Album", L"Z"}}));
    }
    // Alternatives nobody asked for are not used.
    ScriptedExchange exchange(metadata(entries));
    AutoTagRows rows;
    ASSERT_TRUE(getMetaDataEdits(engine, songs, rows, AutoTagOptions(), false, false));
    EXPECT_TRUE(rows.empty());
}

TEST_F(AutoTagTest, ASuppressedEditIsNotProposedAgain) {
    ScriptedExchange exchange(metadata(R"("1": {"description": {"title": "Better"}}, )"
                                       R"("2": {"description": {"title": "Better"}})"));
    TagSong suppressed(1, L"Worse"), other(2, L"Worse");
    AutoTagsTableRow stored;
    // The stored edit differs from the coming proposal in letter case and outer spaces, and must
    // still match it.
    stored.field = 3;
    stored.oldText = L"  worse ";
    stored.newText = L"BETTER";
    suppressed.song.suppressEdit(stored);
    AutoTagRows rows;
    ASSERT_TRUE(getMetaDataEdits(engine, {&suppressed.song, &other.song}, rows, AutoTagOptions(),
                                 false, false));
    // The second song has the very same edit and still gets its row, so suppression belongs to one
    // song and not to the pair of texts.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->serverSongNumber, 2);
}

TEST_F(AutoTagTest, EntriesBeyondTheRequestAndAfterABadOneAreNotUsed) {
    // Written by hand, because the reply has to disagree with the request. The reader takes the
    // values in sequence, so they must be written in exactly this order.
    BufferDataOutput reply;
    beginReply(reply, "MetaDataResponse", 1);
    reply.writeLong(0);
    // Announces three entries although the request below names one song; the two extra ones must
    // be read past without touching a song that is not there.
    reply.writeInt(3);
    SongDescription description;
    description.title = L"New";
    for (int i = 0; i < 3; ++i) {
        reply.writeBoolean(true);
        writeSongDescription(reply, description);
        reply.writeInt(0);
        reply.writeInt(0);
    }
    TagSong a(1, L"Old"), b(2, L"Old");
    {
        ScriptedExchange exchange(rawReplyScenario("MetaDataRequest", reply));
        AutoTagRows rows;
        EXPECT_TRUE(getMetaDataEdits(engine, {&a.song}, rows, AutoTagOptions(), false, false));
        EXPECT_EQ(rows.size(), 1u);
    }
    BufferDataOutput broken;
    beginReply(broken, "MetaDataResponse", 1);
    broken.writeLong(0);
    // A count far beyond the entries that follow. The first entry is complete, and the second
    // breaks off at its description version.
    broken.writeInt(0x7FFFFFFF);
    broken.writeBoolean(true);
    writeSongDescription(broken, description);
    broken.writeInt(0);
    broken.writeInt(0);
    broken.writeBoolean(true);
    broken.writeByte(9); // no such description version
    ScriptedExchange exchange(rawReplyScenario("MetaDataRequest", broken));
    AutoTagRows rows;
    // The call reports failure, but the edit from the good first entry stays in rows.
    EXPECT_FALSE(
        getMetaDataEdits(engine, {&a.song, &b.song}, rows, AutoTagOptions(), false, false));
    EXPECT_EQ(editsOf(rows), (std::vector<Edit>{{3, L"Old", L"New"}}));
}

TEST_F(AutoTagTest, ManySongsGoInChunksOf200AndACancelSendsNoMore) {
    // The pointers in songs aim inside the TagSongs, so each one needs an address that does not
    // change while the vector grows.
    std::vector<std::unique_ptr<TagSong>> owned;
    std::vector<Song*> songs;
    for (int i = 1; i <= 450; ++i) {
        owned.emplace_back(new TagSong(i, L"T"));
        songs.push_back(&owned.back()->song);
    }
    {
        ScriptedExchange exchange("{}");
        AutoTagRows rows;
        EXPECT_TRUE(autoTagSongs(engine, songs, rows, AutoTagOptions(), false, false));
        const std::vector<std::string> records = exchange.records();
        ASSERT_EQ(records.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            // Each song in a request body has one "number" key, so counting the keys counts the
            // songs: 450 songs go out as 200, 200 and 50.
            const std::string body = jsonValue(records[i], "body");
            size_t count = 0;
            for (size_t at = body.find("\"number\""); at != std::string::npos;
                 at = body.find("\"number\"", at + 1))
                ++count;
            EXPECT_EQ(count, i < 2 ? 200u : 50u);
        }
        ASSERT_FALSE(listener.percents.empty());
        EXPECT_EQ(listener.percents.back(), 100.0);
        // Two reports in a row must differ once cut to tenths of a percent. For example, 33.31 and
        // 33.39 both become 333, so the second should not have been sent.
        for (size_t i = 1; i < listener.percents.size(); ++i)
            EXPECT_NE(long(listener.percents[i] * 10), long(listener.percents[i - 1] * 10));
    }
    struct Case {
        int questions; // answered "go on" before the cancel
        // An allowance of 100 runs out before anything is sent, 1150 after the first chunk and
        // 1349, one short of three times 450, after the second.
        size_t requests;
    } cases[] = {{100, 0}, {450 + 450 + 250, 1}, {450 + 450 + 449, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.questions);
        // The previous run left the counter below zero, which would cancel this one at its first
        // question.
        listener.questionsBeforeCancel = c.questions;
        ScriptedExchange exchange("{}");
        AutoTagRows rows;
        EXPECT_FALSE(autoTagSongs(engine, songs, rows, AutoTagOptions(), false, false));
        EXPECT_EQ(exchange.records().size(), c.requests);
    }
}

TEST_F(AutoTagTest, UnnumberedSongsAreLookedUpByFingerprintFirst) {
    // The look-up matches any fingerprint and hands out number 900; the metadata is filed under
    // that number, so the title can be found only if the first answer is used for the second
    // request.
    ScriptedExchange exchange(R"({"songs": [{"match": {"any": true}, "record": {"number": 900}}],
        "metadata": {"900": {"description": {"title": "Named"}}}})");
    TagSong tagged(0, L"Unnamed");
    tagged.song.fingerprint.reset(new Fingerprint());
    // With neither number nor fingerprint there is nothing to ask about, so this song ends without
    // a row and does not make the call fail.
    TagSong unprinted(0, L"Unknown");
    AutoTagRows rows;
    ASSERT_TRUE(autoTagSongs(engine, {&tagged.song, &unprinted.song}, rows, AutoTagOptions(), false,
                             false));
    const std::vector<std::string> records = exchange.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(jsonValue(records[0], "class"), "\"FPLookupRequest\"");
    EXPECT_EQ(jsonValue(records[1], "class"), "\"MetaDataRequest\"");
    EXPECT_EQ(editsOf(rows), (std::vector<Edit>{{3, L"Unnamed", L"Named"}}));
    // A failed chunk reports false.
    ScriptedExchange failing(R"({"error": {"message": "busy"}})");
    EXPECT_FALSE(autoTagSongs(engine, {&tagged.song}, rows, AutoTagOptions(), false, false));
    // rows still held the edit of the earlier call, so a failing call must empty the list and not
    // leave old proposals behind.
    EXPECT_TRUE(rows.empty());
}

TEST(AutoTagClusters, IdenticalRowsShareAClusterThatNeverOutlivesThem) {
    AutoTagRows rows;
    // Three rows share field, old text and new text. The row with "other" matches none of them,
    // and a single row does not form a cluster.
    for (const wchar_t* value : {L"B", L"B", L"other", L"B"}) {
        rows.emplace_back(new AutoTagsTableRow());
        rows.back()->field = 3;
        rows.back()->oldText = L"A";
        rows.back()->newText = value;
    }
    AutoTagClusters clusters;
    clusterEdits(rows, clusters);
    ASSERT_EQ(clusters.size(), 1u);
    AutoTagsCluster& cluster = *clusters[0];
    EXPECT_EQ(cluster.getRows(),
              (std::vector<AutoTagsTableRow*>{rows[0].get(), rows[1].get(), rows[3].get()}));
    EXPECT_EQ(rows[2]->cluster, nullptr);
    EXPECT_TRUE(cluster.isCluster());
    EXPECT_EQ(cluster.newValue(), L"B");
    // Changing the cluster writes through to its member rows, while the unclustered row keeps its
    // state.
    cluster.setNewValue(L"C");
    cluster.setChecked(true);
    EXPECT_EQ(rows[3]->newText, L"C");
    EXPECT_TRUE(rows[1]->isChecked());
    EXPECT_FALSE(rows[2]->isChecked());

    cluster.removeRow(rows[0].get());
    EXPECT_EQ(rows[0]->cluster, nullptr);
    // Destroying a row must take it out of its cluster; otherwise getRows would return a dangling
    // pointer.
    rows[1].reset();
    EXPECT_EQ(cluster.getRows(), (std::vector<AutoTagsTableRow*>{rows[3].get()}));
    // The link is cleared the other way as well: rows that outlive the cluster must not keep
    // pointing at it.
    clusters.clear();
    EXPECT_EQ(rows[3]->cluster, nullptr);
    AutoTagsCluster empty;
    EXPECT_EQ(empty.fieldId(), 0);
    EXPECT_EQ(empty.oldValue(), L"");
}

struct EditLogTest : ::testing::Test {
    ScratchFolder folder;
    // Built from folder, which therefore has to be declared first.
    std::string path = folder / "edits.log";
    void SetUp() override { editLogPath = std::wstring(path.begin(), path.end()); }
    // The path is global, so it is cleared to keep later tests from writing into a folder that is
    // gone.
    void TearDown() override { editLogPath.clear(); }
    std::string logText() {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(EditLogTest, CheckedRowsAreLoggedInThreeLinesEach) {
    AutoTagRows rows;
    for (int field : {3, 8}) {
        rows.emplace_back(new AutoTagsTableRow());
        rows.back()->serverSongNumber = 5;
        rows.back()->field = field;
        rows.back()->path = L"/music/a\nb.mp3";
        rows.back()->oldText = L"old\r\nline";
        rows.back()->newText = L"new";
    }
    rows[0]->setChecked(true);
    ASSERT_TRUE(writeEditLog(rows));
    const std::string text = logText();
    // Two rows are passed but just the first is checked, so three lines are expected and not six.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(text.substr(0, 3), "#5 ");
    // Each line break character turns into one space, so "\r\n" leaves two. Without this a value
    // could spill over and upset the three-line layout that readEditLog relies on.
    EXPECT_NE(text.find(" @3 : /music/a b.mp3\nold  line\nnew\n"), std::string::npos);
    editLogPath.clear();
    EXPECT_FALSE(writeEditLog(rows));
    editLogPath = L"/nonexistent-folder/edits.log";
    EXPECT_FALSE(writeEditLog(rows));
}

TEST_F(EditLogTest, ReadingRestoresTheValueBeforeTheFirstLoggedEditOfEachField) {
    TagSong tagged(5, L"Current");
    // Each record is a header line, the old value and the new value. The temporary stream closes
    // at the end of this statement, so the file is complete before it is read.
    std::ofstream(path) << "#6 *100 @3 : /other\nforeign\nvalue\n"
                        << "#5 *100 @3 : /music/song.mp3\n  Original  \nCurrent\n"
                        << "#5 *200 @3 : /music/song.mp3\nSecond\nCurrent\n"
                        << "#5 *200 @-1 : /music/song.mp3\nx\ny\n"
                        << "#5 *200 @45 : /music/song.mp3\nx\ny\n"
                        << "#5 *300 @8 : /music/song.mp3\n"
                        << std::string(3000, 'g') << "\nRock\n"
                        << "#5 *300 @5 : /music/song.mp3\n1990\n1991\n"
                        << "#5 *400 @30 : /music/song.mp3\nplays\nmore\n";
    AutoTagRows rows;
    ASSERT_TRUE(readEditLog(tagged.song, rows));
    // The rows run backwards from the log: the current value is the old text and the logged old
    // value the new one. For the title the first record wins over "Second", and its outer spaces
    // are dropped. The 3000 characters are cut to 2047. The year gives no row because the song
    // already has 1990, and neither do fields -1, 45 and 30.
    EXPECT_EQ(editsOf(rows), (std::vector<Edit>{{3, L"Current", L"Original"},
                                                {8, L"Rock", std::wstring(2047, L'g')}}));
    EXPECT_EQ(rows[0]->path, L"/music/song.mp3");
    TagSong unnumbered(0, L"X");
    // A song without a number is no failure; a missing log path is.
    EXPECT_TRUE(readEditLog(unnumbered.song, rows));
    editLogPath.clear();
    EXPECT_FALSE(readEditLog(tagged.song, rows));
}

} // namespace
