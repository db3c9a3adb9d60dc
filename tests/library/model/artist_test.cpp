/*
 * Checks how artists are stored across record versions, how their albums and songs are gathered,
 * and which profile they end up with. The record tests compare written bytes with hand-built ones
 * and read them back, down to records cut off at every length. The tests on albums and songs build
 * them through Library and then change artists, flags or roles by hand to see what the artist's
 * methods still return. Profiles come from the artist's analysed songs when there are enough of
 * them, and otherwise from values sent by a server.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "library/model/genre_filter.h"
#include "tests/library/record_test_support.h"

using namespace Tonvale;
using recordtest::ByteBuilder;
using recordtest::Bytes;
using recordtest::Library;

namespace {

// left, when given, receives the number of unread bytes; a value other than 0 means the layout was
// read differently from how it was built.
std::unique_ptr<Artist> readArtist(const Bytes& bytes, int version, int64_t* left = nullptr) {
    BufferDataInput input(bytes.data(), int(bytes.size()));
    auto artist = std::make_unique<Artist>();
    artist->read(input, version);
    EXPECT_FALSE(input.failed()) << input.errorText();
    if (left) *left = input.available();
    return artist;
}

// Appends the time, the server's artist id, the type, a true boolean, 35 doubles and an integer
// count. In memory the count follows the doubles: value 34 is 34 * 0.5 = 17 and value 35 is 40.
void serverPart(ByteBuilder& b) {
    b.longValue(1500000000).intValue(31).intValue(2).boolean(true);
    for (int i = 0; i < 35; ++i)
        b.doubleValue(i * 0.5);
    b.intValue(40);
}

} // namespace

TEST(ArtistRecord, NewArtistWritesTheShortRecord) {
    Artist artist;
    artist.setName(L"X");
    Bytes bytes = recordtest::writeRecord(artist);
    // The text is a two-byte length and 'X'. The 17 zeros after it are the extra number (4), an
    // empty custom fields block (1), the flags (4) and the server time (8). A server time of 0
    // ends the server part there, and no artist id follows.
    EXPECT_EQ(bytes, (Bytes{0, 1, 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    int64_t left = -1;
    auto copy = readArtist(bytes, 32, &left);
    EXPECT_EQ(left, 0);
    EXPECT_STREQ(copy->getName(), L"X");
    EXPECT_EQ(copy->serverProfile, nullptr);
}

TEST(ArtistRecord, FullRecordRoundTripsAndHiddenIsNotStored) {
    Artist artist;
    artist.setName(L"The Band");
    artist.serverExtra = 0xDEADBEEF;
    artist.flags = Artist::Hidden | Artist::HasArtistId | Artist::ServerProfileUsed | 0x100;
    for (int i = 0; i < 16; ++i)
        artist.artistId[i] = uint8_t(i + 1);
    artist.serverTime = 1400000000;
    artist.serverArtistId = 77;
    artist.type = 3;
    artist.serverProfile.reset(new double[Artist::serverProfileSize]);
    for (int i = 0; i < 35; ++i)
        artist.serverProfile[i] = -1000.25 + i;
    artist.serverProfile[35] = 12;
    // The first element is the number of ids that follow, so two related artists need three
    // elements.
    auto* related = new int32_t[3]{2, 501, 502};
    artist.setCustomFieldPointer(Artist::FieldRelatedArtists, related);
    artist.setUserField(Artist::FieldUserFields, L"k", L"v");
    artist.setCustomField(42, 9);

    Bytes bytes = recordtest::writeRecord(artist);
    auto copy = readArtist(bytes, 32);
    // The copy has lost the Hidden flag and still gives the same bytes, so the flag is left out
    // when writing and not just ignored when reading.
    EXPECT_EQ(recordtest::writeRecord(*copy), bytes);
    EXPECT_EQ(copy->flags, artist.flags & ~Artist::Hidden);
    EXPECT_FALSE(copy->isHidden());
    EXPECT_EQ(copy->getArtistIdText(), formatOrbin(artist.artistId));
    EXPECT_EQ(copy->serverProfile[35], 12);
    EXPECT_EQ(copy->getCustomFieldPointer<int32_t>(Artist::FieldRelatedArtists)[2], 502);
    EXPECT_EQ(copy->getUserField(Artist::FieldUserFields, L"k"), L"v");
}

TEST(ArtistRecord, OlderVersionsReadTheirOwnLayouts) {
    struct Case {
        const char* what;
        int version;
        Bytes bytes;
        uint32_t flags;
        int32_t serverTime;
        bool serverProfile;
        bool field42;
        uint8_t firstIdByte;
    };
    ByteBuilder v25;
    v25.text(L"A").intValue(0x10);
    serverPart(v25);
    ByteBuilder v27;
    v27.text(L"A").intValue(5).byte(1).byte(42).intValue(3).intValue(0x8);
    serverPart(v27);
    // The layout grows with the version: the name alone, then the server time from 13, flags by
    // 25, the custom fields block ahead of the flags from 26, an extra number before the block
    // from 27, and 16 id bytes at the end from 30. Versions 29 and 30 get the same flags, yet only
    // 30 reads the id. A server time of 0 means that no further server values follow.
    const Case cases[] = {
        {"v12 name only", 12, ByteBuilder().text(L"A").bytes(), 0, 0, false, false, 0},
        {"v13 server time", 13, ByteBuilder().text(L"A").longValue(0).bytes(), 0, 0, false, false,
         0},
        {"v25 flags and server part", 25, v25.bytes(), 0x10, 1500000000, true, false, 0},
        {"v26 block then flags", 26,
         ByteBuilder().text(L"A").byte(1).byte(42).intValue(3).intValue(0x8).longValue(0).bytes(),
         0x8, 0, false, true, 0},
        {"v29 holds no artist id", 29,
         ByteBuilder().text(L"A").intValue(5).byte(0).intValue(0x8).longValue(0).bytes(), 0x8, 0,
         false, false, 0},
        {"v30 reads the artist id", 30,
         ByteBuilder()
             .text(L"A")
             .intValue(5)
             .byte(0)
             .intValue(0x8)
             .longValue(0)
             .repeat(16, 0x7E)
             .bytes(),
         0x8, 0, false, false, 0x7E},
        {"v27 with server part", 27, v27.bytes(), 0x8, 1500000000, true, true, 0},
        {"empty name", 12, ByteBuilder().text(L"").bytes(), 0, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t left = -1;
        auto artist = readArtist(c.bytes, c.version, &left);
        EXPECT_EQ(left, 0);
        // An empty name is kept as an empty text and not as null, unlike the name of an album.
        EXPECT_NE(artist->name, nullptr);
        EXPECT_EQ(artist->flags, c.flags);
        EXPECT_EQ(artist->serverTime, c.serverTime);
        EXPECT_EQ(artist->serverProfile != nullptr, c.serverProfile);
        EXPECT_EQ(artist->getCustomField(42) != 0, c.field42);
        EXPECT_EQ(artist->artistId[0], c.firstIdByte);
        if (c.serverProfile) {
            EXPECT_EQ(artist->serverArtistId, 31);
            EXPECT_EQ(artist->type, 2u);
            EXPECT_EQ(artist->serverProfile[34], 17.0);
            EXPECT_EQ(artist->serverProfile[35], 40.0);
        }
    }
}

TEST(ArtistCustomFields, RelatedArtists) {
    Artist artist;
    artist.setCustomFieldPointer(Artist::FieldRelatedArtists, new int32_t[1]{0});
    BufferDataOutput out;
    artist.writeCustomFields(out, nullptr);
    EXPECT_EQ(out.bytes(), (Bytes{1, 200, 0, 0, 0, 0}));

    // The record ends right after the count, so -1 and 1000000 are both impossible. The error is a
    // thrown text, not the input's failed state, hence the catch for const char*.
    for (int32_t count : {-1, 1000000}) {
        Bytes bad = ByteBuilder().byte(1).byte(200).intValue(count).bytes();
        BufferDataInput input(bad.data(), int(bad.size()));
        Artist other;
        const char* thrown = nullptr;
        try {
            other.readCustomFields(input, nullptr);
        } catch (const char* text) {
            thrown = text;
        }
        ASSERT_NE(thrown, nullptr) << count;
        EXPECT_STREQ(thrown, "Bad related artists");
    }

    // The owning engine is never stored.
    Library lib;
    Artist owned;
    owned.setCustomFieldPointer(Artist::FieldOwningEngine, &lib.engine);
    BufferDataOutput none;
    owned.writeCustomFields(none, nullptr);
    EXPECT_EQ(none.bytes(), Bytes{0});
}

TEST(ArtistAlbums, AlbumsStayOrderedAndUnique) {
    Library lib;
    Song* late = lib.addSong(L"/z", L"1.mp3", L"T", L"Band", L"Same", L"G");
    Song* early = lib.addSong(L"/a", L"2.mp3", L"T", L"Band", L"Same", L"G");
    Song* other = lib.addSong(L"/m", L"3.mp3", L"T", L"Band", L"An Other", L"G");
    Artist* band = late->artist;
    ASSERT_EQ(band->albums.size(), 3u);
    // Sort names first ("An Other" sorts as "Other"), then the first songs' folders.
    EXPECT_EQ(band->albums[0], other->album);
    EXPECT_EQ(band->albums[1], early->album);
    EXPECT_EQ(band->albums[2], late->album);
    // Adding an album that is already listed changes nothing.
    band->addAlbum(early->album);
    EXPECT_EQ(band->albums.size(), 3u);

    // A song that moves away leaves its album pruned from the artist.
    Artist* solo = lib.engine.getArtist(L"Solo", nullptr);
    // Only the song's artist changes here; both artists' album lists stay as they were until
    // pruneAlbums drops the album that has no song by this artist left.
    late->artist = solo;
    band->pruneAlbums();
    EXPECT_EQ(band->albums.size(), 2u);
    band->removeAlbum(other->album);
    EXPECT_EQ(band->albums, std::vector<Album*>{early->album});
}

namespace {

// Refuses songs of one genre.
struct RefuseGenre : GenreFilter {
    // Genres are compared by address, so this must be the very Genre object that the songs point
    // to; the filter does not own it.
    const Genre* refused;
    explicit RefuseGenre(const Genre* genre) : refused(genre) {}
    bool accepts(const Song* song) override { return song->genre != refused; }
};

} // namespace

TEST(ArtistSongs, RolesCountsAndFilters) {
    Library lib;
    Song* conducted = lib.addSong(L"/c", L"1.mp3", L"One", L"Main", L"Album", L"Refused");
    Song* plain = lib.addSong(L"/c", L"2.mp3", L"Two", L"Main", L"Album", L"Kept");
    Artist* conductor = lib.engine.getArtist(L"Maestro", nullptr);
    conducted->setCustomFieldPointer(Song::FieldConductor, conductor);
    // The conductor has no songs as main artist, so the album is listed under him by hand.
    conductor->addAlbum(conducted->album);

    RefuseGenre filter(conducted->genre);
    std::vector<Song*> out;
    int count = 0;
    // The counter takes in the song that the filter refuses, while the list does not: count is 1
    // and out stays empty. The second song has no conductor and adds to neither. Filter and
    // counter may both be null, as the next call shows.
    conductor->collectSongs(out, &filter, &count, RoleConductor);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(out.empty());
    conductor->collectSongs(out, nullptr, nullptr, RoleConductor);
    EXPECT_EQ(out, std::vector<Song*>{conducted});

    Artist* main = plain->artist;
    EXPECT_EQ(main->getSongs(nullptr).size(), 2u);
    EXPECT_TRUE(main->hasSongRefusedBy(filter));
    // A hidden song no longer counts as refused, and its genre drops out when the genres are
    // rebuilt. getSongs further down still returns it.
    conducted->flags |= Song::Hidden;
    EXPECT_FALSE(main->hasSongRefusedBy(filter));
    main->rebuildGenres();
    EXPECT_EQ(main->genres, std::vector<Genre*>{plain->genre});
    // With the every-role view the conductor's album songs count too.
    int saved = artistRoleView;
    artistRoleView = RoleAny;
    EXPECT_EQ(conductor->getSongs(nullptr), std::vector<Song*>{conducted});
    artistRoleView = saved;
}

TEST(ArtistProfile, SongProfileBeforeServerProfile) {
    struct Case {
        int analysed;
        bool serverProfile;
        bool expectProfile;
        bool serverUsed;
    };
    // Six analysed songs are enough for a profile of their own, which wins even when server values
    // exist. With five, the server values step in and set ServerProfileUsed; without them there is
    // no profile. The profile's count tells the sources apart: 6 songs, or the 9 stored at index
    // 35.
    const Case cases[] = {
        {6, true, true, false},
        {5, true, true, true},
        {5, false, false, false},
        {6, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.analysed << " analysed, server " << c.serverProfile);
        Library lib;
        for (int i = 0; i < 35; ++i)
            lib.engine.deviations[i] = 1;
        Artist* artist = nullptr;
        for (int i = 0; i < 6; ++i) {
            std::wstring file = L"s" + std::to_wstring(i) + L".mp3";
            Song* song =
                lib.addSong(L"/p", file.c_str(), L"T", L"Profiled", L"Album", L"G", int16_t(i));
            for (int16_t& value : song->analysis)
                value = 10;
            // Songs that are not analysed still count in songCount, which is 6 in every case.
            if (i < c.analysed) song->flags |= Song::Analyzed;
            artist = song->artist;
        }
        if (c.serverProfile) {
            artist->serverProfile.reset(new double[Artist::serverProfileSize]());
            artist->serverProfile[0] = 3;
            artist->serverProfile[35] = 9;
        }
        artist->updateProfile(lib.engine, true);
        EXPECT_EQ(artist->songCount, 6);
        EXPECT_EQ(artist->profile != nullptr, c.expectProfile);
        EXPECT_EQ((artist->flags & Artist::ServerProfileUsed) != 0, c.serverUsed);
        if (artist->profile) {
            EXPECT_EQ(artist->profile->count, c.serverUsed ? 9 : 6);
        }
        EXPECT_EQ(artist->genres.size(), 1u);
    }
}

TEST(ArtistProfile, ServerProfileIsNormalised) {
    Artist artist;
    double means[35] = {};
    double deviations[35] = {};
    means[0] = 10;
    deviations[0] = 4;
    deviations[1] = 2;
    EXPECT_EQ(artist.makeServerProfile(means, deviations), nullptr);
    artist.serverProfile.reset(new double[Artist::serverProfileSize]());
    // Each value becomes (value - mean) / deviation: (18 - 10) / 4 = 2 and (5 - 0) / 2 = 2.5.
    // Where the deviation is 0 the result is 0, so the 99 has no effect. The count loses its
    // fraction, 7.9 giving 7.
    artist.serverProfile[0] = 18;
    artist.serverProfile[1] = 5;
    artist.serverProfile[2] = 99; // deviation 0
    artist.serverProfile[35] = 7.9;
    auto profile = artist.makeServerProfile(means, deviations);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->values[0], 2.0);
    EXPECT_EQ(profile->values[1], 2.5);
    EXPECT_EQ(profile->values[2], 0.0);
    EXPECT_EQ(profile->count, 7);
}

TEST(ArtistRecord, EveryTruncationFailsCleanly) {
    Artist artist;
    artist.setName(L"Cut");
    // A server time other than 0 brings the server part into the record, and the id flag brings in
    // the id bytes. Together with the two custom fields this lets the cuts fall inside every kind
    // of value.
    artist.serverTime = 5;
    artist.serverProfile.reset(new double[Artist::serverProfileSize]());
    artist.setHasArtistId(true);
    artist.setCustomFieldPointer(Artist::FieldRelatedArtists, new int32_t[3]{2, 1, 2});
    artist.setUserField(Artist::FieldUserFields, L"k", L"v");
    Bytes full = recordtest::writeRecord(artist);
    // cut stops one short of the full size, because the whole record would read without failing. A
    // cut may show up as a thrown text or as the input's failed state; either is accepted, but a
    // short record must not pass as complete.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        Bytes part(full.begin(), full.begin() + long(cut));
        BufferDataInput input(part.data(), int(part.size()));
        Artist copy;
        bool failed = false;
        try {
            copy.read(input, 32);
            failed = input.failed();
        } catch (const char*) {
            failed = true;
        }
        EXPECT_TRUE(failed) << cut;
    }
}
