// The library refresh: changed files read again, moved files followed,
// vanished songs and playlists removed, lyrics re-read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "foundation/platform_layer.h"
#include "library/lyrics/lyric_statistics.h"
#include "library/records/engine_listener.h"
#include "library/records/song_lyrics.h"
#include "tests/library/fake_tag_writer.h"
#include "tests/library/rich_library.h"
#include "tests/platform/scratch_folder.h"

namespace {

using namespace Tonvale;
using faketags::TagValues;

// Files of a scratch folder whose "tags" the test decides by file name.
struct Disk {
    ScratchFolder folder;
    // The key is the bare file name, so files of the same name in different folders share one set
    // of tags. This map is declared before the lookup that reads it, so it is destroyed after it.
    std::map<std::wstring, TagValues> tags;
    faketags::ScopedFormatLookup formats{
        [](const std::wstring& path) { return path.size() > 4; },
        [this](const std::wstring& path, bool) -> TagWriter* {
            // Cuts the path after its last slash. Without a slash, find_last_of gives npos, npos +
            // 1 wraps to 0, and the whole string is looked up. A file without an entry gets no
            // writer, so it can be on disk and still have no readable tags.
            auto found = tags.find(path.substr(path.find_last_of(L'/') + 1));
            return found == tags.end() ? nullptr : new faketags::FakeTagWriter(found->second);
        }};

    std::wstring path() const { return toWideString(folder.path()); }
    // The default time equals the one song() records, so a file counts as unchanged unless the
    // test passes another time.
    void file(const std::string& name, time_t modified = 1000000) {
        // The unnamed stream closes at the end of this statement. It has to be closed before utime
        // runs, or its late write would replace the chosen time with the current one.
        std::ofstream(folder / name) << "audio";
        struct utimbuf times = {modified, modified};
        utime((folder / name).c_str(), &times);
    }
    Song* song(Engine& engine, const std::string& name, const wchar_t* album = L"Album") {
        Song* made = richlibrary::addSong(engine, path(), toWideString(name), L"Title", L"Artist",
                                          album, L"Rock", 1);
        made->modifiedTime = 1000000;
        engine.sortSongs();
        return made;
    }
};

// Title, album and genre repeat what Disk::song() gives by default, so the artist alone shows
// whether the tags were read.
TagValues tagsOf(const wchar_t* artist) {
    TagValues values;
    values.title = L"Title";
    values.artist = artist;
    values.album = L"Album";
    values.genre = L"Rock";
    return values;
}

class Host : public EngineListener {
public:
    bool locateFile(Engine*, wchar_t* buffer, void*) override {
        if (moveTo.empty()) return false;
        wcsncpy(buffer, moveTo.c_str(), locateFileBufferSize - 1);
        return true;
    }
    // The count drops before it is tested. From 1 it reaches 0 on the first call and asks to stop;
    // from the default -1 it runs away from 0, so the refresh goes on.
    bool progress(Engine*, int, void*) override { return --stopAfter != 0; }
    std::wstring moveTo;
    int stopAfter = -1;
};

TEST(EngineRefreshTest, OnlyChangedFilesAreReadAgain) {
    Disk disk;
    Engine engine(nullptr, false, false);
    disk.file("same.mp3");
    disk.file("changed.mp3", 2000000);
    Song* same = disk.song(engine, "same.mp3");
    Song* changed = disk.song(engine, "changed.mp3");
    // Both files now carry the new artist. If "same" keeps the old one, its file was not read,
    // rather than read and found equal.
    disk.tags[L"same.mp3"] = tagsOf(L"New Artist");
    disk.tags[L"changed.mp3"] = tagsOf(L"New Artist");
    // Cleared after the songs are set up, so that the dirty flag checked below comes from the
    // refresh.
    engine.dirty = false;

    EXPECT_TRUE(engine.refresh(false, nullptr));
    EXPECT_STREQ(same->artist->getName(), L"Artist");
    EXPECT_STREQ(changed->artist->getName(), L"New Artist");
    EXPECT_EQ(changed->modifiedTime, 2000000);
    EXPECT_TRUE(engine.isDirty());

    // With true as the third argument the file is read although its time still matches the
    // recorded 1000000.
    EXPECT_TRUE(engine.refreshSong(same, nullptr, true, nullptr));
    EXPECT_STREQ(same->artist->getName(), L"New Artist");
}

TEST(EngineRefreshTest, MissingFilesGoUnlessTheHostFindsThem) {
    Disk disk;
    Host host;
    Engine engine(&host, false, false);
    Song* moved = disk.song(engine, "old.mp3", L"Kept");
    mkdir((disk.folder / "elsewhere").c_str(), 0700);
    // This file gets no entry in the tags, so the album name "Kept" checked below has to come from
    // the song's own record.
    disk.file("elsewhere/new.mp3");
    host.moveTo = toWideString(disk.folder / "elsewhere/new.mp3");
    Album* oldAlbum = moved->album;

    // The result is false although the song was followed to its new place, so the move has to be
    // read from the song's own fields.
    EXPECT_FALSE(engine.refreshSong(moved, nullptr, false, nullptr));
    EXPECT_STREQ(moved->fileName, L"new.mp3");
    EXPECT_EQ(std::wstring(moved->directory), toWideString(disk.folder / "elsewhere"));
    ASSERT_TRUE(moved->album);
    EXPECT_STREQ(moved->album->getName(), L"Kept");
    EXPECT_NE(moved->album, oldAlbum);
    EXPECT_EQ(engine.albums.size(), 1u); // the emptied album went

    host.moveTo.clear();
    Song* gone = disk.song(engine, "gone.mp3");
    {
        // The setting outlives this test, so its old value is put back. The check in between is an
        // EXPECT, which does not leave the block early and skip that.
        bool saved = removeMissingItems;
        removeMissingItems = false;
        EXPECT_FALSE(engine.refresh(false, nullptr));
        removeMissingItems = saved;
    }
    // The missing song must come first: with stopAfter at 1 the first progress call already asks
    // to stop, and a song further back might not have been looked at by then.
    EXPECT_EQ(engine.getSongIndex(gone), 0);
    // Stopped after the first song, the songs found missing still go.
    host.stopAfter = 1;
    EXPECT_TRUE(engine.refresh(false, nullptr));
    EXPECT_EQ(engine.songs.size(), 1u);
    EXPECT_EQ(engine.songs[0].get(), moved);
}

TEST(EngineRefreshTest, PlaylistFilesAreReadAgainOrDropped) {
    Disk disk;
    Engine engine(nullptr, false, false);
    disk.file("list.m3u", 3000000);
    // Writing the entries sets the file's time to the present, replacing the 3000000 above. That
    // is why the test asks below only for a fileTime other than 0.
    std::ofstream(disk.folder / "list.m3u") << "a.mp3\nb.mp3\n";
    auto playlist = std::make_unique<UserPlaylist>();
    playlist->setPath(toWideString(disk.folder / "list.m3u").c_str(), true);
    // The engine takes over the playlist, while the raw pointer lets the test check later that the
    // same object was refilled and not exchanged for another.
    UserPlaylist* kept = engine.addPlaylist(std::move(playlist));
    auto missing = std::make_unique<UserPlaylist>();
    missing->setPath(toWideString(disk.folder / "missing.m3u").c_str(), true);
    engine.addPlaylist(std::move(missing));
    engine.dirty = false;

    EXPECT_TRUE(engine.refresh(false, nullptr));
    ASSERT_EQ(engine.userPlaylists.size(), 1u);
    EXPECT_EQ(engine.userPlaylists[0].get(), kept);
    // Neither a.mp3 nor b.mp3 is a song of this library or a file in the folder, yet both lines
    // count as references.
    EXPECT_EQ(kept->references.size(), 2u);
    EXPECT_NE(kept->fileTime, 0);
    EXPECT_TRUE(engine.isDirty());
}

TEST(EngineRefreshTest, LyricsAreReadAgainIntoTheIndex) {
    Disk disk;
    Engine engine(nullptr, false, false);
    engine.setLyricIndexing(true);
    disk.file("a.mp3");
    disk.file("b.mp3");
    Song* sung = disk.song(engine, "a.mp3");
    Song* silent = disk.song(engine, "b.mp3");
    // Both songs start with the same indexed words and the flag set, so any difference after the
    // refresh comes from the tags: one file has new lyrics, the other none.
    for (Song* song : {sung, silent}) {
        setSongLyrics(engine.wordIndex.get(), song, L"river stone");
        song->flags |= Song::HasLyrics;
    }
    TagValues words = tagsOf(L"Artist");
    words.lyrics = L"fire rain";
    disk.tags[L"a.mp3"] = words;
    disk.tags[L"b.mp3"] = tagsOf(L"Artist");

    engine.refreshLyrics();
    EXPECT_TRUE(sung->flags & Song::HasLyrics);
    EXPECT_FALSE(silent->flags & Song::HasLyrics);
    EXPECT_FALSE(silent->getCustomFieldPointer<SongLyrics>(Song::FieldLyrics));
    auto* record = sung->getCustomFieldPointer<SongLyrics>(Song::FieldLyrics);
    ASSERT_TRUE(record);
    EXPECT_GT(hitCount(engine.wordIndex.get(), "fire", record), 0);
    // Finding "fire" alone would also pass if the new words were added to the old ones; "river" at
    // 0 shows that the old ones left the index.
    EXPECT_EQ(hitCount(engine.wordIndex.get(), "river", record), 0);
}

TEST(EngineRefreshTest, FullLocationsNeedAFileName) {
    Engine engine(nullptr, false, false);
    Song* song = richlibrary::addSong(engine, L"/m", L"a.mp3", L"T", L"A", L"B", L"G", 1);
    engine.sortSongs();
    // "/n/" has a folder but no name, and "plain" a name but no folder. The accepted path is cut
    // at its last separator, which may be a backslash: "/n\b.mp3" becomes "/n" and "b.mp3".
    EXPECT_FALSE(engine.setSongFullLocation(song, L"/n/"));
    EXPECT_FALSE(engine.setSongFullLocation(song, L"plain"));
    EXPECT_TRUE(engine.setSongFullLocation(song, L"/n\\b.mp3"));
    EXPECT_STREQ(song->directory, L"/n");
    EXPECT_STREQ(song->fileName, L"b.mp3");
}

} // namespace
