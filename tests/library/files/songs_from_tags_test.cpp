// Songs filled from what a tag reader offers, and the library objects that
// follow them (artists, albums, genres and role artists made and removed).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "foundation/encodings.h"
#include "library/files/songs_from_tags.h"
#include "library/files/tag_payloads.h"
#include "library/records/fingerprint.h"
#include "tests/library/engine_test_library.h"
#include "tests/library/fake_tag_writer.h"

namespace {

using namespace Tonvale;
using enginetest::holds;
using enginetest::narrow;
using faketags::FakeTagWriter;
using faketags::TagValues;

// A song the way the adding of files makes it, before its tags are read.
struct Fixture {
    Engine engine{nullptr, false, false};
    std::vector<std::unique_ptr<Song>> owned;

    // Sets only the folder and file name, so title and artist are still null until a read fills
    // them. The engine takes ownership of the song, and the raw pointer is for use while the
    // fixture lives.
    Song* song(const wchar_t* folder, const wchar_t* file) {
        auto made = std::make_unique<Song>();
        made->directory = engine.internText(folder);
        made->fileName = engine.internText(file);
        Song* raw = made.get();
        std::vector<std::unique_ptr<Song>> batch;
        batch.push_back(std::move(made));
        engine.addSongs(std::move(batch));
        return raw;
    }

    // Hands the reader in directly, so the path is not used to find one. The result tells whether
    // the read counts as a change, which is narrower than whether any field differs.
    bool read(Song* target, const TagValues& values) {
        FakeTagWriter decoder(values);
        return updateSongFromTags(engine, L"/unused", *target, &decoder, nullptr, false);
    }
};

// Sets the process-wide artist-role view for one test.
struct RoleView {
    // The view is a global that outlives the test. Restoring it in the destructor also covers a
    // test that returns early from a failed ASSERT.
    explicit RoleView(int role) { artistRoleView = role; }
    ~RoleView() { artistRoleView = RoleMainArtist; }
};

// Fills all four names, so no default applies unless a test blanks one. A test can then vary a
// single value and put any difference down to it.
TagValues basic(const wchar_t* title = L"Title") {
    TagValues values;
    values.title = title;
    values.artist = L"Artist";
    values.album = L"Album";
    values.genre = L"Rock";
    return values;
}

TEST(SongsFromTags, TitleComesFromTheTagOrTheFileName) {
    struct Case {
        const wchar_t* file;
        const wchar_t* tag;
        const wchar_t* title;
        bool defaulted;
    };
    // From a file name, underscores become spaces, runs of spaces shrink to one and only the last
    // extension goes, so "a.b.mp3" gives "a.b". A name without an extension, or with nothing
    // before it, gives "Untitled". A tag of blanks counts as empty. A real tag is trimmed at its
    // ends only and keeps its inner double space.
    const Case cases[] = {
        {L"My_Song  Title.mp3", L"", L"My Song Title", true},
        {L"no extension", L"", L"Untitled", true},
        {L".mp3", L"", L"Untitled", true},
        {L"a.b.mp3", L" \t ", L"a.b", true},
        {L"x.mp3", L"  Real  Name ", L"Real  Name", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.file));
        Fixture f;
        Song* song = f.song(L"/m", c.file);
        TagValues values = basic(c.tag);
        // Starting without an album lets the second read change the album alone, with the title
        // tag as it was.
        values.album = L"";
        f.read(song, values);
        EXPECT_EQ(narrow(song->getTitle()), narrow(c.title));
        EXPECT_EQ((song->flags & Song::TitleDefaulted) != 0, c.defaulted);
        // An album tag being present or not does not touch the title's bit.
        values.album = L"Album";
        f.read(song, values);
        EXPECT_EQ((song->flags & Song::TitleDefaulted) != 0, c.defaulted);
    }
}

TEST(SongsFromTags, NumbersAreStoredAsTheLibraryKeepsThem) {
    struct Case {
        int year;
        int16_t storedYear;
        int bitrate;
        int16_t storedBitrate;
    };
    // Years 1 and 98 gain 1900, while 0 and 99 are stored as they are. Bit rates are divided by
    // 1000 and cut toward zero: 320999 gives 320, 999 gives 0 and -1500 gives -1.
    const Case cases[] = {
        {98, 1998, 128000, 128},   {99, 99, 999, 0},     {0, 0, 0, 0},
        {1999, 1999, 320999, 320}, {1, 1901, -1500, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        Fixture f;
        Song* song = f.song(L"/m", L"a.mp3");
        TagValues values = basic();
        values.year = c.year;
        values.bitrate = c.bitrate;
        values.duration = 245;
        f.read(song, values);
        EXPECT_EQ(song->year, c.storedYear);
        EXPECT_EQ(song->bitRate, c.storedBitrate);
        EXPECT_EQ(song->duration, 245);
    }
}

TEST(SongsFromTags, EmptyTagsGetTheDefaultNamesAndFlags) {
    Fixture f;
    Song* song = f.song(L"/m", L"a.mp3");
    TagValues values;
    // Blanks only, which must be treated like the missing album and genre.
    values.artist = L"   ";
    EXPECT_TRUE(f.read(song, values));
    EXPECT_EQ(narrow(song->artist->getName()), "Various Artists");
    ASSERT_TRUE(song->album);
    EXPECT_EQ(narrow(song->album->getName()), "Miscellaneous");
    EXPECT_EQ(narrow(song->genre->getName()), "Miscellaneous");
    EXPECT_EQ(song->flags & (Song::TitleDefaulted | Song::ArtistDefaulted | Song::GenreDefaulted),
              Song::TitleDefaulted | Song::ArtistDefaulted | Song::GenreDefaulted);
    // The default album is an ordinary library object: the engine lists it and its artist links to
    // it, just as for a named one.
    EXPECT_TRUE(holds(f.engine.albums, song->album));
    EXPECT_EQ(song->artist->albums, std::vector<Album*>{song->album});

    // Real names must clear the three bits again, or the song would go on being treated as
    // untagged.
    f.read(song, basic());
    EXPECT_EQ(song->flags & (Song::TitleDefaulted | Song::ArtistDefaulted | Song::GenreDefaulted),
              0u);
}

TEST(SongsFromTags, ChangedNamesMoveTheSongAndDropWhatIsLeftEmpty) {
    enginetest::RecordingListener listener;
    Fixture f;
    f.engine.listener = &listener;
    RoleView view(RoleAny); // new artists are announced at creation
    Song* song = f.song(L"/m", L"a.mp3");
    Song* other = f.song(L"/m", L"b.mp3");
    EXPECT_TRUE(f.read(song, basic()));
    EXPECT_TRUE(f.read(other, basic()));
    // Kept because the song soon points to another genre. After the second move the object may be
    // gone, so the test passes the pointer only to holds and does not read through it.
    Genre* rock = song->genre;
    // Drops the notices of the setup reads, so the list compared below holds only what the two
    // moves cause.
    listener.notices.clear();

    TagValues moved = basic();
    moved.artist = L"New Artist";
    moved.album = L"New Album";
    moved.genre = L"Jazz";
    EXPECT_TRUE(f.read(song, moved));
    EXPECT_EQ(narrow(song->artist->getName()), "New Artist");
    EXPECT_EQ(narrow(song->album->getName()), "New Album");
    EXPECT_TRUE(holds(f.engine.genres, rock)); // still used by the other song

    // This was the last song under the old names, so now the old artist, album and genre go.
    // Nothing is added, because the first move already made the new ones.
    EXPECT_TRUE(f.read(other, moved));
    EXPECT_FALSE(holds(f.engine.genres, rock));
    EXPECT_EQ(f.engine.artists.size(), 1u);
    EXPECT_EQ(f.engine.albums.size(), 1u);
    EXPECT_EQ(f.engine.genres.size(), 1u);
    // The three additions come from the first move and the three removals from the second. The
    // order within each group is part of what is checked: artist, album, genre.
    const std::vector<std::string> expected = {
        "artistAdded:New Artist", "albumAdded:New Album", "genreAdded:Jazz",
        "artistRemoved:Artist",   "albumRemoved:Album",   "genreRemoved:Rock",
    };
    EXPECT_EQ(listener.notices, expected);
    EXPECT_EQ(song->artist->genres, std::vector<Genre*>{song->genre});
}

TEST(SongsFromTags, RoleArtistsFollowTheirTags) {
    Fixture f;
    Song* song = f.song(L"/m", L"a.mp3");
    TagValues values = basic();
    values.composer = L"Composer";
    values.lyricist = L"Lyricist";
    values.orchestra = L"Orchestra";
    values.conductor = L"Artist"; // the main artist in a second role
    EXPECT_TRUE(f.read(song, values));
    ASSERT_TRUE(song->getRoleArtist(Song::FieldComposer));
    EXPECT_EQ(narrow(song->getRoleArtist(Song::FieldComposer)->getName()), "Composer");
    EXPECT_EQ(narrow(song->getRoleArtist(Song::FieldLyricist)->getName()), "Lyricist");
    EXPECT_EQ(narrow(song->getRoleArtist(Song::FieldOrchestra)->getName()), "Orchestra");
    // The same name in a second role leads to the same Artist object, not to a second artist
    // called "Artist".
    EXPECT_EQ(song->getRoleArtist(Song::FieldConductor), song->artist);
    // Taken before the role is emptied, as the song's field no longer leads to the composer
    // afterwards.
    Artist* composer = song->getRoleArtist(Song::FieldComposer);
    EXPECT_EQ(composer->albums, std::vector<Album*>{song->album});
    // Reading identical role tags again must not count as a change.
    EXPECT_FALSE(f.read(song, values));

    // Emptying both roles shows the two outcomes: the composer has no other use and leaves the
    // engine, while the conductor is still the main artist and stays.
    values.composer = L"";
    values.conductor = L"";
    EXPECT_TRUE(f.read(song, values));
    EXPECT_EQ(song->getCustomField(Song::FieldComposer), 0);
    EXPECT_EQ(song->getCustomField(Song::FieldConductor), 0);
    EXPECT_FALSE(holds(f.engine.artists, composer));
    EXPECT_TRUE(holds(f.engine.artists, song->artist));
    EXPECT_EQ(f.engine.artists.size(), 3u); // Artist, Lyricist, Orchestra
}

// Follows one song through successive reads and keeps two signals apart: the returned change and
// the New flag. Here a new year is a change, whereas a new track or title is not, though the title
// can still set New.
TEST(SongsFromTags, WhatCountsAsAChange) {
    Fixture f;
    Song* song = f.song(L"/m", L"a.mp3");
    Song* second = f.song(L"/m", L"b.mp3");
    TagValues values = basic();
    values.track = 2;
    EXPECT_TRUE(f.read(song, values));
    TagValues secondValues = basic(L"Second");
    // Track 1 sorts before the first song's track 2, so the song read second must lead the album.
    secondValues.track = 1;
    f.read(second, secondValues);
    EXPECT_EQ(song->album->songs.front(), second);

    // Cleared by hand, so that if the flag is set later, one of the following reads did it.
    song->flags &= ~Song::New;
    EXPECT_FALSE(f.read(song, values)); // nothing changed

    // Track 0 sorts before the other song's 1, which brings this song to the front.
    values.track = 0; // re-sorts the album, but is no change
    EXPECT_FALSE(f.read(song, values));
    EXPECT_EQ(song->album->songs.front(), song);
    EXPECT_FALSE(song->flags & Song::New);

    values.title = L"Renamed";
    EXPECT_FALSE(f.read(song, values));
    EXPECT_TRUE(song->flags & Song::New); // unanalysed songs are new again

    values.year = 2001;
    EXPECT_TRUE(f.read(song, values));
    // A two-digit year is compared as it is stored: a change once, then
    // none, also against a four-digit tag of the same year.
    values.year = 98;
    EXPECT_TRUE(f.read(song, values));
    EXPECT_EQ(song->year, 1998);
    EXPECT_FALSE(f.read(song, values));
    values.year = 1998;
    EXPECT_FALSE(f.read(song, values));
    // 99 is stored as 99, not 1999, so it differs from the stored 1998 once and then matches
    // itself.
    values.year = 99;
    EXPECT_TRUE(f.read(song, values));
    EXPECT_FALSE(f.read(song, values));

    // Assigns rather than adds, leaving Analyzed as the only bit. New is therefore clear
    // beforehand, and the title change must not set it on an analysed song.
    song->flags = Song::Analyzed;
    values.title = L"Again";
    f.read(song, values);
    EXPECT_FALSE(song->flags & Song::New);
}

TEST(SongsFromTags, FlagsAndPlainFieldsFollowTheReader) {
    Fixture f;
    Song* song = f.song(L"/m", L"a.mp3");
    TagValues values = basic();
    values.lyrics = L"la la";
    values.vbr = true;
    values.coverArt = true;
    values.isProtected = true;
    values.readOnly = true;
    values.publisher = L"Label";
    values.partOfSet = L"1/2";
    values.trackGain = -6.5;
    // Gains and peaks test what counts as absent: NaN is stored as a value, while the 0.0 of the
    // album gain leaves its field at 0.
    values.trackPeak = std::nan("");
    values.albumGain = 0.0;
    values.albumPeak = 0.25;
    f.read(song, values);
    const uint32_t bits =
        Song::HasLyrics | Song::IsVBR | Song::HasImage | Song::HasDRM | Song::ReadOnly;
    EXPECT_EQ(song->flags & bits, bits);
    // A custom field is an integer that here carries a pointer, to text or to a double, with 0 for
    // no value. It must be cast to the type that belongs to the field.
    EXPECT_EQ(narrow(reinterpret_cast<wchar_t*>(song->getCustomField(Song::FieldPublisher))),
              "Label");
    EXPECT_EQ(narrow(reinterpret_cast<wchar_t*>(song->getCustomField(Song::FieldPartOfSet))),
              "1/2");
    EXPECT_EQ(*reinterpret_cast<double*>(song->getCustomField(Song::FieldTrackGain)), -6.5);
    // NaN does not equal itself, so an equality check would fail even on the right value.
    EXPECT_TRUE(std::isnan(*reinterpret_cast<double*>(song->getCustomField(Song::FieldTrackPeak))));
    EXPECT_EQ(song->getCustomField(Song::FieldAlbumGain), 0);
    EXPECT_EQ(*reinterpret_cast<double*>(song->getCustomField(Song::FieldAlbumPeak)), 0.25);

    // A read without these values must take them away again, both bits and fields. The album gain
    // is left out of the list below because it was 0 already.
    f.read(song, basic());
    EXPECT_EQ(song->flags & bits, 0u);
    for (int field : {Song::FieldPublisher, Song::FieldPartOfSet, Song::FieldTrackGain,
                      Song::FieldTrackPeak, Song::FieldAlbumPeak})
        EXPECT_EQ(song->getCustomField(field), 0) << field;
}

TEST(SongsFromTags, ArchivedPayloadsAreTakenWhileTheSwitchIsOn) {
    Fingerprint fingerprint;
    fingerprint.bands[0] = 1234;
    unsigned char record[Fingerprint::byteSize];
    fingerprint.toBytes(record);
    // The bytes not named here are zero. The 42 at index 5 comes back as serverSongNumber. Bytes 6
    // and 7 hold the first value with the high byte first, so 0x01 and 0x02 give 0x0102, or 258.
    unsigned char analysis[76] = {1, 1, 0, 0, 0, 42};
    analysis[6] = 0x01; // value 0 = 0x0102
    analysis[7] = 0x02;
    TagValues values = basic();
    values.analysis = faketags::payload("Tonvale Data", 1, base64Encode(analysis, 76));
    values.fingerprint = faketags::payload("Tonvale Fingerprint", 1, base64Encode(record, 565));

    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        // The switch is global and consulted during the read, so it must be set first. Each pass
        // builds its own fixture, so nothing taken in the first pass can show up in the second.
        useArchivedAnalysis = on;
        Fixture f;
        Song* song = f.song(L"/m", L"a.mp3");
        // Set beforehand to show both effects: taking the payloads clears New, and ignoring them
        // leaves it.
        song->flags |= Song::New;
        EXPECT_TRUE(f.read(song, values));
        EXPECT_EQ(song->isAnalyzed(), on);
        EXPECT_EQ(song->fingerprint != nullptr, on);
        if (on) {
            EXPECT_EQ(song->analysis[0], 0x0102);
            EXPECT_EQ(song->serverSongNumber, 42);
            EXPECT_EQ(song->fingerprint->bands[0], 1234);
            EXPECT_EQ(song->flags & (Song::HasArchivedAnalysis | Song::Processed |
                                     Song::HasFingerprint | Song::New),
                      Song::HasArchivedAnalysis | Song::Processed | Song::HasFingerprint);
        } else {
            EXPECT_TRUE(song->flags & Song::New);
        }
    }
    // Restores the value for other tests. The last part also depends on it, since with the switch
    // off the song would keep its analysis for a different reason.
    useArchivedAnalysis = true;

    // A song analysed already keeps what it has.
    Fixture f;
    Song* song = f.song(L"/m", L"a.mp3");
    song->flags |= Song::Analyzed;
    // A value unlike the payload's 0x0102, so that overwriting would be noticed.
    song->analysis[0] = 5;
    f.read(song, values);
    EXPECT_EQ(song->analysis[0], 5);
    EXPECT_FALSE(song->fingerprint);
}

TEST(SongsFromTags, ReadersComeFromTheFormatLookup) {
    faketags::Calls calls;
    bool valid = true;
    faketags::ScopedFormatLookup lookup(
        [](const std::wstring& path) {
            return path.size() > 4 && path.substr(path.size() - 4) == L".fak";
        },
        [&](const std::wstring&, bool) -> TagWriter* {
            // The flag is captured by reference, so changing it later affects readers created from
            // then on.
            TagValues values = basic(L"From File");
            values.valid = valid;
            return new FakeTagWriter(values, &calls);
        });

    Fixture f;
    Song* song = f.song(L"/m", L"a.fak");
    // With no decoder given, the reader is looked up by path. No format takes this one, so the
    // song stays untouched and does not even get a default title.
    EXPECT_FALSE(updateSongFromTags(f.engine, L"/m/a.other", *song, nullptr, nullptr, false));
    EXPECT_EQ(song->title, nullptr);
    EXPECT_EQ(song->artist, nullptr);

    EXPECT_TRUE(updateSongFromTags(f.engine, L"/m/a.fak", *song, nullptr, nullptr, false));
    EXPECT_EQ(narrow(song->getTitle()), "From File");
    // A reader opened inside the update is also destroyed there, exactly once. One handed in by
    // the caller stays the caller's.
    EXPECT_EQ(calls.destroyed, 1);

    // A reader that finds its file invalid is destroyed before null is returned, which raises the
    // count from 1 to 2.
    valid = false;
    EXPECT_EQ(openTagDecoder(L"/m/a.fak", true), nullptr);
    EXPECT_EQ(calls.destroyed, 2);
    EXPECT_EQ(openTagDecoder(nullptr, true), nullptr);
}

// The function answers in three ways: it trims the text in place, returns either that text or the
// default, and sets the flag both ways. For blanks the text itself becomes empty and does not
// receive the default, so callers must use the result.
TEST(SongsFromTags, TagTextOrDefault) {
    bool defaulted = false;
    std::wstring text = L"  x y \n";
    EXPECT_EQ(tagTextOrDefault(text, L"D", defaulted), L"x y");
    EXPECT_EQ(text, L"x y");
    EXPECT_FALSE(defaulted);
    text = L" \t";
    EXPECT_EQ(tagTextOrDefault(text, L"D", defaulted), L"D");
    EXPECT_EQ(text, L"");
    EXPECT_TRUE(defaulted);
}

} // namespace
