/*
 * Checks how albums are stored, kept in order, compared, looked up and summarised. The record
 * tests write an album to bytes and read it back, or read hand-built bytes of older versions. The
 * other tests mostly add songs through Library, which puts songs of the same folder and album name
 * into one Album and keeps the album lists of the artists in step. The map of old album numbers
 * lives outside the albums, so the test that installs it also removes it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "foundation/platform_layer.h"
#include "library/model/genre_filter.h"
#include "library/model/orderings.h"
#include "tests/library/record_test_support.h"

using namespace Tonvale;
using recordtest::ByteBuilder;
using recordtest::Bytes;
using recordtest::Library;

TEST(AlbumRecord, RoundTripAndOlderLayouts) {
    Album album;
    album.setName(L"Blue");
    album.extra = 0x80000001u;
    album.setUserField(Album::FieldUserFields, L"k", L"v");
    Bytes bytes = recordtest::writeRecord(album);
    // The custom fields block comes first, then extra, then the name. extra has its top bit set
    // and must come through as the same 32 bits in a signed int32_t.
    EXPECT_EQ(bytes, ByteBuilder()
                         .byte(1)
                         .byte(200)
                         .byte(1)
                         .intValue(1)
                         .text(L"k")
                         .text(L"v")
                         .intValue(int32_t(0x80000001u))
                         .text(L"Blue")
                         .bytes());

    struct Case {
        const char* what;
        int version;
        Bytes bytes;
        const wchar_t* name; // null: no name
        bool userFields;
    };
    // From version 26 the block leads the record; before that extra comes first. Version 4 has one
    // more number ahead of the name, so there 7 is extra and 12 the old album number. A block
    // without fields is the single byte 0.
    const Case cases[] = {
        {"v32 as written", 32, bytes, L"Blue", true},
        {"v26 has the block", 26, bytes, L"Blue", true},
        {"v25 has no block", 25, ByteBuilder().intValue(7).text(L"Old").bytes(), L"Old", false},
        {"v5 has no old number", 5, ByteBuilder().intValue(7).text(L"Old").bytes(), L"Old", false},
        {"v4 carries its old number", 4,
         ByteBuilder().intValue(7).intValue(12).text(L"Old").bytes(), L"Old", false},
        {"empty name reads as none", 32, ByteBuilder().byte(0).intValue(7).text(L"").bytes(),
         nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BufferDataInput input(c.bytes.data(), int(c.bytes.size()));
        Album copy;
        copy.read(input, c.version);
        EXPECT_FALSE(input.failed());
        EXPECT_EQ(input.available(), 0);
        if (c.name) {
            EXPECT_STREQ(copy.name.get(), c.name);
        } else {
            EXPECT_EQ(copy.name, nullptr);
        }
        EXPECT_EQ(copy.hasUserFields(Album::FieldUserFields), c.userFields);
        // Writing uses the current layout, so records from before version 26 cannot come back byte
        // for byte.
        if (c.version == 32 && c.name) {
            EXPECT_EQ(recordtest::writeRecord(copy), bytes);
        }
    }
}

TEST(AlbumRecord, OldNumbersEnterTheMapOnlyWhileInstalled) {
    Bytes record = ByteBuilder().intValue(0).intValue(12).text(L"Old").bytes();
    {
        BufferDataInput input(record.data(), int(record.size()));
        Album album;
        album.read(input, 4);
        EXPECT_FALSE(hasAlbumNumberMap());
    }
    // The map must be in place before the read, because a read without it does not create one, as
    // shown above. The inner block ends the album's life before the look-up that follows it.
    installAlbumNumberMap();
    {
        BufferDataInput input(record.data(), int(record.size()));
        Album album;
        album.read(input, 4);
        EXPECT_EQ(findAlbumByOldNumber(12), &album);
    }
    // A freed album leaves the map.
    EXPECT_EQ(findAlbumByOldNumber(12), nullptr);
    removeAlbumNumberMap();
}

TEST(AlbumRecord, RecommendableAlbumStoresHostTextsFirst) {
    RecommendableAlbum album;
    album.setName(L"N");
    // The album takes over the text given to reset, so it gets a heap copy and not the literal. In
    // the record B goes ahead of A, and both go ahead of the block.
    album.hostTextA.reset(wstrdup(L"a"));
    album.hostTextB.reset(wstrdup(L"b"));
    Bytes bytes = recordtest::writeRecord(album);
    EXPECT_EQ(bytes, ByteBuilder().text(L"b").text(L"a").byte(0).intValue(0).text(L"N").bytes());
    BufferDataInput input(bytes.data(), int(bytes.size()));
    RecommendableAlbum copy;
    copy.read(input, 32);
    EXPECT_STREQ(copy.hostTextA.get(), L"a");
    EXPECT_STREQ(copy.hostTextB.get(), L"b");
    EXPECT_EQ(recordtest::writeRecord(copy), bytes);
}

TEST(AlbumSongs, TrackOrderAndArtistLists) {
    Library lib;
    Song* second = lib.addSong(L"/a", L"2.mp3", L"Two", L"Band", L"Album", L"G", 2);
    Album* album = second->album;
    Song* first = lib.addSong(L"/a", L"1.mp3", L"One", L"Band", L"Album", L"G", 1);
    Song* alsoTwo = lib.addSong(L"/a", L"3.mp3", L"Three", L"Guest", L"Album", L"G", 2);
    ASSERT_EQ(first->album, album);
    ASSERT_EQ(alsoTwo->album, album);
    // An equal track goes in front of the listed one.
    EXPECT_EQ(album->songs, (std::vector<Song*>{first, alsoTwo, second}));
    EXPECT_EQ(alsoTwo->artist->albums, std::vector<Album*>{album});

    // Sharing the artist is not enough: this song is not in the album's list, so nothing is
    // removed and the artist keeps the album.
    Song stranger;
    stranger.artist = second->artist;
    EXPECT_FALSE(album->removeSong(&stranger));
    EXPECT_EQ(second->artist->albums, std::vector<Album*>{album});

    EXPECT_TRUE(album->hasMixedArtists());
    EXPECT_EQ(album->countArtists(), 2);
    EXPECT_EQ(album->getCommonArtist(), nullptr);
    EXPECT_EQ(album->getLastTrackNumber(), 2);
    EXPECT_FALSE(album->removeSong(second)); // removed, but it was not the first song
    // This was the guest's only song here, so the album leaves that artist's list too. One song
    // remains, and its artist is the common one.
    album->removeSong(alsoTwo);
    EXPECT_TRUE(alsoTwo->artist->albums.empty());
    EXPECT_EQ(album->getCommonArtist(), first->artist);
    // A track of -1 sorts before track 1, so the song moves to the front and the last track number
    // drops from 2 to 1.
    second->track = -1;
    album->addSong(second);
    album->sortSongs();
    EXPECT_EQ(album->songs.front(), second);
    EXPECT_EQ(album->getLastTrackNumber(), 1);
}

TEST(AlbumSongs, SummariesOfEmptyAndSmallAlbums) {
    Library lib;
    Album empty;
    EXPECT_FALSE(empty.hasMixedGenres());
    EXPECT_FALSE(empty.hasMixedArtists());
    EXPECT_EQ(empty.getCommonArtist(), nullptr);
    // With no songs there is none that could break the condition, so both answers are true.
    EXPECT_TRUE(empty.isFullyProcessed());
    EXPECT_TRUE(empty.allSongsHaveOrbin());
    EXPECT_EQ(empty.getOrbinText(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(empty.getLastTrackNumber(), 0);

    Song* one = lib.addSong(L"/o", L"1.mp3", L"1", L"A", L"Album", L"Rock");
    Album* album = one->album;
    EXPECT_FALSE(album->hasMixedGenres());
    EXPECT_EQ(album->getOrbinText(), "");
    one->flags |= Song::HasOrbin;
    for (int i = 0; i < 16; ++i)
        one->orbin[i] = uint8_t(i);
    Song* two = lib.addSong(L"/o", L"2.mp3", L"2", L"A", L"Album", L"Jazz");
    two->flags |= Song::HasOrbin;
    std::memcpy(two->orbin, one->orbin, 16);
    EXPECT_EQ(album->getOrbinText(), "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(album->hasMixedGenres());
    // Equal tracks: the later song went in front.
    EXPECT_EQ(album->findSongWithGenre(two->genre), 0);
    EXPECT_EQ(album->findSongWithGenre(one->genre), 1);
    EXPECT_EQ(album->findSongWithGenre(nullptr), -1);

    EXPECT_FALSE(album->isFullyProcessed());
    // A failed song counts as finished just as a processed one does. The album is still not done
    // here, because the second song has neither flag.
    one->flags |= Song::Failed;
    EXPECT_FALSE(album->isFullyProcessed());
    two->flags |= Song::Processed;
    EXPECT_TRUE(album->isFullyProcessed());
}

TEST(AlbumOrder, CompareByNameAndFolder) {
    Library lib;
    // Both albums have the same sort name, so the folder decides. By character code 'Z' (90) comes
    // before 'a' (97); the expected order is the reverse, so folders are compared without regard
    // to case.
    Song* z = lib.addSong(L"/Z", L"1.mp3", L"T", L"A", L"The Same", L"G");
    Song* a = lib.addSong(L"/a", L"2.mp3", L"T", L"A", L"same", L"G");
    Album songless1, songless2;
    songless1.setName(L"Same");
    songless2.setName(L"Same");
    EXPECT_LT(Album::compare(a->album, z->album, true), 0);
    EXPECT_EQ(Album::compare(a->album, z->album, false), 0);
    EXPECT_EQ(Album::compare(a->album, a->album, true), 0);
    EXPECT_EQ(Album::compare(z->album, &songless1, true), -1);
    EXPECT_EQ(Album::compare(&songless1, z->album, true), 1);
    // Without songs there is no folder to go by. Which album comes first is left open, but
    // swapping the arguments must flip the sign, or a sort would have no consistent order.
    int r = Album::compare(&songless1, &songless2, true);
    EXPECT_NE(r, 0);
    EXPECT_EQ(Album::compare(&songless2, &songless1, true), -r);
}

TEST(AlbumLookUp, FindAlbumsByKey) {
    Library lib;
    Song* song = lib.addSong(L"/music/x", L"t.mp3", L"T", L"Band", L"Album", L"G");
    lib.addSong(L"/music/y", L"u.mp3", L"U", L"Other", L"The Album", L"G");
    lib.addSong(L"/music/z", L"v.mp3", L"V", L"Band", L"Second", L"G");
    std::sort(lib.engine.songs.begin(), lib.engine.songs.end(), ByPointee<SongFileCompare>());

    struct Case {
        std::wstring key;
        int count;
    };
    // A key is a file path, an album name, or artist and album joined by "@@". Case and a leading
    // "The" do not matter for album names, so "album" finds both "Album" and "The Album"; naming
    // the artist narrows that to 1. A third part after a second "@@" matches nothing.
    const Case cases[] = {
        {L"/music/x/t.mp3", 1},  {L"album", 2},           {L"The ALBUM", 2},
        {L"Band@@The Album", 1}, {L"Band@@Second@@x", 0}, {L"Nobody@@Album", 0},
        {L"Band@@second", 1},    {L"Nothing", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        // The number of artists is taken before the look-up to show that an unknown name such as
        // "Nobody" adds no artist to the engine.
        size_t artists = lib.engine.artists.size();
        std::vector<Album*> out{nullptr}; // appended to
        EXPECT_EQ(findAlbumsByKey(lib.engine, c.key, out), c.count);
        EXPECT_EQ(out.size(), size_t(c.count) + 1);
        EXPECT_EQ(lib.engine.artists.size(), artists);
    }
    std::vector<Album*> out;
    findAlbumsByKey(lib.engine, L"/music/x/t.mp3", out);
    EXPECT_EQ(out, std::vector<Album*>{song->album});
}

TEST(AlbumProfile, NeedsSixSongs) {
    Library lib;
    for (int i = 0; i < 35; ++i)
        lib.engine.deviations[i] = 1;
    Album* album = nullptr;
    // The profile is updated after each song: with 1 to 5 analysed songs it must stay null, and
    // the sixth (i == 5) brings it into being.
    for (int i = 0; i < 6; ++i) {
        std::wstring file = L"s" + std::to_wstring(i) + L".mp3";
        Song* song = lib.addSong(L"/p", file.c_str(), L"T", L"A", L"Album", L"G", int16_t(i));
        for (int16_t& value : song->analysis)
            value = 4;
        song->flags |= Song::Analyzed;
        album = song->album;
        album->updateProfile(lib.engine);
        EXPECT_EQ(album->profile != nullptr, i == 5) << i;
    }
}

TEST(AlbumSongs, CountArtistsPastTheFixedList) {
    // 40 artists, each on two songs, and a song without one.
    Album album;
    std::vector<Artist> artists(40);
    std::vector<Song> songs(81);
    // k % 40 runs through the artists twice, so songs 40 to 79 add no new one and the count is 40.
    // Cut to 33 songs, no artist repeats and it is 33. The vectors have their full size from the
    // start, since growing them would move the elements and leave these pointers stale.
    for (size_t k = 0; k < 80; ++k) {
        songs[k].artist = &artists[k % 40];
        album.songs.push_back(&songs[k]);
    }
    album.songs.push_back(&songs[80]);
    EXPECT_EQ(album.countArtists(), 40);
    album.songs.resize(33);
    EXPECT_EQ(album.countArtists(), 33);
    album.songs.clear();
    EXPECT_EQ(album.countArtists(), 0);
}
