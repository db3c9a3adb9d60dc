/*
 * Checks how a song is stored in the library cache and how the song object answers questions about
 * itself. Record tests run in two directions: a fully filled song is written, read back and
 * written again, while older layouts are built byte by byte and handed to the reader with their
 * version number. Tests on custom fields call the field block reader and writer directly, with a
 * read or write context that names the engine. The rest set flags, names or albums on a song and
 * check the derived answers. Most tests build their own library, but the tag-writing switches and
 * the album number map are global and must be put back before a test ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/platform_layer.h"
#include "library/records/auto_tags_table_row.h"
#include "library/records/song_lyrics.h"
#include "tests/library/record_test_support.h"

using namespace Tonvale;
using recordtest::ByteBuilder;
using recordtest::Bytes;
using recordtest::Library;

namespace {

AutoTagsTableRow editRow(int field, const wchar_t* oldText, const wchar_t* newText) {
    AutoTagsTableRow row;
    row.field = field;
    row.oldText = oldText;
    row.newText = newText;
    return row;
}

// A song with every stored member and custom field set.
Song* fullSong(Library& lib) {
    Song* song = lib.addSong(L"/music/Band", L"01 Opening.flac", L"The Opening", L"Band",
                             L"First Album", L"Rock", 1);
    for (int i = 0; i < 16; ++i)
        song->orbin[i] = uint8_t(0xA0 + i);
    song->serverSongNumber = 4711;
    song->fingerprint = std::make_unique<Fingerprint>();
    // The values start at -9000 and rise by 97, so neighbours differ and a band that is shifted or
    // loses a byte shows up when the arrays are compared.
    for (int i = 0; i < Fingerprint::valueCount; ++i)
        song->fingerprint->bands[i] = int16_t(i * 97 - 9000);
    // Already in descending order. The reader can hand keys back sorted, as the old wave and MP4
    // test shows with 3, 9, 1, 9 becoming 9, 9, 3, 1, so an unsorted set here could break the
    // byte-for-byte comparison of the round trip.
    uint8_t keys[4] = {9, 7, 3, 1};
    std::memcpy(song->fingerprint->keys, keys, 4);
    song->fileSize = 123456789;
    song->addedTime = -5; // sign extension both ways
    song->modifiedTime = 1200000000;
    song->year = 1998;
    song->duration = 245;
    song->bitRate = 192;
    song->flags = 0xFFFFFFFFu; // every bit, also the unnamed ones and run-time state
    // Runs from the lowest 16-bit value up to 1232 at index 34, so both signs and the extreme
    // negative end go through the stream.
    for (int i = 0; i < analysisValueCount; ++i)
        song->analysis[i] = int16_t(-32768 + i * 1000);

    // Role artists are stored as positions in the engine's artist list, so they are obtained from
    // the engine. An artist that the library does not hold would be written as -1 and be lost on
    // reading.
    Artist* composer = lib.engine.getArtist(L"Composer", nullptr);
    song->setCustomFieldPointer(Song::FieldComposer, composer);
    // The main artist also serves as lyricist, so one artist is referred to from two places in the
    // same record.
    song->setCustomFieldPointer(Song::FieldLyricist, song->artist);
    song->setCustomFieldPointer(Song::FieldOrchestra, lib.engine.getArtist(L"Orchestra", nullptr));
    song->setCustomFieldPointer(Song::FieldConductor, lib.engine.getArtist(L"Conductor", nullptr));
    song->setCustomField(Song::FieldRating, 4);
    song->setCustomField(Song::FieldExtraInt, -7);
    auto lyrics = std::make_unique<SongLyrics>();
    lyrics->words = {"hello", "world"};
    lyrics->style[0] = 5;
    lyrics->style[22] = -3;
    // release() gives up ownership here, so the field then holds the raw pointer. The text copies,
    // digests and doubles below are handed over in the same way, and nothing in this function
    // frees them.
    song->setCustomFieldPointer(Song::FieldLyrics, lyrics.release());
    song->setCustomField(Song::FieldLastPlayed, 1300000000);
    song->setCustomField(Song::FieldPlayCount, 12);
    song->setCustomFieldPointer(Song::FieldPublisher, wstrdup(L"Label"));
    song->setCustomFieldPointer(Song::FieldPartOfSet, wstrdup(L"1/2"));
    // Set so that the round trip can show it is left out: a pointer means nothing in a stream, and
    // the copy must report 0 for this field.
    song->setCustomFieldPointer(Song::FieldOwningEngine, &lib.engine);
    song->setUserField(Song::FieldUserFields, L"mood", L"calm");
    // The bytes depend on the field id as well as on the index, so the two digests differ and a
    // mix-up between them would change the written bytes.
    for (int id : {Song::FieldFileDigest, Song::FieldAudioDigest}) {
        auto* digest = new uint8_t[Song::digestSize];
        for (int i = 0; i < Song::digestSize; ++i)
            digest[i] = uint8_t(id + i);
        song->setCustomFieldPointer(id, digest);
    }
    // Relies on the ids from track gain to album peak being consecutive. Dividing by 7 tends to
    // give values that use the full precision of a double, so the later exact comparison notices
    // any narrowing.
    for (int id = Song::FieldTrackGain; id <= Song::FieldAlbumPeak; ++id)
        song->setCustomFieldPointer(id, new double(id / 7.0));
    song->suppressEdit(editRow(3, L"Old", L"New"));
    song->setCustomField(42, 99);                            // base int range
    song->setCustomFieldPointer(150, wstrdup(L"free text")); // base text range
    return song;
}

// Assembles a song record of an older cache version, field by field, as the
// reader expects it.
struct OldSong {
    int version;
    // A single zero byte is a field count of none, the smallest valid block. It is written from
    // version 17 on.
    Bytes customBlock = {0};
    int16_t genre = 0;
    // The zero defaults for genre, artist and album are list positions, which is why tests call
    // seed() first: without it there would be nothing at position 0 to find.
    int32_t artist = 0;
    const wchar_t* fileName = L"song.mp3";
    int32_t album = 0;
    int track = 3;
    int32_t duration = 200;
    int16_t bitRate = 128;
    uint32_t flags = 0;
    bool withFingerprint = false;

    // Each version test marks where a value appeared, vanished or changed width. The order of the
    // calls is the format itself, since the stream carries no names or lengths for these members,
    // and one wrong width moves all that follows.
    Bytes bytes() const {
        ByteBuilder b;
        if (version >= 29) b.repeat(16, 0x11);
        // The song number is a fixed 77 in the stream from version 17 on, even for versions whose
        // reader is expected to leave the song's number at 0.
        if (version >= 17) b.intValue(77).raw(customBlock);
        if (version >= 7) b.longValue(1000);
        b.text(L"Title");
        if (version <= 16) b.boolean(true);
        b.shortValue(genre).intValue(artist);
        // File name and folder each go out as a number followed by the text, with different
        // numbers so that the two strings stay apart.
        b.intValue(1).text(fileName).intValue(2).text(L"/old/folder");
        b.intValue(album).shortValue(1999);
        // A byte holds track numbers up to 255, so 200 still fits in version 27, while 300 needs
        // the short of version 28.
        if (version >= 28)
            b.shortValue(track);
        else
            b.byte(track);
        if (version >= 17)
            b.shortValue(int16_t(duration));
        else
            b.intValue(duration);
        if (version >= 17) b.shortValue(bitRate);
        b.longValue(5000).longValue(6000);
        // Before version 17 just the low 16 bits are stored, and the top one of them acts as a
        // sign when the value is read.
        if (version >= 17)
            b.intValue(int32_t(flags));
        else
            b.shortValue(int16_t(flags));
        // These bytes have to agree with Song::HasFingerprint in flags, so the test that turns
        // this on sets that bit too. The keys 3, 9, 1, 9 are out of order and hold a duplicate on
        // purpose, to exercise sorting.
        if (withFingerprint) {
            b.repeat(Fingerprint::valueCount * 2, 0).byte(3).byte(9).byte(1).byte(9);
        }
        // Holding the index plus one, the last part of the record doubles as an alignment check:
        // analysis[34] is 35 only if the reader consumed exactly the right number of bytes before
        // it.
        for (int i = 0; i < analysisValueCount; ++i)
            b.shortValue(i + 1);
        return b.bytes();
    }
};

// Builds a custom field block with a count byte of 2, then an id and 20 raw bytes for each digest.
// Different fill bytes keep the two apart.
Bytes digestBlock() {
    ByteBuilder b;
    b.byte(2)
        .byte(Song::FieldFileDigest)
        .repeat(20, 0xAB)
        .byte(Song::FieldAudioDigest)
        .repeat(20, 0xCD);
    return b.bytes();
}

// A library holding the genre, artist and album at position 0 of each list.
void seed(Library& lib) {
    lib.addSong(L"/seed", L"seed.mp3", L"Seed", L"Seed Artist", L"Seed Album", L"Seed Genre");
}

} // namespace

TEST(SongRecord, RoundTripIsByteIdenticalAndDropsRunTimeState) {
    Library lib;
    Song* song = fullSong(lib);
    Bytes first = recordtest::writeSong(*song, lib.engine);

    Song* copy = lib.readSong(first, 32);
    // Equal bytes show that nothing the writer emits is lost or changed by reading. They cannot
    // show a value that is missing from both streams, so the single members are checked as well.
    EXPECT_EQ(recordtest::writeSong(*copy, lib.engine), first);

    EXPECT_EQ(copy->flags, 0xFFFFFFFFu & ~Song::RunTimeFlags);
    EXPECT_EQ(copy->serverSongNumber, 4711);
    EXPECT_EQ(0, std::memcmp(copy->orbin, song->orbin, 16));
    // Pointers can be compared because the copy is read into the same library: the stored
    // positions lead back to the very same artist, album and genre objects.
    EXPECT_EQ(copy->artist, song->artist);
    EXPECT_EQ(copy->album, song->album);
    EXPECT_EQ(copy->genre, song->genre);
    EXPECT_STREQ(copy->getTitle(), L"The Opening");
    EXPECT_STREQ(copy->directory, L"/music/Band");
    EXPECT_EQ(copy->addedTime, -5);
    EXPECT_EQ(copy->fileSize, 123456789);
    ASSERT_NE(copy->fingerprint, nullptr);
    EXPECT_EQ(0, std::memcmp(copy->fingerprint->bands, song->fingerprint->bands,
                             sizeof song->fingerprint->bands));
    EXPECT_EQ(0, std::memcmp(copy->analysis, song->analysis, sizeof song->analysis));
    EXPECT_EQ(copy->getRoleArtist(Song::FieldConductor), song->getRoleArtist(Song::FieldConductor));
    EXPECT_EQ(copy->getCustomField(Song::FieldOwningEngine), 0);
    EXPECT_EQ(copy->getCustomField(42), 99);
    EXPECT_STREQ(copy->getCustomFieldPointer<wchar_t>(Song::FieldPublisher), L"Label");
    EXPECT_STREQ(copy->getCustomFieldPointer<wchar_t>(150), L"free text");
    EXPECT_EQ(copy->getUserField(Song::FieldUserFields, L"mood"), L"calm");
    EXPECT_EQ(*copy->getCustomFieldPointer<double>(Song::FieldAlbumPeak),
              Song::FieldAlbumPeak / 7.0);
    // The row is asked for with other spacing and case than it was stored with, so the tolerant
    // comparison must also work on rows that came from a stream.
    EXPECT_TRUE(copy->isEditSuppressed(editRow(3, L" old ", L"NEW")));
    ASSERT_NE(copy->getCustomFieldPointer<SongLyrics>(Song::FieldLyrics), nullptr);
    EXPECT_EQ(copy->getCustomFieldPointer<SongLyrics>(Song::FieldLyrics)->words[1], "world");
    // The read song joined its album, and its artists list that album.
    EXPECT_NE(std::find(copy->album->songs.begin(), copy->album->songs.end(), copy),
              copy->album->songs.end());
}

// The written flag has to follow whether a fingerprint exists, not what the song claims. Here the
// bit is set while the pointer is null, and the copy must come back with neither.
TEST(SongRecord, WriterKeepsFingerprintFlagInStepWithTheRecord) {
    Library lib;
    Song* song = lib.addSong(L"/a", L"b.mp3", L"T", L"A", L"Al", L"G");
    song->flags = Song::HasFingerprint; // claims a fingerprint it does not have
    Song* copy = lib.readSong(recordtest::writeSong(*song, lib.engine), 32);
    EXPECT_EQ(copy->flags & Song::HasFingerprint, 0u);
    EXPECT_EQ(copy->fingerprint, nullptr);
}

TEST(SongRecord, OlderVersionsReadWithTheirDefaults) {
    struct Case {
        const char* what;
        OldSong record;
        // Zero is expected below version 17, where the stream has no bit rate. A negative stored
        // value means variable bit rate and is turned positive: -128 gives 128 with the flag set.
        // INT16_MIN has no positive 16-bit counterpart, so it becomes INT16_MAX.
        int16_t bitRate;
        // A stored IsVBR bit counts from version 18 on. In version 17 it is dropped, and the sign
        // of the bit rate decides instead.
        bool vbr;
        int16_t track;
        // Version 16 stores a full int but the song keeps 16 bits, so 70000 comes back as 70000 -
        // 65536 = 4464.
        int16_t duration;
        int32_t addedTime;
        // The rows for versions 17, 18, 27 and 28 expect 0 although 77 is in the stream: the
        // reader has to consume the number to stay aligned, yet keeps it only in the version 29
        // row.
        int32_t serverSongNumber = 0; // the stream always holds 77 from version 17
    };
    const Case cases[] = {
        {"v17 negative bit rate",
         {17, {0}, 0, 0, L"a.mp3", 0, 3, 200, -128},
         128,
         true,
         3,
         200,
         1000},
        {"v17 stored VBR bit dropped",
         {17, {0}, 0, 0, L"a.mp3", 0, 3, 200, 64, Song::IsVBR},
         64,
         false,
         3,
         200,
         1000},
        {"v18 stored VBR bit kept",
         {18, {0}, 0, 0, L"a.mp3", 0, 3, 200, 64, Song::IsVBR},
         64,
         true,
         3,
         200,
         1000},
        {"v27 track as a byte", {27, {0}, 0, 0, L"a.mp3", 0, 200}, 128, false, 200, 200, 1000},
        {"v28 track as a short", {28, {0}, 0, 0, L"a.mp3", 0, 300}, 128, false, 300, 200, 1000},
        {"v16 duration int, no bit rate",
         {16, {0}, 0, 0, L"a.mp3", 0, 3, 70000},
         0,
         false,
         3,
         4464,
         1000},
        {"v6 no added time", {6, {0}, 0, 0, L"a.mp3", 0, 3, 200}, 0, false, 3, 200, 0},
        {"v7 added time", {7, {0}, 0, 0, L"a.mp3", 0, 3, 200}, 0, false, 3, 200, 1000},
        {"v29 identifier and song number",
         {29, {0}, 0, 0, L"a.mp3", 0, 3, 200},
         128,
         false,
         3,
         200,
         1000,
         77},
        {"v17 most negative bit rate",
         {17, {0}, 0, 0, L"a.mp3", 0, 3, 200, INT16_MIN},
         INT16_MAX,
         true,
         3,
         200,
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library lib;
        seed(lib);
        // Starts as true so that the check below passes only if readSong really reports success.
        // The truncation test starts from false for the opposite reason.
        bool failed = true;
        Song* song = lib.readSong(c.record.bytes(), c.record.version, &failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(song->bitRate, c.bitRate);
        EXPECT_EQ((song->flags & Song::IsVBR) != 0, c.vbr);
        EXPECT_EQ(song->track, c.track);
        EXPECT_EQ(song->duration, c.duration);
        EXPECT_EQ(song->addedTime, c.addedTime);
        EXPECT_EQ(song->analysis[34], 35); // the stream stayed aligned to its end
        EXPECT_EQ(song->serverSongNumber, c.serverSongNumber);
        EXPECT_EQ(song->orbin[15], c.record.version >= 29 ? 0x11 : 0);
    }
}

// 0x8002 is negative as a 16-bit value, so widening it fills the upper half with ones and gives
// 0xFFFF8002. Reading it as unsigned would leave 0x00008002 and fail here.
TEST(SongRecord, SixteenBitFlagsAreSignExtended) {
    Library lib;
    seed(lib);
    OldSong record{16};
    record.flags = 0x8002;
    Song* song = lib.readSong(record.bytes(), 16);
    EXPECT_EQ(song->flags, 0xFFFF8002u);
}

// Below version 29, songs whose last extension is .wav, .wave or .m4p lose fingerprint, digests
// and analysis flags on reading. Case is ignored, and take.wav.mp3 counts as an mp3. From version
// 29 on the same wave file keeps its state.
TEST(SongRecord, OldWaveAndMp4SongsLoseTheirAnalysisState) {
    const uint32_t state = Song::Processed | Song::Analyzed | Song::HasFingerprint |
                           Song::AnalyzedLocally | Song::HasArchivedAnalysis | Song::HasOrbin;
    struct Case {
        int version;
        const wchar_t* fileName;
        bool keeps;
    };
    const Case cases[] = {
        {28, L"take.WAV", false}, {28, L"take.Wave", false}, {28, L"take.m4p", false},
        {28, L"take.mp3", true},  {29, L"take.WAV", true},   {28, L"take.wav.mp3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        SCOPED_TRACE(c.version);
        Library lib;
        seed(lib);
        OldSong record{c.version, digestBlock()};
        record.fileName = c.fileName;
        record.flags = state;
        // The bytes are in the stream for each row, also where the song must end up without a
        // fingerprint, so the loss comes from the reader's rule and not from absent data.
        record.withFingerprint = true;
        bool failed = true;
        Song* song = lib.readSong(record.bytes(), c.version, &failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(song->fingerprint != nullptr, c.keeps);
        EXPECT_EQ(song->getCustomField(Song::FieldFileDigest) != 0, c.keeps);
        EXPECT_EQ(song->getCustomField(Song::FieldAudioDigest) != 0, c.keeps);
        // True only if all six bits survived. HasOrbin is in the mask but stays set in both
        // outcomes, so a row that drops state must differ in one of the other five.
        EXPECT_EQ((song->flags & state) == state, c.keeps);
        EXPECT_TRUE(song->flags & Song::HasOrbin); // untouched either way
        if (song->fingerprint) {
            // The stream holds 3, 9, 1, 9. The reader sorts the keys in descending order and keeps
            // the duplicate.
            const uint8_t sorted[4] = {9, 9, 3, 1};
            EXPECT_EQ(0, std::memcmp(song->fingerprint->keys, sorted, 4));
        }
    }
}

// A position of -1 stands for "none" and is replaced by the library's default item, so the song
// never has a null genre, artist or album here. It also joins the default album's song list.
TEST(SongRecord, NegativeNumbersGiveTheDefaultItems) {
    Library lib;
    seed(lib);
    OldSong record{32};
    record.genre = -1;
    record.artist = -1;
    record.album = -1;
    Song* song = lib.readSong(record.bytes(), 32);
    ASSERT_NE(song->genre, nullptr);
    EXPECT_STREQ(song->genre->getName(), L"Miscellaneous");
    ASSERT_NE(song->artist, nullptr);
    EXPECT_STREQ(song->artist->getName(), L"Various Artists");
    ASSERT_NE(song->album, nullptr);
    EXPECT_STREQ(song->album->getName(), L"Miscellaneous");
    EXPECT_EQ(song->album->songs.front(), song);
}

// The seeded lists are far shorter than 500. Genre and artist become null, so callers must be
// ready for that, whereas the album falls back to the default one just as it does for -1.
TEST(SongRecord, OutOfRangeNumbersNeverReadOutsideTheLists) {
    Library lib;
    seed(lib);
    OldSong record{32};
    record.genre = 500;
    record.artist = 500;
    record.album = 500;
    Song* song = lib.readSong(record.bytes(), 32);
    EXPECT_EQ(song->genre, nullptr);
    EXPECT_EQ(song->artist, nullptr);
    ASSERT_NE(song->album, nullptr);
    EXPECT_STREQ(song->album->getName(), L"Miscellaneous");
}

TEST(SongRecord, AlbumNumbersOfOldFilesGoThroughTheMap) {
    Library lib;
    seed(lib);
    auto album = std::make_unique<Album>();
    ByteBuilder albumRecord;
    albumRecord.intValue(0).intValue(41).text(L"Numbered");
    // Has to come before the album is read, because reading is what enters the album under its old
    // number 41. The map is global, so it is removed again once both songs are read.
    installAlbumNumberMap();
    // Kept in a named variable so that the bytes outlive the input, which is given only a pointer
    // and a size.
    Bytes albumBytes = albumRecord.bytes();
    BufferDataInput input(albumBytes.data(), int(albumBytes.size()));
    album->read(input, 4);
    EXPECT_EQ(findAlbumByOldNumber(41), album.get());

    OldSong known{4};
    known.album = 41;
    // Number 40 was never entered in the map, so this song must get the default album instead of a
    // null or wrong one.
    OldSong unknown{4};
    unknown.album = 40;
    Song* first = lib.readSong(known.bytes(), 4);
    Song* second = lib.readSong(unknown.bytes(), 4);
    removeAlbumNumberMap();
    EXPECT_EQ(first->album, album.get());
    EXPECT_STREQ(second->album->getName(), L"Miscellaneous");
    // The album is declared after the library and is therefore destroyed before it. Detaching the
    // song first keeps it from holding a pointer to a dead album while the library is torn down.
    first->setAlbum(nullptr);
}

TEST(SongCustomFields, StreamFormsAndLimits) {
    struct Case {
        const char* what;
        int version;
        Bytes block;
        const char* thrown; // null: no exception
        int id;             // field to look at afterwards
        bool present;
    };
    // Three roles share one block: position 0 finds the seeded artist, while -1 and 500 find none.
    // The dropped roles must still consume their four bytes, or the next id would be read from the
    // wrong place.
    Bytes roleBlock = ByteBuilder()
                          .byte(3)
                          .byte(Song::FieldComposer)
                          .intValue(0)
                          .byte(Song::FieldLyricist)
                          .intValue(-1)
                          .byte(Song::FieldConductor)
                          .intValue(500)
                          .bytes();
    // A block is a count byte, then an id and a value for each field. Edits (207) carry a version
    // byte and a row count, and a negative or impossibly large count is refused. Id 50 has no
    // value in version 28 and is dropped, so the rating after it must still be found; in version
    // 29 it is followed by an int and kept. Fields without content, such as an empty publisher or
    // zero edits, end up absent.
    const Case cases[] = {
        {"edits with no rows", 32, ByteBuilder().byte(1).byte(207).byte(1).intValue(0).bytes(),
         nullptr, 207, false},
        {"edits of version 2", 32, ByteBuilder().byte(1).byte(207).byte(2).intValue(0).bytes(),
         "Unsupported version (suppressed edits)", 207, false},
        {"negative edit count", 32, ByteBuilder().byte(1).byte(207).byte(1).intValue(-1).bytes(),
         "Bad suppressed edits", 207, false},
        {"edit count beyond the stream", 32,
         ByteBuilder().byte(1).byte(207).byte(1).intValue(1000000).bytes(), "Bad suppressed edits",
         207, false},
        {"role artist at 0", 32, roleBlock, nullptr, Song::FieldComposer, true},
        {"negative role position", 32, roleBlock, nullptr, Song::FieldLyricist, false},
        {"role position past the list", 32, roleBlock, nullptr, Song::FieldConductor, false},
        {"owning engine in a stream", 32,
         ByteBuilder().byte(2).byte(12).intValue(77).byte(5).intValue(3).bytes(), nullptr,
         Song::FieldOwningEngine, false},
        {"field after the dropped one", 32,
         ByteBuilder().byte(2).byte(12).intValue(77).byte(5).intValue(3).bytes(), nullptr,
         Song::FieldRating, true},
        {"old foreign id reads nothing", 28,
         ByteBuilder().byte(2).byte(50).byte(5).intValue(4).bytes(), nullptr, Song::FieldRating,
         true},
        {"old foreign id is dropped", 28,
         ByteBuilder().byte(2).byte(50).byte(5).intValue(4).bytes(), nullptr, 50, false},
        {"new foreign int id is kept", 29, ByteBuilder().byte(1).byte(50).intValue(4).bytes(),
         nullptr, 50, true},
        {"empty publisher", 32, ByteBuilder().byte(1).byte(10).text(L"").bytes(), nullptr, 10,
         false},
        {"unknown high id", 32, ByteBuilder().byte(1).byte(230).bytes(), "Unsupported custom field",
         230, false},
        {"bad lyrics version", 32, ByteBuilder().byte(1).byte(7).byte(3).bytes(),
         "unsupported version", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library lib;
        seed(lib);
        StringReadTable strings;
        SongReadContext context{&lib.engine, c.version, &strings, nullptr};
        Song song;
        BufferDataInput input(c.block.data(), int(c.block.size()));
        lib.engine.loading = true;
        const char* thrown = nullptr;
        // The readers throw plain string literals, so the pointer stays valid after the handler
        // and can be compared as text. Catching here also lets the loading flag be reset and the
        // strings be adopted when a row fails.
        try {
            song.readCustomFields(input, &context);
        } catch (const char* text) {
            thrown = text;
        }
        lib.engine.loading = false;
        lib.adopt(strings);
        if (c.thrown) {
            ASSERT_NE(thrown, nullptr);
            EXPECT_STREQ(thrown, c.thrown);
        } else {
            EXPECT_EQ(thrown, nullptr);
            EXPECT_FALSE(input.failed()) << input.errorText();
            // The block must be used up exactly. A field that is dropped without skipping its
            // value would leave bytes behind or run past the end.
            EXPECT_EQ(input.available(), 0);
        }
        EXPECT_EQ(song.getCustomField(c.id) != 0, c.present);
    }
}

TEST(SongCustomFields, UnstoredFieldsWriteAnEmptyBlock) {
    Library lib;
    Song song;
    song.setCustomFieldPointer(Song::FieldOwningEngine, &lib.engine);
    song.setUserField(Song::FieldUserFields, L"key", L"value");
    // Setting a user field to empty text removes it, and with its last key gone the field no
    // longer counts as something to write.
    song.setUserField(Song::FieldUserFields, L"key", L"");
    song.setCustomField(220, 5); // not stored
    BufferDataOutput out;
    SongWriteContext context{&lib.engine, nullptr};
    song.writeCustomFields(out, &context);
    // The lone byte is the field count. It has to be worked out from the fields that are stored,
    // not from those that are set, or the reader would look for entries that never come.
    EXPECT_EQ(out.bytes(), Bytes{0});

    // A role artist that is not in the library goes out as -1.
    Artist stranger;
    Song other;
    other.setCustomFieldPointer(Song::FieldComposer, &stranger);
    BufferDataOutput roleOut;
    other.writeCustomFields(roleOut, &context);
    // One field, id 1, then -1 as four bytes of 0xFF. Reading this back gives no composer, as the
    // negative role position case shows.
    EXPECT_EQ(roleOut.bytes(), (Bytes{1, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(SongLocation, PathsStreamsAndExtensions) {
    struct PathCase {
        const wchar_t* directory;
        const wchar_t* fileName;
        const wchar_t* path;
        bool stream;
        bool mp4;
    };
    const PathCase cases[] = {
        {L"/music", L"a.mp3", L"/music/a.mp3", false, false},
        {L"/music/", L"a.mp3", L"/music/a.mp3", false, false},
        {L"https://host/x", L"tune.M4P", L"https://host/x/tune.M4P", true, true},
        {L"HTTPS://host/x", L"tune", L"HTTPS://host/x/tune", false, false},
        {L"http://", L"s.aac", L"http://s.aac", true, true},
        {L"/m", L"a.m4a.mp3", L"/m/a.m4a.mp3", false, false},
        {L"/m", L"clip.Mp4", L"/m/clip.Mp4", false, true},
        {nullptr, L"x.mp3", L"/x.mp3", false, false},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.directory ? "dir" : "null dir") << " " << c.fileName);
        Song song;
        song.directory = c.directory;
        song.fileName = c.fileName;
        EXPECT_EQ(song.getFullPath(), c.path);
        EXPECT_EQ(song.getPath(), c.path);
        EXPECT_EQ(song.isStream(), c.stream);
        EXPECT_EQ(song.hasMP4Extension(), c.mp4);
        EXPECT_EQ(isMP4Path(c.path), c.mp4);
    }

    // No length limit on the full path.
    std::wstring longFolder(3000, L'd');
    Song song;
    song.directory = longFolder.c_str();
    song.fileName = L"f.mp3";
    // The extra six are the separator and the five characters of f.mp3.
    EXPECT_EQ(song.getFullPath().size(), 3000u + 6u);
}

// Three separate reasons block writing: the song's own read-only flag, a global switch that
// affects MP4 names only, and a global switch for all files. Both switches are reset at once
// because other tests share them; the non-fatal EXPECT checks make sure the resets are reached
// even after a failure.
TEST(SongLocation, TagWriteBlocking) {
    Song song;
    song.fileName = L"a.m4a";
    EXPECT_FALSE(song.isTagWriteBlocked());
    song.flags |= Song::ReadOnly;
    EXPECT_TRUE(song.isTagWriteBlocked());
    song.flags = 0;
    mp4TagWritingForbidden = true;
    EXPECT_TRUE(song.isTagWriteBlocked());
    song.fileName = L"a.mp3";
    EXPECT_FALSE(song.isTagWriteBlocked());
    mp4TagWritingForbidden = false;
    tagWritingForbidden = true;
    EXPECT_TRUE(song.isTagWriteBlocked());
    tagWritingForbidden = false;
}

namespace {

// Minimal tree node for the walk. The children are plain pointers that it does not own, so the
// nodes have to outlive the call, which is why the test keeps them all as locals.
struct TreeItem : FileTreeItem {
    bool group = false;
    std::wstring path;
    std::vector<FileTreeItem*> kids;
    bool isGroup() const override { return group; }
    const std::vector<FileTreeItem*>& children() const override { return kids; }
    std::wstring itemPath() const override { return path; }
};

} // namespace

TEST(SongLocation, ContainsMP4FileWalksGroups) {
    TreeItem mp3, m4a, inner, outer;
    mp3.path = L"/a/b.mp3";
    m4a.path = L"/a/c.M4A";
    inner.group = true;
    inner.kids = {&mp3, &m4a};
    outer.group = true;
    outer.kids = {&mp3, &inner};
    EXPECT_TRUE(containsMP4File(&outer));
    // Removing the only MP4 file from the inner group turns the answer round, which shows that the
    // earlier hit came from the second level.
    inner.kids = {&mp3};
    EXPECT_FALSE(containsMP4File(&outer));
    EXPECT_FALSE(containsMP4File(nullptr));
}

TEST(SongIdentifier, FormatAndParse) {
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = uint8_t(i);
    const std::string text = "00010203-0405-0607-0809-0a0b0c0d0e0f";
    EXPECT_EQ(formatOrbin(bytes), text);
    EXPECT_EQ(formatOrbin(nullptr), "");

    Song song;
    std::memcpy(song.orbin, bytes, 16);
    // The bytes alone are not enough: until HasOrbin is set, the song reports no identifier even
    // though the array is filled.
    EXPECT_EQ(song.getOrbinText(), "");
    song.flags |= Song::HasOrbin;
    EXPECT_EQ(song.getOrbinText(), text);

    struct Case {
        const char* text;
        bool changes;
        uint8_t first, last;
    };
    // Hyphens are optional and either case is accepted. A pair that is not hexadecimal counts as
    // zero, so zz gives 0x00. With fewer than 32 digits, as in the fourth row with 31, the output
    // is left untouched.
    const Case cases[] = {
        {"00010203-0405-0607-0809-0a0b0c0d0e0f", true, 0x00, 0x0F},
        {"FF0102030405060708090A0B0C0D0EAB", true, 0xFF, 0xAB},
        {"zz0102030405060708090a0b0c0d0e0f", true, 0x00, 0x0F},
        {"00010203-0405-0607-0809-0a0b0c0d0e0", false, 0x55, 0x55},
        {"", false, 0x55, 0x55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[16];
        // The fill pattern makes an untouched buffer recognisable. It is the only sign of a
        // rejected text, as the return value is 0 in all rows.
        std::memset(out, 0x55, 16);
        EXPECT_EQ(parseOrbinText(c.text, out), 0);
        EXPECT_EQ(out[0], c.first);
        EXPECT_EQ(out[15], c.last);
        if (c.changes && c.first == 0) {
            for (int i = 1; i < 15; ++i)
                EXPECT_EQ(out[i], i);
        }
    }
}

TEST(SongState, StatusTable) {
    struct Case {
        uint32_t flags;
        int status;
    };
    // The rows show which flag wins. Remote comes before anything else, then Analyzed with
    // Processed gives 0 even if Failed is also set. Analyzed without Processed gives 2 or 1
    // depending on Failed. InsufficientResources only refines a failure, from 5 to 4.
    const Case cases[] = {
        {Song::Remote | Song::Analyzed, -1},
        {Song::Analyzed | Song::Processed | Song::Failed, 0},
        {Song::Analyzed | Song::Failed, 2},
        {Song::Analyzed, 1},
        {Song::Failed | Song::InsufficientResources, 4},
        {Song::Failed, 5},
        {0, 3},
    };
    for (const Case& c : cases) {
        Song song;
        song.flags = c.flags;
        EXPECT_EQ(song.getStatus(), c.status) << std::hex << c.flags;
    }
}

TEST(SongPeople, ArtistsRolesAndProfiles) {
    Library lib;
    Song* song = lib.addSong(L"/f", L"a.mp3", L"The Title", L"Main", nullptr, L"G");
    Artist* main = song->artist;
    Artist* conductor = lib.engine.getArtist(L"Conductor", nullptr);
    song->setCustomFieldPointer(Song::FieldComposer, main);
    song->setCustomFieldPointer(Song::FieldConductor, conductor);
    std::vector<Artist*> artists{conductor}; // cleared first
    song->getArtists(artists);
    // The main artist is also the composer but is listed once, ahead of the conductor.
    EXPECT_EQ(artists, (std::vector<Artist*>{main, conductor}));
    EXPECT_STREQ(song->getSortTitle(), L"Title");

    struct RoleCase {
        Artist* who;
        int role;
        bool has;
    };
    const RoleCase roles[] = {
        {main, RoleMainArtist, true},       {main, RoleComposer, true},
        {conductor, RoleMainArtist, false}, {conductor, RoleConductor, true},
        {conductor, RoleOrchestra, false},  {conductor, RoleAny, true},
        {nullptr, RoleAny, false},
    };
    for (const RoleCase& c : roles)
        EXPECT_EQ(song->hasArtistInRole(c.who, c.role), c.has) << c.role;

    double values[35] = {1};
    main->profile = std::make_unique<Profile>(values, 6);
    EXPECT_EQ(song->getProfile(), main->profile.get());
    // Under the name of the collective artist, compared without regard to case, the artist's
    // profile no longer describes the song. The lookup then turns to the album, which has no
    // profile to offer until one is set below.
    main->setName(L"vArIoUs aRtIsTs");
    EXPECT_EQ(song->getProfile(), nullptr);
    Album* album = lib.engine.getAlbum(L"Album", song, nullptr);
    song->setAlbum(album, &lib.engine);
    album->profile = std::make_unique<Profile>(values, 7);
    EXPECT_EQ(song->getProfile(), album->profile.get());
}

TEST(SongPeople, SetAlbumMovesBetweenAlbumsAndArtists) {
    Library lib;
    Song* song = lib.addSong(L"/f", L"a.mp3", L"T", L"Main", L"One", L"G");
    Album* one = song->album;
    Album* two = lib.engine.getAlbum(L"Two", song, nullptr);
    song->setAlbum(two, &lib.engine);
    // The emptied album object must survive the move, since it is still read here. With its only
    // song gone it also leaves the artist's album list, which then holds just the new album.
    EXPECT_TRUE(one->songs.empty());
    EXPECT_EQ(two->songs, std::vector<Song*>{song});
    EXPECT_EQ(song->artist->albums, std::vector<Album*>{two});
    song->setAlbum(nullptr, &lib.engine);
    EXPECT_TRUE(two->songs.empty());
    EXPECT_TRUE(song->artist->albums.empty());
}

TEST(SongEdits, SuppressedEditsCompareTrimmedIgnoringCase) {
    Song song;
    // Without any stored edits the question must simply be answered with false. Afterwards the
    // field number and both texts all have to match.
    EXPECT_FALSE(song.isEditSuppressed(editRow(1, L"a", L"b")));
    song.suppressEdit(editRow(1, L"Old Name", L"New Name"));
    EXPECT_TRUE(song.isEditSuppressed(editRow(1, L"  old name", L"NEW NAME ")));
    EXPECT_FALSE(song.isEditSuppressed(editRow(3, L"Old Name", L"New Name")));
    EXPECT_FALSE(song.isEditSuppressed(editRow(1, L"Old Name", L"Other")));
    song.suppressEdit(editRow(3, L"x", L"y"));
    EXPECT_EQ(song.getCustomFieldPointer<SuppressedEdits>(Song::FieldSuppressedEdits)->size(), 2u);
    // Here surrounding spaces do not matter with the last switch on, while with both switches off
    // a difference in case is enough to tell two values apart.
    EXPECT_TRUE(sameTagValue(L" a ", L"a", false, true));
    EXPECT_FALSE(sameTagValue(L"A", L"a", false, false));
}

TEST(SongState, PlayedNowSetsTheLastPlayedField) {
    Song song;
    song.setPlayedNow();
    EXPECT_GT(song.getCustomField(Song::FieldLastPlayed), 0);
}

TEST(OutsideSongs, StoreLinkTakesTheAlbumCode) {
    const std::wstring prefix24(24, L'p');
    struct Case {
        std::wstring location;
        std::wstring code;
    };
    // The code starts after the first 24 characters and ends at the first hyphen or at the end of
    // the text, so abc-123 gives abc. A location of 24 characters or fewer gives an empty code,
    // and the link is still built around it.
    const Case cases[] = {
        {prefix24 + L"abc-123", L"abc"},
        {prefix24 + L"abc", L"abc"},
        {prefix24, L""},
        {L"short", L""},
    };
    for (const Case& c : cases) {
        CDBabySong song;
        song.remoteLocation = c.location.c_str();
        EXPECT_EQ(song.getStoreLink(), storeAlbumPagePrefix + c.code + L"/from/quendar");
    }
    CDBabySong empty;
    EXPECT_EQ(empty.getStoreLink(), storeAlbumPagePrefix + L"/from/quendar");
    EXPECT_EQ(empty.storeKind, 1);
    RecommendableSong plain(3);
    EXPECT_EQ(plain.getStoreLink(), L"");
    EXPECT_EQ(plain.getDataKind(), 2);
}

TEST(SongRecord, EveryTruncationFailsCleanly) {
    Library source;
    Bytes full = recordtest::writeSong(*fullSong(source), source.engine);
    // Tries each proper prefix, from no bytes at all to one byte short of the full record; the
    // complete record is left out because it is valid. Failure may be reported through the flag or
    // thrown as text, and both count.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A fresh library for each cut keeps a half-read song from affecting the next one. It
        // lacks the source's artists, but that cannot hide a missing failure, since positions
        // outside the lists are not errors by themselves.
        Library lib;
        seed(lib);
        Bytes part(full.begin(), full.begin() + long(cut));
        bool failed = false;
        try {
            lib.readSong(part, 32, &failed);
        } catch (const char*) {
            failed = true; // a record reader's own complaint
        }
        EXPECT_TRUE(failed);
    }
}
