/*
 * Checks UserPlaylist against a library of twelve songs: its history of mixes, how references find
 * their songs, the binary record it reads and writes, and when it counts as loaded. The fixture
 * fills the library and installs a text hook before each test, and the tests then work on a
 * playlist through its public fields. Record tests use the write and read helpers, or build
 * records of older versions byte by byte. A history read from a record has to be relinked while
 * the engine is marked as loading, which the read helper takes care of.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cwchar>
#include <string>
#include <vector>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "library/model/by_songs.h"
#include "library/model/user_playlist.h"
#include "library/records/column_layout.h"
#include "library/records/localized_string.h"
#include "tests/library/record_test_support.h"
#include "tests/library/thrown_text.h"

using namespace Tonvale;
using recordtest::ByteBuilder;
using recordtest::Bytes;
using recordtest::Library;

namespace {

// Returns a new array with one extra element for the terminator wcscpy writes, and keeps no
// pointer to it. Id 40128 gives a format with a slot, so a title test can see the name filled in;
// another id gives T and the number, so 7 becomes T7.
wchar_t* playlistHook(int id) {
    std::wstring text = id == 40128 ? L"Playlist \"%ls\"" : L"T" + std::to_wstring(id);
    auto* copy = new wchar_t[text.size() + 1];
    wcscpy(copy, text.c_str());
    return copy;
}

class UserPlaylistTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook goes in before the reset, so texts fetched earlier are dropped and the next
        // fetch goes through the hook.
        setLocalizedStringHook(playlistHook);
        IString::resetAll();
        // Song i gets the path /m/s<i>.mp3 and the title S<i>. Tests rely on this match, for
        // instance when /m/s3.mp3 has to find songs[3].
        for (int i = 0; i < 12; ++i)
            songs.push_back(lib.addSong(L"/m", (L"s" + std::to_wstring(i) + L".mp3").c_str(),
                                        (L"S" + std::to_wstring(i)).c_str(), L"Ann", L"X",
                                        L"Rock"));
    }
    void TearDown() override {
        // Without this reset, texts made by playlistHook could live on into a later test.
        setLocalizedStringHook(nullptr);
        IString::resetAll();
    }

    // Takes the list by value and moves it into the mix. The result is a unique_ptr because
    // pushHistory takes over the entry it is given.
    std::unique_ptr<Playlist> fixed(std::vector<Song*> list, const wchar_t* title) {
        return std::make_unique<Playlist>(std::move(list), title);
    }

    // The engine may be null, which gives a record without a mix. The bytes are returned by value,
    // as the output buffer ends with this call.
    Bytes write(UserPlaylist& playlist, const Engine* engine) {
        BufferDataOutput out;
        playlist.write(out, engine);
        return out.bytes();
    }

    // Reads as the cache does: the history relinks while the engine loads.
    std::unique_ptr<UserPlaylist> read(const Bytes& bytes) {
        auto playlist = std::make_unique<UserPlaylist>();
        BufferDataInput in(bytes.data(), int(bytes.size()));
        playlist->read(in);
        // EXPECT is used because ASSERT macros return without a value and so do not compile in a
        // function that returns something.
        EXPECT_FALSE(in.failed()) << in.errorText();
        // The flag is set around the relinking only, so the rest of a test sees the engine in its
        // normal state.
        lib.engine.loading = true;
        playlist->relinkHistory(lib.engine);
        lib.engine.loading = false;
        return playlist;
    }

    Library lib;
    std::vector<Song*> songs;
};

// Lists the stored path of each reference in order, with or without a resolved song, so two
// playlists can be compared without regard to Song pointers.
std::vector<std::wstring> paths(const UserPlaylist& playlist) {
    std::vector<std::wstring> out;
    for (const SongReference& reference : playlist.references)
        out.push_back(reference.path);
    return out;
}

TEST_F(UserPlaylistTest, HistoryKeepsTenAndDropsWhatFollowedTheCurrentEntry) {
    UserPlaylist playlist;
    // Entry i holds songs[i], so an entry can be told by its first song. The result is the index
    // of the new current entry: 0 to 9 while there is room, then 9 again, as the eleventh push
    // first drops the oldest.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(playlist.pushHistory(fixed({songs[size_t(i)]}, L"mix")), i);
    EXPECT_EQ(playlist.pushHistory(fixed({songs[10]}, L"eleventh")), 9);
    EXPECT_EQ(playlist.history.size(), 10u);
    EXPECT_EQ(playlist.history[0]->songs[0], songs[1]) << "the oldest entry went";
    EXPECT_TRUE(playlist.dirty);
    EXPECT_TRUE(playlist.loaded) << "a filled playlist is never reloaded over its contents";
    EXPECT_EQ(playlist.getTitle(), L"eleventh");

    // The newest entry is current, so nothing lies ahead. Two steps back lead from 9 to 7, and
    // since the drop moved each entry down by one, index 7 holds songs[8].
    EXPECT_FALSE(playlist.goForward());
    EXPECT_TRUE(playlist.goBack());
    EXPECT_TRUE(playlist.goBack());
    EXPECT_EQ(playlist.historyIndex, 7);
    EXPECT_EQ(playlist.references[0].song, songs[8]);
    // A push from index 7 discards the entries at 8 and 9 and takes slot 8, which leaves nine
    // entries and nothing to go forward to.
    EXPECT_EQ(playlist.pushHistory(fixed({songs[11]}, L"new")), 8);
    EXPECT_EQ(playlist.history.size(), 9u);
    EXPECT_FALSE(playlist.canGoForward());

    // At index 0 goBack returns false and stays there, which ends the loop.
    while (playlist.goBack()) {
    }
    EXPECT_EQ(playlist.historyIndex, 0);
    EXPECT_FALSE(playlist.goBack());
    EXPECT_EQ(playlist.historyIndex, 0);
}

TEST_F(UserPlaylistTest, RemovingASongReachesEveryReferenceAndTheHistory) {
    UserPlaylist playlist;
    playlist.pushHistory(fixed({songs[0], songs[1], songs[0]}, L"mix"));
    // The push has left the playlist dirty, so the flag is cleared to show that removeSong sets it
    // by itself.
    playlist.dirty = false;
    playlist.removeSong(songs[0]);
    EXPECT_EQ(playlist.references.size(), 1u);
    EXPECT_TRUE(playlist.dirty);
    EXPECT_EQ(playlist.history[0]->songs, std::vector<Song*>{songs[1]});

    // The engine's forgetSong keeps the paths but clears the history too.
    playlist.setSongs({songs[2], songs[2]});
    // That history[0] is this mix further down rests on setSongs having left no earlier entry in
    // front of it.
    playlist.pushHistory(fixed({songs[2], songs[3]}, L"mix"));
    playlist.forgetSong(songs[2]);
    EXPECT_EQ(playlist.references.size(), 2u);
    EXPECT_EQ(playlist.references[0].song, nullptr);
    EXPECT_EQ(playlist.history[0]->songs, std::vector<Song*>{songs[3]});
    // The song pointer is null by now, but the path /m/s2.mp3 is still stored, and with an engine
    // at hand getSong can look it up.
    EXPECT_EQ(UserPlaylist::getSong(playlist.references[0], &lib.engine), songs[2])
        << "a forgotten reference may be found again by its path";
}

TEST_F(UserPlaylistTest, ReferencesResolveOnDemand) {
    UserPlaylist playlist;
    // The three paths cover a known song, a file the library lacks and a text without a folder
    // part. Only the first may resolve.
    playlist.addPath(L"/m/s3.mp3");
    playlist.addPath(L"/m/none.mp3");
    playlist.addPath(L"no-folder");
    EXPECT_FALSE(playlist.containsSong(songs[3])) << "no look-up is made";
    std::vector<Song*> found;
    // The look-up keeps what it finds in the reference. That is why containsSong, which gets no
    // engine, answers true afterwards.
    playlist.getSongs(found, &lib.engine);
    EXPECT_EQ(found, std::vector<Song*>{songs[3]});
    EXPECT_TRUE(playlist.containsSong(songs[3]));

    // With true the name is taken from the file name, without folder and extension.
    playlist.setPath(L"/lists/Road Trip.m3u", true);
    EXPECT_STREQ(playlist.getName(), L"Road Trip");
    EXPECT_EQ(playlist.getTitle(), L"Playlist \"Road Trip\"");
    // For this type the title is the bare name and does not pass through the 40128 format.
    playlist.type = 5;
    EXPECT_EQ(playlist.getTitle(), L"Road Trip");
}

TEST_F(UserPlaylistTest, RecordRoundTripsWithTheCurrentMixOnly) {
    UserPlaylist playlist;
    playlist.setName(L"Party");
    playlist.setPath(L"/lists/party.m3u", false);
    playlist.fileTime = 1200000000;
    playlist.creationTime = 1100000000;
    playlist.extended = true;
    playlist.storedFlag = true;
    playlist.setUserField(200, L"mood", L"loud");
    playlist.setColumnLayout(new ColumnLayout());
    // This older entry is there to be left out. The index therefore comes back as 0, although it
    // is 1 in the playlist that was written.
    playlist.pushHistory(fixed({songs[5]}, L"old"));
    // songs[0] is passed apart from the mix's own list, so it must not turn up among the songs
    // read back.
    playlist.pushHistory(std::make_unique<BySongs>(
        std::vector<MusicData*>{songs[0]}, std::vector<Song*>{songs[1], songs[2]}, L"Party", 3));
    Bytes bytes = write(playlist, &lib.engine);
    auto back = read(bytes);
    EXPECT_STREQ(back->getName(), L"Party");
    EXPECT_STREQ(back->path.get(), L"/lists/party.m3u");
    EXPECT_EQ(back->creationTime, 1100000000);
    EXPECT_TRUE(back->loaded);
    EXPECT_TRUE(back->extended);
    EXPECT_TRUE(back->storedFlag);
    EXPECT_EQ(back->getUserField(200, L"mood"), L"loud");
    ASSERT_EQ(back->history.size(), 1u) << "only the current entry is kept";
    EXPECT_EQ(back->historyIndex, 0);
    ASSERT_TRUE(back->hasMix());
    EXPECT_EQ(back->getCurrentMix()->songs, (std::vector<Song*>{songs[1], songs[2]}));
    EXPECT_EQ(paths(*back), paths(playlist));
    // Writing the copy again also covers fields without a check of their own, such as the file
    // time and the column layout: one lost in reading would change the bytes.
    EXPECT_EQ(write(*back, &lib.engine), bytes);

    // Without an engine there is no mix in the record.
    auto plain = read(write(playlist, nullptr));
    EXPECT_TRUE(plain->history.empty());
    EXPECT_EQ(plain->historyIndex, -1);
}

TEST_F(UserPlaylistTest, OlderVersionsTakeTheirDefaults) {
    // Version 5: storedFlag, loaded, extended, relative, fields, then the base.
    Bytes v5 = ByteBuilder()
                   .byte(5)
                   .boolean(true)
                   .boolean(true)
                   .boolean(false)
                   .boolean(true)
                   .byte(0)
                   .text(L"Five")
                   .text(L"")
                   .longValue(1234)
                   .intValue(1)
                   .text(L"/m/s1.mp3")
                   .bytes();
    auto five = read(v5);
    EXPECT_EQ(five->creationTime, 1234) << "the file time stands in for the creation time";
    EXPECT_TRUE(five->storedFlag);
    EXPECT_TRUE(five->relative);
    // An empty path text comes back as a null pointer, whereas the empty name further down comes
    // back as an empty string.
    EXPECT_EQ(five->path, nullptr);
    EXPECT_EQ(paths(*five), std::vector<std::wstring>{L"/m/s1.mp3"});

    // Version 6 has its creation time right after the version byte, so 99 must win over the file
    // time 1234.
    Bytes v6 = ByteBuilder()
                   .byte(6)
                   .longValue(99)
                   .boolean(false)
                   .boolean(false)
                   .boolean(false)
                   .boolean(false)
                   .byte(0)
                   .text(L"")
                   .text(L"")
                   .longValue(1234)
                   .intValue(0)
                   .bytes();
    auto six = read(v6);
    EXPECT_EQ(six->creationTime, 99);
    EXPECT_STREQ(six->getName(), L"");

    // Version 1: name, path, time and references only; an empty path adds
    // nothing.
    Bytes v1 = ByteBuilder()
                   .byte(1)
                   .text(L"One")
                   .text(L"/p.m3u")
                   .longValue(5)
                   .intValue(2)
                   .text(L"")
                   .text(L"/a")
                   .bytes();
    auto one = read(v1);
    EXPECT_FALSE(one->loaded);
    EXPECT_EQ(paths(*one), std::vector<std::wstring>{L"/a"});
}

TEST_F(UserPlaylistTest, BadRecordsThrowTheirText) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* text;
    };
    // Versions 0 and 8 lie just outside the range, as 1, 2 and 7 pass the version check in the
    // other cases. In the mix case the 9 is read as the version of the mix, and in the last case
    // one field is announced, whose id 202 is refused.
    const std::vector<Case> cases = {
        {"version 0", ByteBuilder().byte(0).bytes(), "Unsupported version (UserPlaylist)"},
        {"version 8", ByteBuilder().byte(8).bytes(), "Unsupported version (UserPlaylist)"},
        {"reference count beyond the record",
         ByteBuilder().byte(1).text(L"n").text(L"").longValue(0).intValue(0x7FFFFFFF).bytes(),
         "Bad playlist record"},
        {"negative reference count",
         ByteBuilder().byte(1).text(L"n").text(L"").longValue(0).intValue(-1).bytes(),
         "Bad playlist record"},
        {"bad mix version", ByteBuilder().byte(7).boolean(true).byte(9).bytes(),
         "Unsupported BySongs version"},
        {"catalog results field", ByteBuilder().byte(2).byte(1).byte(202).bytes(),
         "UserPlaylist::readCustomField"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserPlaylist playlist;
        BufferDataInput in(c.bytes.data(), int(c.bytes.size()));
        EXPECT_EQ(recordtest::thrownText([&] { playlist.read(in); }), c.text);
    }
}

TEST_F(UserPlaylistTest, ADirtyPlaylistIsNeverReloaded) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char folder[] = "/tmp/user_playlist_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string file = std::string(folder) + "/list.m3u";
    FILE* out = fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fclose(out);
    struct stat facts;
    ASSERT_EQ(stat(file.c_str(), &facts), 0);

    UserPlaylist playlist;
    playlist.setPath(toWideString(file).c_str(), false);
    playlist.loaded = true;
    // The file's own time makes the playlist count as current. With true, isLoaded compares the
    // two times; with false it goes without that comparison, which is why the older fileTime below
    // gives both answers.
    playlist.fileTime = int32_t(facts.st_mtime);
    EXPECT_TRUE(playlist.isLoaded(true));
    playlist.fileTime -= 10; // the file changed on disk
    EXPECT_FALSE(playlist.isLoaded(true));
    EXPECT_TRUE(playlist.isLoaded(false));
    playlist.setSongs({songs[0]});
    EXPECT_TRUE(playlist.isLoaded(true)) << "unsaved contents win";
    // rmdir takes only an empty folder, so the file goes first.
    remove(file.c_str());
    rmdir(folder);
}

} // namespace

namespace {

TEST_F(UserPlaylistTest, ProfileNeedsSixSongsAndOtherLibrariesLeave) {
    for (Song* song : songs) {
        // All songs get the same values, so whether a profile exists depends on the number of
        // songs found.
        song->flags |= Song::Analyzed;
        for (int i = 0; i < analysisValueCount; ++i)
            song->analysis[i] = int16_t(100 + i);
    }
    lib.engine.updateStatistics();
    UserPlaylist playlist;
    // Five songs and the path of s5.mp3 make six; /elsewhere/x.mp3 matches nothing and does not
    // count. Without the last two references five are left, and the profile made before has to go.
    playlist.setSongs({songs[0], songs[1], songs[2], songs[3], songs[4]});
    playlist.addPath(L"/m/s5.mp3"); // resolved on demand
    playlist.addPath(L"/elsewhere/x.mp3");
    playlist.updateProfile(lib.engine);
    EXPECT_NE(playlist.getProfile(), nullptr);
    playlist.references.pop_back();
    playlist.references.pop_back();
    playlist.updateProfile(lib.engine);
    EXPECT_EQ(playlist.getProfile(), nullptr);

    // Songs that carry another engine as their owner leave with it.
    Engine other(nullptr, false, true);
    songs[1]->setCustomFieldPointer(Song::FieldOwningEngine, &other);
    playlist.dirty = false;
    playlist.removeSongsOfEngine(&other);
    EXPECT_EQ(playlist.references.size(), 4u);
    EXPECT_TRUE(playlist.dirty);
    // The field points at the local engine, which ends before the fixture does. Left in place, it
    // would dangle.
    songs[1]->removeCustomField(Song::FieldOwningEngine);

    UserPlaylist copy;
    // The copy starts with a mix to show that copyPaths throws the history away and puts the index
    // back to -1.
    copy.pushHistory(fixed({songs[9]}, L"mix"));
    copy.copyPaths(playlist);
    EXPECT_EQ(paths(copy), paths(playlist));
    EXPECT_TRUE(copy.history.empty());
    EXPECT_EQ(copy.historyIndex, -1);
    EXPECT_TRUE(copy.loaded);
    copy.unload();
    EXPECT_FALSE(copy.loaded);
    EXPECT_TRUE(copy.references.empty());
}

} // namespace
