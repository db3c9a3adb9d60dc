// The engine's defaults, state operations, custom fields, text pool and the
// answers a missing listener gives.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "library/model/word_index.h"
#include "library/records/column_layout.h"
#include "library/records/device_thunk.h"
#include "library/records/song_lyrics.h"
#include "library/records/watch_folder.h"
#include "tests/library/engine_test_library.h"

using namespace enginetest;

TEST(EngineTest, NewEngineIsEmptyAndClean) {
    // The two flags end up in different members: false, true here comes out as archive false and
    // device true, which the checks below tell apart. Swapping them at a call would still compile.
    Engine engine(nullptr, false, true);
    EXPECT_TRUE(engine.songs.empty() && engine.artists.empty() && engine.albums.empty() &&
                engine.genres.empty() && engine.userPlaylists.empty() &&
                engine.songFilters.empty() && engine.textPool.empty());
    EXPECT_TRUE(engine.albumsByFolder);
    EXPECT_EQ(engine.exactNames, 0);
    EXPECT_TRUE(engine.tryArchive);
    EXPECT_FALSE(engine.isDirty());
    EXPECT_FALSE(engine.pendingWork);
    EXPECT_TRUE(engine.device);
    EXPECT_FALSE(engine.archive);
    EXPECT_TRUE(engine.watchDefaultA && engine.watchDefaultB);
    for (int i = 0; i < statisticsValueCount; ++i) {
        EXPECT_EQ(engine.means[i], 0);
        EXPECT_EQ(engine.deviations[i], 0);
    }
    EXPECT_EQ(engine.getColumnLayout(), nullptr);
}

TEST(EngineTest, NullListenerGivesDefaults) {
    Engine engine(nullptr, false, false);
    EXPECT_EQ(engine.getHostContext(), nullptr);
    EXPECT_EQ(engine.getHostValue(), 0);
    EXPECT_EQ(engine.notifyJobStatus(nullptr, jobStatusSongChanged, nullptr), 0);
    EXPECT_EQ(getCurrentSongFilter(nullptr), nullptr);

    // A host that overrides nothing answers like no listener at all.
    EngineListener quiet;
    // These two defaults point the same way: progress answers true and isCancelled answers false,
    // so a host that leaves both alone does not stop a running job.
    EXPECT_TRUE(quiet.progress(&engine, 1, nullptr));
    EXPECT_FALSE(quiet.isCancelled(nullptr));
    EXPECT_EQ(getCurrentSongFilter(&quiet), nullptr);

    // With a real listener the answers must come from the host. The 7 and the 105 are supplied by
    // the test's own helpers and differ from the 0 that a null listener gives, so a call that
    // never reached them would show.
    RecordingListener recorder;
    TestHost host;
    TitleFilter active(L"A");
    host.active = &active;
    recorder.host = &host;
    Engine hosted(&recorder, false, false);
    EXPECT_EQ(hosted.getHostContext(), &host);
    EXPECT_EQ(hosted.getHostValue(), 7);
    EXPECT_EQ(hosted.notifyJobStatus(nullptr, jobStatusWorkersDone, nullptr), 105);
    EXPECT_EQ(getCurrentSongFilter(&recorder), &active);
}

TEST(EngineTest, StateOperations) {
    Engine engine(nullptr, false, false);
    // A new engine already sorts albums by folder, so setting true is no change: the setter
    // returns false and touches neither the dirty state nor modifiedTime. The call with false
    // below is a real change and does both.
    EXPECT_FALSE(engine.setAlbumsByFolder(true));
    EXPECT_FALSE(engine.isDirty());
    EXPECT_EQ(engine.modifiedTime, 0);
    EXPECT_TRUE(engine.setAlbumsByFolder(false));
    EXPECT_TRUE(engine.isDirty());
    EXPECT_NE(engine.modifiedTime, 0);
    EXPECT_FALSE(engine.albumsByFolder);

    Engine pending(nullptr, false, false);
    EXPECT_TRUE(pending.markDirty(true));
    // Marking again with false does not take back the pending work that the first call asked for.
    // pendingWork stays set, so a later plain change cannot cancel it.
    EXPECT_TRUE(pending.markDirty(false));
    EXPECT_TRUE(pending.pendingWork);

    Engine versions(nullptr, false, false);
    Genre* genre = versions.getGenre(L"Rock", nullptr);
    Artist* artist = versions.getArtist(L"Band", nullptr);
    genre->serverValue1 = 4;
    genre->serverValue2 = 5;
    artist->serverExtra = 6;
    // Version 0 on a new engine is a no-op: the engine stays clean and the 5 in serverValue2
    // survives. The later call with 3 stores the version, marks the engine dirty and zeroes
    // serverValue2 and serverExtra, but leaves the 4 in serverValue1.
    versions.setServerDataVersion(0);
    EXPECT_FALSE(versions.isDirty());
    EXPECT_EQ(genre->serverValue2, 5);
    versions.setServerDataVersion(3);
    EXPECT_TRUE(versions.isDirty());
    EXPECT_EQ(versions.serverDataVersion, 3);
    EXPECT_EQ(genre->serverValue1, 4);
    EXPECT_EQ(genre->serverValue2, 0);
    EXPECT_EQ(artist->serverExtra, 0u);

    EXPECT_TRUE(Engine::isArtistOrAlbumKind(1));
    EXPECT_TRUE(Engine::isArtistOrAlbumKind(2));
    EXPECT_FALSE(Engine::isArtistOrAlbumKind(0));
    EXPECT_FALSE(Engine::isArtistOrAlbumKind(5));

    DeviceThunk thunk;
    Engine mirror(nullptr, false, true);
    mirror.deviceThunk = &thunk;
    EXPECT_FALSE(mirror.isDirty());
    // Nothing marks the engine itself here. isDirty also looks at the attached thunk, so a change
    // recorded there is enough to make the engine report unsaved work.
    thunk.modified = true;
    EXPECT_TRUE(mirror.isDirty());
}

TEST(EngineTest, ChangedOnDiskFollowsTheCacheFile) {
    Engine engine(nullptr, false, false);
    // Without a cache path there is nothing to compare, and the answer is false rather than an
    // error.
    EXPECT_FALSE(engine.isChangedOnDisk());

    // This has to be a writable array, because mkdtemp replaces the six X characters in place with
    // the name it picked.
    char folder[] = "/tmp/engine-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/cache.tqlib";
    std::wstring widePath = toWideString(path);
    engine.setCachePath(widePath.c_str());
    EXPECT_FALSE(engine.isChangedOnDisk()); // no file yet

    { std::ofstream(path) << "x"; }
    struct stat record;
    ASSERT_EQ(stat(path.c_str(), &record), 0);
    // The engine compares the file with the stamp it last saw. Storing the current stamp by hand
    // stands for a load or save that has just happened, so the next check finds no difference.
    engine.cacheStampLastSeen = stampCacheFile(widePath.c_str());
    EXPECT_FALSE(engine.isChangedOnDisk());

    // The file is moved 100 seconds into the past, not the future. An older file must count as
    // changed too, which a plain "newer than" comparison would miss. The access time is kept as it
    // was.
    struct utimbuf times = {record.st_atime, record.st_mtime - 100};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    EXPECT_TRUE(engine.isChangedOnDisk());
    // The flag stays until a load or save clears it.
    ASSERT_EQ(utime(path.c_str(), nullptr), 0);
    // Deleting the file makes the check below meaningful: a path without a file answered false
    // earlier, so a true answer now can come only from the remembered flag. The file must also go
    // before rmdir, which refuses a folder that is not empty.
    unlink(path.c_str());
    EXPECT_TRUE(engine.isChangedOnDisk());
    rmdir(folder);

    EXPECT_STREQ(engine.cachePath.get(), widePath.c_str());
    engine.setCachePath(nullptr);
    EXPECT_EQ(engine.cachePath, nullptr);
}

TEST(EngineTest, LyricIndexing) {
    Engine engine(nullptr, false, false);
    Song* song = addSong(engine, {L"/m", L"a.mp3"});
    // The flag is set by hand, without an index. Turning indexing off while it is already off must
    // not reach the songs, so the flag has to survive the first call below.
    song->flags |= Song::HasLyrics;
    engine.dirty = false;

    engine.setLyricIndexing(false);
    EXPECT_FALSE(engine.isDirty());
    EXPECT_TRUE(song->flags & Song::HasLyrics);

    engine.setLyricIndexing(true);
    ASSERT_NE(engine.wordIndex, nullptr);
    EXPECT_TRUE(engine.isDirty());
    WordIndex* index = engine.wordIndex.get();
    engine.dirty = false;
    // Turning indexing on twice keeps the same index object. A rebuilt one would throw away the
    // collected words and leave pointers such as index dangling, so the test compares addresses
    // and not just presence.
    engine.setLyricIndexing(true);
    EXPECT_EQ(engine.wordIndex.get(), index);
    EXPECT_FALSE(engine.isDirty());

    // Switching off a live index does three things together: it frees the index, marks the engine
    // dirty and clears HasLyrics on the songs, so no song claims lyrics that can no longer be
    // looked up.
    engine.setLyricIndexing(false);
    EXPECT_EQ(engine.wordIndex, nullptr);
    EXPECT_TRUE(engine.isDirty());
    EXPECT_FALSE(song->flags & Song::HasLyrics);
}

TEST(EngineTest, WordIndexDropsTheSongWhenTheEngineGoes) {
    auto engine = std::make_unique<Engine>(nullptr, false, false);
    Song* song = addSong(*engine, {L"/m", L"a.mp3"});
    engine->setLyricIndexing(true);
    auto lyrics = std::make_unique<SongLyrics>();
    lyrics->words = {"love", "night"};
    // release hands the lyrics to the song, which keeps the bare pointer in a custom field. From
    // here on the test must not free them; they go when the engine does.
    song->setCustomFieldPointer(Song::FieldLyrics, lyrics.release());
    engine->wordIndex->words["love"].push_back({song, 2});
    // The entry without a song sits under a word that the removal below is not asked about, so it
    // has to be left alone.
    engine->wordIndex->words["night"].push_back({nullptr, 1});

    SongLyrics record;
    record.words = {"love", "missing"};
    // The words to clear are taken from the record passed in, not from the song's own lyrics.
    // "love" loses its entry, "missing" has no entry and passes quietly, and "night" is untouched
    // because this record does not name it. Afterwards the record's own word list is empty.
    removeSongWords(&record, song, engine->wordIndex.get());
    EXPECT_TRUE(engine->wordIndex->words["love"].empty());
    EXPECT_EQ(engine->wordIndex->words["night"].size(), 1u);
    EXPECT_TRUE(record.words.empty());
    removeSongWords(nullptr, song, engine->wordIndex.get());
    engine.reset(); // walks the songs' lyrics before it frees them
}

TEST(EngineTest, CustomFieldsRoundTrip) {
    Engine engine(nullptr, false, false);
    engine.setUserField(Engine::FieldUserFields, L"owner", L"me");
    auto* layout = new ColumnLayout();
    layout->setColumnCount(1);
    layout->firstValues[0] = 3;
    layout->secondValues[0] = 120;
    // The engine takes the layout over, which is why the test never deletes it, and
    // getColumnLayout returns this very object and not a copy.
    engine.setColumnLayout(layout);
    EXPECT_EQ(engine.getColumnLayout(), layout);
    engine.setCustomField(5, 42);

    BufferDataOutput out;
    engine.writeCustomFields(out, nullptr);
    // Three fields, in first-set order: 200 (map), 201 (layout), 5 (int).
    const std::vector<unsigned char> expected = {
        3, 200, 1, 0, 0, 0, 1, 0, 5, 'o', 'w', 'n',  'e',  'r',  0,    2, 'm', 'e', 201, 1, 0,
        0, 0,   1, 0, 0, 0, 3, 0, 0, 0,   120, 0xFF, 0xFF, 0xFF, 0xFF, 1, 5,   0,   0,   0, 42};
    // Comparing exact bytes pins the stored format. A round trip alone would still pass if the
    // writer and the reader changed together, yet saved libraries would become unreadable.
    EXPECT_EQ(out.bytes(), expected);

    Engine copy(nullptr, false, false);
    BufferDataInput in(out.data(), static_cast<int>(out.size()));
    copy.readCustomFields(in, nullptr);
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(copy.getUserField(Engine::FieldUserFields, L"owner"), L"me");
    ASSERT_NE(copy.getColumnLayout(), nullptr);
    EXPECT_EQ(copy.getColumnLayout()->count, 1);
    EXPECT_EQ(copy.getColumnLayout()->secondValues[0], 120);
    EXPECT_EQ(copy.getCustomField(5), 42);

    // Writing the copy again must give identical bytes, which shows that reading keeps the order
    // of the fields as well as their values.
    BufferDataOutput again;
    copy.writeCustomFields(again, nullptr);
    EXPECT_EQ(again.bytes(), out.bytes());

    // An empty user map is not stored; the layout always is; the host's
    // object never is.
    Engine sparse(nullptr, false, false);
    sparse.setUserField(Engine::FieldUserFields, L"k", L"v");
    // Setting an empty text takes the key out again, so the map exists but holds nothing, which is
    // the state the writer has to skip.
    sparse.setUserField(Engine::FieldUserFields, L"k", L"");
    sparse.setCustomField(Engine::FieldHostObject, reinterpret_cast<CustomFieldValue>(&engine));
    sparse.setColumnLayout(new ColumnLayout());
    BufferDataOutput few;
    sparse.writeCustomFields(few, nullptr);
    const std::vector<unsigned char> layoutOnly = {1, 201,  1,    0,    0,    0,
                                                   0, 0xFF, 0xFF, 0xFF, 0xFF, 1};
    EXPECT_EQ(few.bytes(), layoutOnly);

    // A damaged layout fails the read with its own text.
    const unsigned char badVersion[] = {1, 201, 2};
    BufferDataInput bad(badVersion, sizeof badVersion);
    Engine victim(nullptr, false, false);
    // The error is thrown as a bare const char*. A handler for std::exception would not catch it,
    // so callers of readCustomFields need one for this type.
    EXPECT_THROW(victim.readCustomFields(bad, nullptr), const char*);
}

TEST(EngineTest, TextPoolSharesOneCopyPerText) {
    Engine engine(nullptr, false, false);
    std::wstring folder = L"/music/a";
    const wchar_t* first = engine.internText(folder.c_str());
    folder[1] = L'M'; // the pool holds its own copy
    EXPECT_STREQ(first, L"/music/a");
    // These checks compare addresses, not contents. Equal texts share one pointer, so users of the
    // pool may test for equality by pointer; a difference in case makes a separate text.
    EXPECT_EQ(engine.internText(L"/music/a"), first);
    EXPECT_NE(engine.internText(L"/Music/a"), first);
    // Each new text gets the next number, starting at 1. The repeated "/music/a" and the null used
    // none up, so "x.mp3" further down becomes 3.
    EXPECT_EQ(engine.textPool.at(L"/music/a"), 1);
    EXPECT_EQ(engine.textPool.at(L"/Music/a"), 2);
    EXPECT_EQ(engine.internText(nullptr), nullptr);

    // A song loaded with texts someone else owns keeps working once they go.
    Song song;
    {
        std::wstring loaded = L"/music/a", name = L"x.mp3";
        song.directory = loaded.c_str();
        song.fileName = name.c_str();
        // Interning swaps the song's two pointers for pool copies. It has to run before the block
        // ends, since the strings they point to die there and the checks below would read freed
        // memory.
        engine.internSongTexts(&song);
    }
    EXPECT_EQ(song.directory, first);
    EXPECT_STREQ(song.fileName, L"x.mp3");
    EXPECT_EQ(engine.textPool.at(L"x.mp3"), 3);
}

namespace {

// Counts how many of the engine's held objects are destroyed.
int destroyed = 0;

struct CountedPlaylist : UserPlaylist {
    ~CountedPlaylist() override { ++destroyed; }
};
struct CountedFilter : SongFilter {
    CountedFilter() : SongFilter(songFilterKindStored) {}
    ~CountedFilter() override { ++destroyed; }
};

} // namespace

TEST(EngineTest, DestructionFreesWhatTheEngineHolds) {
    // The counter is shared by the whole file, so it starts from zero here to make the result
    // independent of a repeated run.
    destroyed = 0;
    {
        Engine engine(nullptr, false, false);
        addSong(engine, {L"/m", L"a.mp3"});
        engine.addPlaylist(std::make_unique<CountedPlaylist>());
        engine.addSongFilter(std::make_unique<CountedFilter>());
        engine.watchFolders.push_back(std::make_unique<WatchFolder>());
        engine.serverArtists.push_back(std::make_unique<Artist>());
        // The archive is a complete engine owned by the outer one, with a song of its own, so
        // destruction has to work through both levels.
        engine.archiveEngine = std::make_unique<Engine>(nullptr, true, false);
        addSong(*engine.archiveEngine, {L"/m", L"b.mp3"});
        EXPECT_EQ(engine.addPlaylist(nullptr), nullptr);
    }
    // Only the playlist and the filter count themselves, hence 2. The null playlist was refused
    // with a null answer and adds nothing.
    EXPECT_EQ(destroyed, 2);
}

TEST(EngineTest, CloseArchiveAllowsAnotherAttempt) {
    Engine engine(nullptr, false, false);
    engine.tryArchive = false;
    engine.closeArchive(); // nothing loaded: nothing changes
    EXPECT_FALSE(engine.tryArchive);
    // With an archive present, closing frees it and sets tryArchive back to true, so a later
    // request may load it again. The call above, with nothing loaded, had to leave the false in
    // place.
    engine.archiveEngine = std::make_unique<Engine>(nullptr, true, false);
    engine.closeArchive();
    EXPECT_EQ(engine.archiveEngine, nullptr);
    EXPECT_TRUE(engine.tryArchive);
}

TEST(EngineTest, IsDirectory) {
    EXPECT_FALSE(isDirectory(nullptr));
    EXPECT_TRUE(isDirectory(L"/tmp"));
    EXPECT_FALSE(isDirectory(L"/definitely/not/here"));
    // This path exists on Linux but is a file, so existence alone is not enough for a true answer.
    EXPECT_FALSE(isDirectory(L"/proc/self/status"));
}
