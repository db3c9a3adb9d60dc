/*
 * Runs the playlist readers and writers on real files in a scratch folder. The fixture gives an
 * engine two songs, one with markup characters and accents in its tags and one with hardly any
 * tags, and makes playlists that point at files in the folder. M3U text is loaded into references,
 * looked up by path and written back; the ASX and plist writers are checked for escaping. The last
 * test caps the file size so that writes fail, and expects the old files to be left as they were.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "library/playlists/playlist_files.h"
#include "tests/library/engine_test_library.h"
#include "tests/platform/scratch_folder.h"

using namespace enginetest;

namespace {

// Binary mode keeps line ends as given. The temporary stream closes at the end of the statement,
// so the file is complete before the caller goes on to read it.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::wstring wide(const std::string& text) {
    return toWideString(text);
}

class PlaylistFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running. With an empty path the names
        // below would start at the root, as in /music.
        ASSERT_FALSE(scratch.path().empty());
        music = wide(scratch.path() + "/music");
        // The tags hold characters the XML writers must escape. The folder music/other lets a list
        // in music/lists reach the song as ../other/song.mp3. No audio file is made, as these
        // tests need only its path.
        song = addSong(engine, {(music + L"/other").c_str(), L"song.mp3", L"Salt & Pepper",
                                L"Ünder <Dog>", L"Best \"Of\"", L"Rock"});
        song->duration = 215;
        bare = addSong(engine, {music.c_str(), L"bare.mp3", L"Bare"});
        bare->duration = 61;
        // These are null, not empty texts, so that the writers are seen to cope with missing tags.
        bare->artist = nullptr;
        bare->genre = nullptr;
        bare->setAlbum(nullptr, &engine);
    }

    // The name comes from the file name, so p.m3u can be found as p. The file need not exist yet.
    std::unique_ptr<UserPlaylist> playlistAt(const std::string& name) {
        auto playlist = std::make_unique<UserPlaylist>();
        playlist->setPath(wide(scratch / name).c_str(), true);
        return playlist;
    }

    ScratchFolder scratch;
    Engine engine{nullptr, false, false};
    std::wstring music;
    Song* song = nullptr;
    Song* bare = nullptr;
};

TEST_F(PlaylistFilesTest, LoadKeepsEntriesWithoutSongsAsPaths) {
    // mkdir makes one level at a time, so the parent comes first.
    ASSERT_EQ(mkdir((scratch / "music").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((scratch / "music/lists").c_str(), 0700), 0);
    // A reader with a fixed line buffer of, say, 1024 characters would cut this name into several
    // entries.
    const std::string longName(3000, 'a');
    // Six lines, of which three are entries: the header in lower case, the #EXTINF line and the
    // line of blanks are skipped, and the \r of a \r\n line end must not stick to the path.
    writeText(scratch / "music/lists/a.m3u", "#extm3u\n#EXTINF:215,Salt\n../other/song.mp3\n"
                                             "   \t\r\n/gone/away.mp3\r\n" +
                                                 longName + ".mp3\n");
    auto playlist = playlistAt("music/lists/a.m3u");
    playlist->relative = true;
    ASSERT_TRUE(loadM3U(*playlist, &engine));
    ASSERT_EQ(playlist->references.size(), 3u) << "a long line is one entry";
    // The line ../other/song.mp3 is taken from the list's folder, music/lists, which gives
    // music/other/song.mp3, a path the engine knows.
    EXPECT_EQ(playlist->references[0].song, song);
    EXPECT_EQ(playlist->references[1].song, nullptr);
    EXPECT_EQ(playlist->references[1].path, L"/gone/away.mp3");
    EXPECT_EQ(playlist->references[2].path, music + L"/lists/" + wide(longName) + L".mp3");
    EXPECT_TRUE(playlist->extended);
    EXPECT_TRUE(playlist->relative) << "a mixed file keeps the flag";
    EXPECT_FALSE(playlist->dirty) << "no entry was dropped";
    EXPECT_TRUE(playlist->loaded);
    EXPECT_NE(playlist->fileTime, 0);

    // Written again, the path-only entry stays in the file.
    playlist->extended = false;
    // With both flags off the writer gives bare full paths: the header is gone and
    // ../other/song.mp3 comes out in its absolute form.
    playlist->relative = false;
    ASSERT_TRUE(writePlaylistFile(*playlist, &engine));
    EXPECT_EQ(readFile(scratch / "music/lists/a.m3u"),
              narrow((music + L"/other/song.mp3\n/gone/away.mp3\n" + music + L"/lists/" +
                      wide(longName) + L".mp3\n")
                         .c_str()));

    auto missing = playlistAt("none.m3u");
    EXPECT_FALSE(loadM3U(*missing, &engine));
    UserPlaylist pathless;
    EXPECT_FALSE(loadM3U(pathless, &engine));
}

TEST_F(PlaylistFilesTest, RelativeFlagFollowsTheEntries) {
    struct Case {
        const char* text;
        bool before, after;
    };
    // Relative entries alone turn the flag on and absolute ones alone turn it off. The mixed file
    // and the file without entries start from true and stay there.
    const std::vector<Case> cases = {
        {"a.mp3\nsub/b.mp3\n", false, true},
        {"/x/a.mp3\n", true, false},
        {"/x/a.mp3\nb.mp3\n", true, true},
        {"#EXTM3U\n  \n", true, true},
    };
    for (const Case& c : cases) {
        writeText(scratch / "r.m3u", c.text);
        auto playlist = playlistAt("r.m3u");
        playlist->relative = c.before;
        // Without an engine no song can be looked up, but the entries still decide the flag.
        ASSERT_TRUE(loadM3U(*playlist, nullptr));
        EXPECT_EQ(playlist->relative, c.after) << c.text;
    }
    // The old element shows that the reader replaces what the vector held and does not add to it.
    std::vector<std::wstring> paths{L"stale"};
    writeText(scratch / "r.m3u", "#EXTM3U\n#EXTINF:1,x\n../up.mp3\n/abs.mp3\n");
    ASSERT_TRUE(readM3UPaths(wide(scratch / "r.m3u"), paths));
    // The entry ../up.mp3 leads out of the scratch folder, so the expected folder is the path cut
    // at its last slash: /tmp/abc gives /tmp.
    const std::string parent = scratch.path().substr(0, scratch.path().rfind('/'));
    EXPECT_EQ(paths, (std::vector<std::wstring>{wide(parent + "/up.mp3"), L"/abs.mp3"}));
    EXPECT_FALSE(readM3UPaths(wide(scratch / "none.m3u"), paths));

    bool wasRelative = false;
    UserPlaylist lists;
    lists.setPath(L"/music/lists/a.m3u", false);
    // The .. takes away the last part of the list's folder, /music/lists. The flag starts as false
    // so that its change can be seen.
    EXPECT_EQ(resolvePath(lists, L"../other/song.mp3", wasRelative), L"/music/other/song.mp3");
    EXPECT_TRUE(wasRelative);
}

// Maps the one name alias to target. For other texts it returns an empty string, which stands for
// no mapping, so the search for unknown finds 0 songs.
class MappingHost : public TestHost {
public:
    std::wstring mapPath(const std::wstring& text) override {
        return text == L"alias" ? target : std::wstring();
    }
    std::wstring target;
};

TEST_F(PlaylistFilesTest, FindPlaylistSongsByNameFileOrHostMapping) {
    const std::wstring songPath = song->getFullPath();
    // The song is listed twice around a path without a song. The result is 2: repeats are kept in
    // order and the unknown path is passed over.
    writeText(scratch / "p.m3u",
              narrow(songPath.c_str()) + "\n/not/here.mp3\n" + narrow(songPath.c_str()) + "\n");
    std::vector<Song*> out;
    EXPECT_EQ(findPlaylistSongs(engine, wide(scratch / "p.m3u"), out), 2);
    EXPECT_EQ(out, (std::vector<Song*>{song, song}));

    auto owned = playlistAt("p.m3u");
    // The engine takes over the playlist, and the returned pointer is the test's way to look at it
    // afterwards.
    UserPlaylist* listed = engine.addPlaylist(std::move(owned));
    out.clear();
    EXPECT_EQ(findPlaylistSongs(engine, L"p", out), 2) << "by name, read on first use";
    EXPECT_TRUE(listed->loaded);

    // A FIFO is no playlist file: answered at once instead of blocking.
    ASSERT_EQ(mkfifo((scratch / "fifo.m3u").c_str(), 0600), 0);
    out.clear();
    EXPECT_EQ(findPlaylistSongs(engine, wide(scratch / "fifo.m3u"), out), 0);
    // Opening a FIFO for reading waits for a writer, and there is none here, so a plain open would
    // hang the test.
    auto piped = playlistAt("fifo.m3u");
    EXPECT_FALSE(loadM3U(*piped, &engine));

    MappingHost host;
    host.target = wide(scratch / "p.m3u");
    RecordingListener listener;
    listener.host = &host;
    // Declared after the host and the listener, the engine is destroyed before them, so both
    // outlive it.
    Engine hosted(&listener, false, false);
    // This engine has its own song at the same path as the fixture's. Finding other, not song,
    // shows that the search used the engine it was given.
    Song* other = addSong(hosted, {(music + L"/other").c_str(), L"song.mp3"});
    out.clear();
    EXPECT_EQ(findPlaylistSongs(hosted, L"alias", out), 2);
    EXPECT_EQ(out.front(), other);
    EXPECT_EQ(findPlaylistSongs(hosted, L"unknown", out), 0);
}

TEST_F(PlaylistFilesTest, M3UWritersWriteTheirLines) {
    const std::string path = scratch / "out.m3u";
    const std::string songPath = narrow(song->getFullPath().c_str());
    const std::string barePath = narrow(bare->getFullPath().c_str());
    // Local songs alone give plain lines. The stream test below shows that a stream in the list
    // switches writeSongs to the extended form.
    ASSERT_TRUE(writeSongs(wide(path), &engine, {song, bare}));
    EXPECT_EQ(readFile(path), songPath + "\n" + barePath + "\n") << "plain, titles as they are";

    ASSERT_TRUE(writeSongsM3U(wide(path), &engine, {song, bare}, true));
    EXPECT_EQ(readFile(path), "#EXTM3U\n#EXTINF:215,Salt & Pepper\n" + songPath +
                                  "\n#EXTINF:61,Bare\n" + barePath + "\n");

    // A line break inside a path would read back as two wrong entries, so that entry is dropped
    // together with its #EXTINF line. A title can lose its break to a blank without harm to the
    // entry.
    ASSERT_TRUE(writeEntriesM3U(wide(path), {{L"Line\nbreak\ttab", L"http://radio/a", 30},
                                             {L"Evil", L"/a\nb.mp3", 1},
                                             {L"Tab", L"/music/a\tb.mp3", 2}}));
    EXPECT_EQ(
        readFile(path),
        "#EXTM3U\n#EXTINF:30,Line break tab\nhttp://radio/a\n#EXTINF:2,Tab\n/music/a\tb.mp3\n")
        << "titles blanked; a path with a line break left out, any other path as it is";
    std::vector<std::wstring> readBack;
    ASSERT_TRUE(readM3UPaths(wide(path), readBack));
    EXPECT_EQ(readBack.back(), L"/music/a\tb.mp3");

    auto playlist = playlistAt("mine.m3u");
    playlist->extended = true;
    playlist->addSong(song);
    playlist->addPath(L"/gone/away.mp3");
    ASSERT_TRUE(writePlaylistFile(*playlist, &engine));
    EXPECT_EQ(readFile(scratch / "mine.m3u"),
              "#EXTM3U\n#EXTINF:215,Salt & Pepper\n" + songPath + "\n/gone/away.mp3\n")
        << "an unresolved reference gets its path line only";
    // isLoaded(true) compares this value with the file's time. Left at 0, it would make the
    // playlist look changed on disk right after its own save.
    EXPECT_NE(playlist->fileTime, 0);

    playlist->relative = true;
    ASSERT_TRUE(writePlaylistFile(*playlist, &engine));
    std::vector<std::wstring> paths;
    // Reading the paths back, not comparing text, keeps the check independent of which lines the
    // writer chose to make relative.
    ASSERT_TRUE(readM3UPaths(wide(scratch / "mine.m3u"), paths));
    EXPECT_EQ(paths, (std::vector<std::wstring>{song->getFullPath(), L"/gone/away.mp3"}))
        << "relative lines read back to the same paths";
}

TEST_F(PlaylistFilesTest, StreamItemsAndTheirLocations) {
    RecommendableSong stream(1);
    stream.flags |= Song::Remote;
    stream.setTitle(L"Radio");
    stream.duration = 0;
    stream.remoteLocation = L"http://stream/1";
    RecommendableSong silent(1);
    silent.flags |= Song::Remote;
    Song flagged; // flag 0x80 on a local song's record means nothing here
    flagged.flags |= Song::Remote;
    // Having no location is reported as an empty string, for a null song too, so a caller can test
    // the result alone.
    EXPECT_EQ(getStreamLocation(&stream), L"http://stream/1");
    EXPECT_EQ(getStreamLocation(&silent), L"");
    EXPECT_EQ(getStreamLocation(&flagged), L"");
    EXPECT_EQ(getStreamLocation(nullptr), L"");

    const std::string path = scratch / "s.m3u";
    // Without a location there is no line to write for silent, so it is left out whole. The local
    // song gets an #EXTINF line as well, since the form applies to the whole file.
    ASSERT_TRUE(writeSongs(wide(path), &engine, {&stream, &silent, bare}));
    EXPECT_EQ(readFile(path), "#EXTM3U\n#EXTINF:0,Radio\nhttp://stream/1\n#EXTINF:61,Bare\n" +
                                  narrow(bare->getFullPath().c_str()) + "\n");
}

TEST_F(PlaylistFilesTest, XmlWritersEscapeAndStayWellFormed) {
    // XML 1.0 does not allow these two control characters. Each becomes a blank, which with the
    // real one makes three before Café. That real blank also ends the \x1f escape, which would
    // otherwise take in the hex digits C, a and f.
    song->setTitle(L"Salt & Pepper <live>\x01\x1f Café");
    const std::string asx = scratch / "out.asx";
    ASSERT_TRUE(writeASX(wide(asx), {bare}));
    EXPECT_EQ(readFile(asx),
              "<ASX VERSION=\"3.0\">\n<Param Name=\"Name\" Value=\"Tonvale Mixer\"/>\n"
              "<Param Name=\"AllowShuffle\" Value=\"Yes\"/>\n"
              "<Entry><Title>Bare</Title>\n"
              "<Param Name=\"Name\" Value=\"Bare\" />\n"
              "<Param Name=\"Genre\" Value=\"\" />\n"
              "<Param Name=\"Artist\" Value=\"\" />\n"
              "<Author></Author>\n"
              "<Param Name=\"Album\" Value=\"\" />\n"
              "<Param Name=\"MediaType\" Value=\"audio\" />\n"
              "<REF HREF=\"" +
                  narrow(bare->getFullPath().c_str()) + "\" />\n</Entry></ASX>");
    ASSERT_TRUE(writeASX(wide(asx), {song, bare}));
    const std::string text = readFile(asx);
    EXPECT_NE(text.find("<Title>Salt &amp; Pepper &lt;live&gt;   Café</Title>"), std::string::npos);
    EXPECT_NE(text.find("<Author>Ünder &lt;Dog&gt;</Author>"), std::string::npos);
    // Inside a quoted attribute a bare quote would end the value, hence &quot;.
    EXPECT_NE(text.find("Value=\"Best &quot;Of&quot;\""), std::string::npos);

    const std::string plist = scratch / "out.xml";
    // Ids count list positions from 50000, so the repeated song gets a second one: 50000, 50001
    // and 50002, and no 50003.
    ASSERT_TRUE(writePlist(wide(plist), {song, bare, song}));
    const std::string body = readFile(plist);
    for (const char* expected :
         {"    <key>50000</key>\n    <dict>\n      <key>Track ID</key><integer>50000</integer>\n",
          "      <key>Track ID</key><integer>50002</integer>\n",
          "      <key>Kind</key><string>MPEG audio strean</string>\n",
          "      <key>Name</key><string>Salt &amp; Pepper &lt;live&gt;   Café</string>\n",
          "<string>file://localhost//",
          "        <dict>\n          <key>TrackID</key><integer>50001</integer>\n        </dict>\n",
          "      <key>Name</key><string>Test Playlist</string>\n"})
        EXPECT_NE(body.find(expected), std::string::npos) << expected;
    EXPECT_EQ(body.find("50003"), std::string::npos);

    // Skipping leaves the function here, after the text checks have run, so only the outside
    // parser's opinion is lost.
    if (system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xmllint";
    for (const std::string& file : {asx, plist})
        EXPECT_EQ(system(("xmllint --noout --nonet '" + file + "'").c_str()), 0) << file;
}

// A full disk: the file-size limit makes every write past it fail, as a disk
// without room does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with an ordinary error that the writers can report.
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard one stays, so the destructor may raise the soft
        // limit again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the handler returns, so no write can meet the limit with the
    // default action in force.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    sighandler_t oldHandler_;
};

TEST_F(PlaylistFilesTest, AFailedWriteLeavesTheOldFileWhole) {
    const std::string old = "#EXTM3U\n/old/one.mp3\n";
    // Two hundred entries take far more than 64 bytes in each of the three formats, so each writer
    // runs into the limit.
    std::vector<Song*> many(200, song);
    for (const char* name : {"full.m3u", "full.asx", "full.xml"}) {
        const std::string path = scratch / name;
        writeText(path, old);
        // A mode unlike the common 0644 and 0600 makes it visible if a failed write puts a new
        // file in place.
        chmod(path.c_str(), 0640);
        bool written = true;
        {
            // The limit holds for the whole process, so it ends with this block, before the
            // results are read and reported.
            FileSizeLimit limit(64);
            const std::wstring target = wide(path);
            if (std::string(name) == "full.m3u")
                written = writeSongsM3U(target, &engine, many, true);
            else if (std::string(name) == "full.asx")
                written = writeASX(target, many);
            else
                written = writePlist(target, many);
        }
        EXPECT_FALSE(written) << name;
        EXPECT_EQ(readFile(path), old) << name;
        struct stat facts;
        ASSERT_EQ(stat(path.c_str(), &facts), 0);
        EXPECT_EQ(facts.st_mode & 0777, 0640u);
    }
    // No stray temporary files stay behind.
    int entries = 0;
    for (const char* name : {"full.m3u", "full.asx", "full.xml"})
        entries += access((scratch / name).c_str(), F_OK) == 0;
    EXPECT_EQ(entries, 3);
    // The -A option lists names that start with a dot too, so a hidden leftover would raise the
    // count above 3.
    EXPECT_EQ(system(("test $(ls -A '" + scratch.path() + "' | wc -l) -eq 3").c_str()), 0);

    // The folder does not exist, so the file cannot be created, and a failed write must leave
    // fileTime at 0.
    auto playlist = playlistAt("gone-folder/x.m3u");
    playlist->addSong(song);
    EXPECT_FALSE(writePlaylistFile(*playlist, &engine));
    EXPECT_EQ(playlist->fileTime, 0);
}

} // namespace
