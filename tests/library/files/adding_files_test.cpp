// Adding files, folder trees and playlist files to a library, on a tree made
// in a temporary folder: what is scanned, what is skipped, what each song
// reads, and which notices a host hears.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "library/files/engine_adding.h"
#include "library/files/songs_from_tags.h"
#include "library/model/song_filter.h"
#include "library/playlists/m3u_reader.h"
#include "tests/library/engine_test_library.h"
#include "tests/library/fake_tag_writer.h"

namespace {

using namespace Tonvale;
using enginetest::narrow;
namespace fs = std::filesystem;

// 16-bit mono PCM of silence with a plain 44-byte header.
void writeWave(const std::string& path, int seconds, int rate = 8000) {
    // Two bytes per sample: 1 s at 8000 Hz gives 16000 data bytes and a file of 16044.
    uint32_t dataSize = uint32_t(seconds) * uint32_t(rate) * 2;
    auto le32 = [](std::string& out, uint32_t v) {
        // Shifting puts the lowest byte first whatever the byte order of the machine running the
        // test.
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    };
    auto le16 = [](std::string& out, uint16_t v) {
        out += char(v & 0xFF);
        out += char(v >> 8);
    };
    std::string bytes = "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file, so it is 44 - 8 = 36 plus the data.
    le32(bytes, 36 + dataSize);
    bytes += "WAVEfmt ";
    // From here the format fields follow in fixed order: chunk length 16, format 1 for PCM, one
    // channel, sample rate, bytes per second, bytes per frame, bits per sample. readWave depends
    // on the layout, taking bytes per second from offset 28 and the data size from offset 40.
    le32(bytes, 16);
    le16(bytes, 1);
    le16(bytes, 1);
    le32(bytes, uint32_t(rate));
    le32(bytes, uint32_t(rate) * 2);
    le16(bytes, 2);
    le16(bytes, 16);
    bytes += "data";
    le32(bytes, dataSize);
    bytes.append(dataSize, '\0');
    // The unnamed stream is closed at the end of this statement, so the file is complete before a
    // test looks at it.
    std::ofstream(path, std::ios::binary) << bytes;
}

void writeText(const std::string& path, const std::string& text) {
    // Binary mode and the std::string overload keep the text exact, including "\r\n" and embedded
    // zero bytes, which the playlist tests need.
    std::ofstream(path, std::ios::binary) << text;
}

uint32_t le32At(const unsigned char* at) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit. The bytes 80 3E 00 00 give 0x3E80, or 16000.
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The stand-in WAVE reader: stream facts from the header, the title from the
// file name, the album from the folder name.
TagWriter* readWave(const std::wstring& path, bool) {
    // Returns a reader even if the file can't be opened or its header is short; duration and
    // bitrate then stay 0. The caller owns the result.
    faketags::TagValues values;
    std::string narrowPath = toNarrowString(path);
    if (FILE* file = std::fopen(narrowPath.c_str(), "rb")) {
        unsigned char header[44];
        if (std::fread(header, 1, sizeof header, file) == sizeof header &&
            std::string(reinterpret_cast<char*>(header), 4) == "RIFF") {
            uint32_t byteRate = le32At(header + 28);
            // For the 3 s file this is 48000 / 16000 = 3. The check keeps a header with a zero
            // byte rate from dividing by zero.
            if (byteRate) values.duration = int(le32At(header + 40) / byteRate);
            // Bits per second: 16000 * 8 = 128000, which the tests expect to find on the song as
            // 128.
            values.bitrate = int(byteRate * 8);
        }
        std::fclose(file);
    }
    fs::path p(narrowPath);
    values.title = toWideString("T-" + p.stem().string());
    values.artist = L"Artist";
    values.album = toWideString(p.parent_path().filename().string());
    values.genre = L"Rock";
    return new faketags::FakeTagWriter(values);
}

bool claimsWave(const std::wstring& path) {
    // Keeps the pointer below from starting before the text, and also turns down a path that is
    // nothing but ".wav".
    if (path.size() <= 4) return false;
    return wcsCaseCompare(path.c_str() + path.size() - 4, L".wav") == 0;
}

// Process-wide switches put back after each test.
struct Switches {
    Switches() = default;
    // Sets fixed defaults, not values saved earlier. As a fixture member it also runs when an
    // ASSERT leaves a test early, so tests can change these switches without restoring them.
    ~Switches() {
        addPlaylistsInFolders = false;
        createPlaylistsInFolders = false;
        xspfEnabled = false;
        logAddedFiles = false;
        artistRoleView = RoleMainArtist;
    }
};

//   root/a.wav (1 s)   root/B.WAV (2 s)   root/notes.txt   root/pl.xspf
//   root/.hidden.wav   root/.secret/c.wav root/dangling.wav -> nowhere
//   root/sub/d.wav (3 s)   root/sub/list.m3u
//   root/sub/loop -> ..    root/sub/self -> .
class AddingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset TMPDIR and an empty one both fall back to /tmp.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/adding-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer that
        // ends in a zero byte.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        // Set only once the folder exists; while scratch is empty, TearDown removes nothing.
        scratch = buffer.data();
        root = scratch + "/root";
        fs::create_directories(root + "/sub");
        fs::create_directories(root + "/.secret");
        writeWave(root + "/a.wav", 1);
        writeWave(root + "/B.WAV", 2);
        writeWave(root + "/.hidden.wav", 1);
        writeWave(root + "/.secret/c.wav", 1);
        writeWave(root + "/sub/d.wav", 3);
        writeText(root + "/notes.txt", "not audio");
        writeText(root + "/pl.xspf", "<playlist/>");
        // Holds two entries, d.wav and ../a.wav, among a header, an info line, a blank line and
        // mixed line endings.
        writeText(root + "/sub/list.m3u", "#EXTM3U\n#EXTINF:3,d\nd.wav\r\n\n../a.wav\n");
        // Both links lead back into the tree, loop to root and self to sub, so a walk that
        // followed them blindly would keep meeting the same files under ever longer paths.
        fs::create_symlink("..", root + "/sub/loop");
        fs::create_symlink(".", root + "/sub/self");
        fs::create_symlink(scratch + "/nowhere.wav", root + "/dangling.wav");
    }
    void TearDown() override {
        // With an error code remove_all reports trouble without throwing, and it deletes symbolic
        // links themselves, not what they point to.
        std::error_code ignored;
        if (!scratch.empty()) fs::remove_all(scratch, ignored);
    }

    std::wstring wide(const std::string& path) const { return toWideString(path); }

    bool add(const std::string& path, SongList* found = nullptr, SongBatch* batch = nullptr) {
        // The first two nulls are the places for an exclusion filter and an importer; tests that
        // need either call addPath directly.
        return addPath(engine, wide(path).c_str(), found, batch, nullptr, nullptr, nullptr);
    }

    Song* find(const std::string& folder, const std::string& name) {
        return engine.findSong(wide(folder).c_str(), wide(name).c_str());
    }

    // Members are destroyed in reverse order: the engine goes first, while the format look-up is
    // still installed, and the switches are put back last.
    std::string scratch, root;
    Switches switches;
    faketags::ScopedFormatLookup lookup{claimsWave, readWave};
    Engine engine{nullptr, false, false};
};

// Three songs are expected: a.wav, B.WAV and sub/d.wav. Names starting with a dot, the dangling
// link and the text file add nothing, the looping links add no second copy, and sub/list.m3u stays
// out because the playlist switches are off.
TEST_F(AddingFiles, FolderTreeAddsEveryVisibleAudioFileOnce) {
    SongList found;
    ASSERT_TRUE(add(root, &found));
    ASSERT_EQ(engine.songs.size(), 3u);
    EXPECT_EQ(found.size(), 3u);
    EXPECT_TRUE(engine.userPlaylists.empty());

    struct Expected {
        std::string folder, name, title, album;
        int duration;
    };
    const Expected expected[] = {
        {root, "a.wav", "T-a", "root", 1},
        {root, "B.WAV", "T-B", "root", 2},
        {root + "/sub", "d.wav", "T-d", "sub", 3},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        Song* song = find(e.folder, e.name);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(narrow(song->getTitle()), e.title);
        EXPECT_EQ(narrow(song->album->getName()), e.album);
        EXPECT_EQ(song->duration, e.duration);
        EXPECT_EQ(song->bitRate, 128);
        struct stat facts;
        ASSERT_EQ(stat((e.folder + "/" + e.name).c_str(), &facts), 0);
        // The song keeps size and time in 32 bits, so the values from stat are narrowed the same
        // way before comparing.
        EXPECT_EQ(song->fileSize, int32_t(facts.st_size));
        EXPECT_EQ(song->modifiedTime, int32_t(facts.st_mtime));
        EXPECT_GT(song->addedTime, 0);
        EXPECT_EQ(song->flags & (Song::New | Song::Seen), Song::New | Song::Seen);
    }
    // Songs of one folder share the pooled folder text.
    EXPECT_EQ(find(root, "a.wav")->directory, find(root, "B.WAV")->directory);
    EXPECT_TRUE(engine.isDirty());
    EXPECT_TRUE(engine.pendingWork);
}

TEST_F(AddingFiles, AddingAgainFindsTheSameSongsAndAddsNothing) {
    ASSERT_TRUE(add(root));
    for (auto& song : engine.songs)
        song->flags &= ~Song::Seen;
    SongList found;
    // The trailing slash must not make a different folder text, or the known songs would not be
    // recognised. The result is false because nothing was new, yet found still lists all three.
    EXPECT_FALSE(add(root + "/", &found));
    EXPECT_EQ(engine.songs.size(), 3u);
    EXPECT_EQ(found.size(), 3u);
    for (auto& song : engine.songs)
        EXPECT_TRUE(song->flags & Song::Seen);
}

TEST_F(AddingFiles, NewSongsGoToTheCallersBatch) {
    SongBatch batch;
    // The result is true although the engine stays empty: the new songs belong to the batch until
    // addSongs moves them in, and only then can findSong reach them.
    ASSERT_TRUE(add(root, nullptr, &batch));
    EXPECT_TRUE(engine.songs.empty());
    ASSERT_EQ(batch.size(), 3u);
    engine.addSongs(std::move(batch));
    EXPECT_NE(find(root + "/sub", "d.wav"), nullptr);
}

TEST_F(AddingFiles, SinglePaths) {
    struct Case {
        std::string path;
        bool added;
        size_t songs;
        size_t playlists;
    };
    xspfEnabled = true;
    // The rows share one engine, so each counts on what the earlier ones left and their order
    // matters. Adding list.m3u raises the playlists to 1 but leaves the songs at 1: d.wav is
    // referenced without being added. The bare "a.wav" fails because it names no folder.
    const Case cases[] = {
        {root + "/a.wav", true, 1, 0},         {root + "/a.wav", false, 1, 0},
        {root + "/notes.txt", false, 1, 0},    {root + "/pl.xspf", false, 1, 0},
        {root + "/dangling.wav", false, 1, 0}, {"a.wav", false, 1, 0},
        {root + "/sub/list.m3u", true, 1, 1},  {root + "/sub/list.m3u", false, 1, 1},
        {root + "/missing.m3u", false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(add(c.path), c.added);
        EXPECT_EQ(engine.songs.size(), c.songs);
        EXPECT_EQ(engine.userPlaylists.size(), c.playlists);
    }
    UserPlaylist* playlist = engine.userPlaylists.front().get();
    EXPECT_EQ(narrow(playlist->getName()), "list");
    EXPECT_TRUE(playlist->seen);
    EXPECT_TRUE(playlist->extended);
    EXPECT_TRUE(playlist->relative);
    // The comment lines and the blank line leave no reference behind. The paths are stored in full
    // although relative is true, and "../a.wav" is resolved to root/a.wav with no ".." left in it.
    ASSERT_EQ(playlist->references.size(), 2u);
    EXPECT_EQ(narrow(playlist->references[0].path.c_str()), root + "/sub/d.wav");
    EXPECT_EQ(narrow(playlist->references[1].path.c_str()), root + "/a.wav");
}

TEST_F(AddingFiles, PlaylistsInFoldersFollowTheSwitches) {
    struct Case {
        bool addSwitch, createSwitch, xspf;
        size_t playlists;
    };
    // Only the create switch brings in sub/list.m3u, with or without the add switch. The third row
    // has xspf on and still gives one playlist, so pl.xspf is not taken.
    const Case cases[] = {
        {false, false, true, 0},
        {true, false, true, 0},
        {false, true, true, 1},
        {true, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.addSwitch << c.createSwitch << c.xspf);
        // A new engine for each row, because playlists and songs left by an earlier row would hide
        // what this row's switches do.
        Engine fresh(nullptr, false, false);
        addPlaylistsInFolders = c.addSwitch;
        createPlaylistsInFolders = c.createSwitch;
        xspfEnabled = c.xspf;
        addPath(fresh, wide(root).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(fresh.userPlaylists.size(), c.playlists);
        EXPECT_EQ(fresh.songs.size(), 3u);
    }

    // A known playlist is only marked seen by a later scan.
    createPlaylistsInFolders = true;
    ASSERT_TRUE(add(root));
    ASSERT_EQ(engine.userPlaylists.size(), 1u);
    // Cleared first, so the final check can pass only if the second scan sets it. That scan runs
    // with the add switch alone, which makes no playlist but still marks a known one.
    engine.userPlaylists.front()->seen = false;
    createPlaylistsInFolders = false;
    addPlaylistsInFolders = true;
    add(root);
    EXPECT_EQ(engine.userPlaylists.size(), 1u);
    EXPECT_TRUE(engine.userPlaylists.front()->seen);
}

// Cancels at the first progress call.
class CancellingListener : public EngineListener {
public:
    bool progress(Engine*, int, void*) override {
        ++calls;
        // False asks the walk to stop.
        return false;
    }
    int calls = 0;
};

TEST_F(AddingFiles, CancellingStopsTheWholeWalk) {
    CancellingListener listener;
    engine.listener = &listener;
    add(root);
    // Exactly one call shows that the stop also reaches the outer folders; a walk that left only
    // the current folder would ask again.
    EXPECT_EQ(listener.calls, 1);
    // An upper bound, since the test does not fix whether a song is added before the first
    // progress call.
    EXPECT_LE(engine.songs.size(), 1u);
}

TEST_F(AddingFiles, NewSongsAnnounceWhatTheyMakeVisible) {
    struct Case {
        const char* name;
        int role;
        bool filter;
        size_t hiddenSongs;
        std::vector<std::string> notices;
    };
    // Without a filter, albums and genres are announced when they are made;
    // under a role view artists start hidden and are announced when a song
    // shows them. With a filter everything waits for a song that passes.
    const Case cases[] = {
        {"main artists",
         RoleMainArtist,
         false,
         0,
         {"albumAdded:root", "genreAdded:Rock", "artistAdded:Artist", "albumAdded:sub"}},
        {"orchestras",
         RoleOrchestra,
         false,
         3,
         {"albumAdded:root", "genreAdded:Rock", "albumAdded:sub"}},
        {"every role",
         RoleAny,
         false,
         0,
         {"artistAdded:Artist", "albumAdded:root", "genreAdded:Rock", "albumAdded:sub"}},
        {"filter passes T-a",
         RoleMainArtist,
         true,
         2,
         {"genreAdded:Rock", "artistAdded:Artist", "albumAdded:root"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enginetest::RecordingListener listener;
        enginetest::TitleFilter filter(L"T-a");
        // Declared after the listener and the filter, so it is destroyed before the two objects it
        // points to.
        Engine fresh(&listener, false, false);
        // Set directly, without a guard; the fixture's Switches puts it back after the test.
        artistRoleView = c.role;
        if (c.filter) fresh.setLibraryFilter(&filter);
        // One file at a time, so the order of the notices is known.
        for (const char* path : {"/a.wav", "/B.WAV", "/sub/d.wav"})
            addPath(fresh, wide(root + path).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        size_t hidden = 0;
        for (auto& song : fresh.songs)
            hidden += (song->flags & Song::Hidden) ? 1 : 0;
        EXPECT_EQ(hidden, c.hiddenSongs);
        EXPECT_EQ(listener.notices, c.notices);
    }
}

TEST_F(AddingFiles, DeviceSongsKnowTheirEngineAndAddedFilesAreLogged) {
    std::string logPath = scratch + "/log.txt";
    // Saved by hand because Switches does not cover the log path. It is restored before the first
    // ASSERT, so a failure there can't leave later tests writing to this file.
    std::wstring oldLog = logFilePath;
    logFilePath = wide(logPath);
    logAddedFiles = true;
    Engine device(nullptr, false, true);
    addPath(device, wide(root + "/a.wav").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    logFilePath = oldLog;
    ASSERT_EQ(device.songs.size(), 1u);
    // The custom field holds the engine's address as a number, hence the cast.
    EXPECT_EQ(device.songs.front()->getCustomField(Song::FieldOwningEngine),
              reinterpret_cast<CustomFieldValue>(&device));
    std::ifstream log(logPath);
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, "Added: " + root + "/a.wav");
}

// Facts and tags supplied by a host.
class Importer : public FileImporter {
public:
    int32_t getAddedTime(const wchar_t*) override { return 1000; }
    // The zeros for time and size mean "not known": the test expects the facts of the file itself
    // in their place, while the added time of 1000 is kept as given.
    int32_t getModifiedTime(const wchar_t*) override { return 0; }
    int64_t getFileSize(const wchar_t*) override { return 0; }
    TagDecoder* getTagDecoder(const wchar_t*) override {
        faketags::TagValues values;
        values.title = L"Imported";
        return new faketags::FakeTagWriter(values);
    }
};

TEST_F(AddingFiles, AnImporterSuppliesFactsAndTags) {
    Importer importer;
    std::string path = root + "/notes.txt";
    // The look-up does not claim notes.txt, and SinglePaths shows it refused, so this song exists
    // only because the importer supplies a decoder.
    ASSERT_TRUE(addPath(engine, wide(path).c_str(), nullptr, nullptr, nullptr, &importer, nullptr));
    ASSERT_EQ(engine.songs.size(), 1u);
    Song* song = engine.songs.front().get();
    EXPECT_EQ(narrow(song->getTitle()), "Imported");
    EXPECT_EQ(song->addedTime, 1000);
    // The length of "not audio", read from the file since the importer answered 0.
    EXPECT_EQ(song->fileSize, 9);
    EXPECT_GT(song->modifiedTime, 0);
}

// Leaves out every file whose name ends ".wav" and is bigger than a limit.
class SizeExclusion : public SongFilter {
public:
    // Leaves rowCount alone, so a test that wants the filter to be asked must set it afterwards.
    explicit SizeExclusion(int64_t limit) : SongFilter(songFilterKindStored), limit(limit) {}
    bool matchesFile(const wchar_t* path, int32_t modificationTime, int64_t size) override {
        ++asked;
        paths.push_back(toNarrowString(path));
        EXPECT_GT(modificationTime, 0);
        // True keeps the file out. Only the size decides, and a file of exactly the limit stays
        // in; the path is just recorded for the test to look up.
        return size > limit;
    }
    int64_t limit;
    int asked = 0;
    std::vector<std::string> paths;
};

TEST_F(AddingFiles, AnExclusionFilterWithRowsLeavesFilesOut) {
    // a.wav holds 1 s (16 044 bytes), B.WAV 2 s, sub/d.wav 3 s.
    SizeExclusion noRows(0);
    EXPECT_TRUE(addPath(engine, wide(root).c_str(), nullptr, nullptr, &noRows, nullptr, nullptr));
    EXPECT_EQ(noRows.asked, 0); // a filter without rows is not asked
    EXPECT_EQ(engine.songs.size(), 3u);

    Engine fresh(nullptr, false, false);
    // Between the sizes: a.wav has 16044 bytes and stays, B.WAV has 32044 and sub/d.wav 48044, so
    // both are left out.
    SizeExclusion bigFiles(20000);
    bigFiles.rowCount = 1;
    EXPECT_TRUE(addPath(fresh, wide(root).c_str(), nullptr, nullptr, &bigFiles, nullptr, nullptr));
    // One question for each visible wave file; notes.txt, the dot names and the dangling link are
    // dropped before the filter is reached.
    EXPECT_EQ(bigFiles.asked, 3);
    ASSERT_EQ(fresh.songs.size(), 1u);
    EXPECT_EQ(narrow(fresh.songs.front()->fileName), "a.wav");
    EXPECT_NE(std::find(bigFiles.paths.begin(), bigFiles.paths.end(), root + "/sub/d.wav"),
              bigFiles.paths.end());

    // Songs already in the library are met, not tested again.
    SongList found;
    EXPECT_FALSE(addPath(fresh, wide(root + "/a.wav").c_str(), &found, nullptr, &bigFiles, nullptr,
                         nullptr));
    // Still 3 from the first scan, so meeting a.wav again did not ask the filter.
    EXPECT_EQ(bigFiles.asked, 3);
    EXPECT_EQ(found.size(), 1u);
}

TEST_F(AddingFiles, ARealExclusionFilterComparesThePathAndSize) {
    // Any row: a path holding "/A.WAV" (case ignored) or more than 40,000
    // bytes (sub/d.wav) keeps a file out.
    SongFilter exclusion(songFilterKindStored);
    // Each file tests a different part: a.wav is small but matches the path in another case,
    // sub/d.wav matches only by its 48044 bytes, and B.WAV with 32044 bytes matches neither and is
    // the one left.
    exclusion.setRows({ColumnLocation, ColumnSize}, {0, 2}, {L"/A.WAV", L"40000"}, {L"", L""},
                      false);
    EXPECT_TRUE(
        addPath(engine, wide(root).c_str(), nullptr, nullptr, &exclusion, nullptr, nullptr));
    std::vector<std::string> names;
    for (const auto& song : engine.songs)
        names.push_back(narrow(song->fileName));
    // Sorted so that the comparison does not depend on the order in which the walk meets the
    // files.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.WAV"}));
}

// If this rule breaks, the test is likely to hang and not fail a check, because readWave would
// wait inside fopen.
TEST_F(AddingFiles, PipesUnderAudioOrPlaylistNamesAreNeverOpened) {
    // Opening a pipe for reading would wait for a writer that never comes.
    ASSERT_EQ(mkfifo((root + "/pipe.wav").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((root + "/pipe.m3u").c_str(), 0600), 0);
    // Without this switch pipe.m3u would be passed over for being a playlist in a folder, and the
    // scan would prove nothing about pipes.
    createPlaylistsInFolders = true;
    ASSERT_TRUE(add(root));
    EXPECT_EQ(engine.songs.size(), 3u);
    EXPECT_EQ(find(root, "pipe.wav"), nullptr);
    EXPECT_EQ(engine.userPlaylists.size(), 1u); // sub/list.m3u only
    EXPECT_FALSE(add(root + "/pipe.wav"));
    EXPECT_FALSE(add(root + "/pipe.m3u"));
    // Asks for a reader directly, without addPath in front, so the opening step must turn the pipe
    // away itself. The unique_ptr deletes the reader if one is returned after all.
    std::unique_ptr<TagDecoder> decoder(openTagDecoder(wide(root + "/pipe.wav").c_str(), true));
    EXPECT_EQ(decoder, nullptr);
}

struct M3uCase {
    const char* name;
    std::string text;
    // The flag's value before reading. The rows expect relative entries alone to switch it on,
    // absolute entries alone to switch it off, and a mixed or empty list to leave it.
    bool relativeBefore;
    // "@" stands for the playlist's folder, "^" for the folder above it.
    std::vector<std::string> entries;
    bool relativeAfter;
    bool extended;
};

TEST_F(AddingFiles, PlaylistFilesAreReadLineByLine) {
    // If the reader cut this line into buffer-sized pieces, the remainder would turn up as an
    // extra entry ahead of "/ok".
    const std::string longLine(70000, 'x');
    // The row with a zero byte gives its length, 9, because building the string from a plain
    // literal would stop at "/a". In the byte-order-mark rows the character after \xBF must not be
    // a hex digit, or the compiler would read it as part of the escape.
    const M3uCase cases[] = {
        {"relative only", "a.wav\n../b.wav\n", false, {"@/a.wav", "^/b.wav"}, true, false},
        {"absolute only", "/x/a.wav  \t\r\n", true, {"/x/a.wav"}, false, false},
        {"mixed keeps the flag", "/x/a.wav\nb.wav\n", true, {"/x/a.wav", "@/b.wav"}, true, false},
        {"extended header in any case", "#extm3u\n#EXTINF:1,t\n/a\n", false, {"/a"}, false, true},
        {"comments and blank lines", "# note\n\n   \n#EXTM3\n", true, {}, true, false},
        {"an overlong line is dropped whole", longLine + "\n/ok\n", true, {"/ok"}, false, false},
        {"no final newline", "/last", true, {"/last"}, false, false},
        {"a line holding a NUL is skipped",
         std::string("/a\0b\n/ok\n", 9),
         true,
         {"/ok"},
         false,
         false},
        {"byte-order mark before the header",
         "\xEF\xBB\xBF#EXTM3U\n/a\n",
         true,
         {"/a"},
         false,
         true},
        {"byte-order mark before an entry", "\xEF\xBB\xBF/a\n", true, {"/a"}, false, false},
    };
    const std::string folder = scratch + "/lists";
    fs::create_directories(folder);
    for (const M3uCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder + "/p.m3u";
        // Every row overwrites the same file; opening the stream truncates what the last row
        // wrote.
        writeText(path, c.text);
        UserPlaylist playlist;
        playlist.setPath(wide(path).c_str(), true);
        playlist.relative = c.relativeBefore;
        // An entry from before the read, which must be gone afterwards: reading replaces the
        // references and does not append to them.
        playlist.addPath(L"stale");
        ASSERT_TRUE(readPlaylistFile(engine, playlist));
        std::vector<std::string> entries;
        for (auto& reference : playlist.references)
            entries.push_back(narrow(reference.path.c_str()));
        std::vector<std::string> expected;
        for (const std::string& entry : c.entries) {
            // substr(1) keeps the slash, so "@/a.wav" becomes folder + "/a.wav", and "^/b.wav"
            // becomes scratch + "/b.wav", the resolved form of "../b.wav".
            if (entry[0] == '@')
                expected.push_back(folder + entry.substr(1));
            else if (entry[0] == '^')
                expected.push_back(scratch + entry.substr(1));
            else
                expected.push_back(entry);
        }
        EXPECT_EQ(entries, expected);
        EXPECT_EQ(playlist.relative, c.relativeAfter);
        EXPECT_EQ(playlist.extended, c.extended);
    }
}

TEST_F(AddingFiles, PlaylistFilesThatAreNotRead) {
    UserPlaylist noPath;
    // With no path there is nothing to read, which counts as success.
    EXPECT_TRUE(readPlaylistFile(engine, noPath));

    UserPlaylist dirty;
    dirty.setPath(wide(root + "/sub/list.m3u").c_str(), true);
    // Unsaved changes win over the file: the call succeeds without reading. The file holds two
    // entries, so a count of 1 shows that "kept" was not replaced.
    dirty.dirty = true;
    dirty.addPath(L"kept");
    EXPECT_TRUE(readPlaylistFile(engine, dirty));
    EXPECT_EQ(dirty.references.size(), 1u);

    UserPlaylist other;
    other.setPath(wide(root + "/pl.xspf").c_str(), true);
    // This file exists, so the refusal comes from its format and not from a failed open.
    EXPECT_FALSE(readPlaylistFile(engine, other));

    UserPlaylist missing;
    missing.setPath(wide(root + "/none.m3u").c_str(), true);
    EXPECT_FALSE(readPlaylistFile(engine, missing));

    UserPlaylist bare;
    // An extension with no name in front of it is refused.
    bare.setPath(L".m3u", true);
    EXPECT_FALSE(readPlaylistFile(engine, bare));
}

} // namespace
