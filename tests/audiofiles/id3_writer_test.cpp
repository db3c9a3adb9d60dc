// Saving ID3 tags: hand-made tags byte by byte, then real MP3 and WAVE files
// checked with outside readers, decoded audio compared before and after, and
// saves stopped half-way.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "audiofiles/id3_frame_contents.h"
#include "audiofiles/id3_reader.h"
#include "foundation/failure_notices.h"
#include "id3_test_fixtures.h"
#include "tag_write_kill_harness.h"

using namespace Tonvale;
using namespace id3fixtures;

namespace {

// Versions 2.3 and 2.4 share one table of four-letter ids; 2.2 has its own with three-letter ids.
// The index must be one of the frame constants that both tables are ordered by, such as ID3Title.
const char* idOf(int version, int index) {
    return (version <= 2 ? id3FrameIds22 : id3FrameIds23)[index];
}

// The content is one encoding byte followed by the text, so a text of 200 characters makes a frame
// content of 201 bytes.
Bytes textFrame(int version, int index, const std::string& text) {
    return frame(version, idOf(version, index), latin1(text));
}

// Decodes the syncsafe size in bytes 6 to 9 of the tag header, seven bits per byte: 00 00 02 01
// gives 2 * 128 + 1 = 257. The ten header bytes are not counted in it. The file must hold at least
// those ten bytes.
uint32_t tagBodySize(const Bytes& file) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + 6);
    return (uint32_t(p[0]) << 21) | (uint32_t(p[1]) << 14) | (uint32_t(p[2]) << 7) | p[3];
}

// The bytes behind the ID3v2 tag.
Bytes afterTag(const Bytes& file) {
    // A file that does not start with a tag counts as audio from its first byte.
    if (file.compare(0, 3, "ID3") != 0) return file;
    // Padding belongs to the body size, so it is skipped along with the frames. A size that runs
    // past the end of the file makes substr throw, which fails the test.
    return file.substr(10 + tagBodySize(file));
}

// Runs one whole load, change and save cycle with a reader of its own, because a reader accepts a
// single save. An empty target saves into the file that was read. The result is the save's code,
// left to the caller to check.
int save(const std::string& path, const std::function<void(ID3Reader&)>& change,
         const std::string& target = "") {
    auto reader = open(path);
    change(*reader);
    return reader->saveTo(utf8Decode(target), false);
}

std::string mid3v2(const std::string& path) {
    return capture("mid3v2 -l " + shellQuoted(path));
}

// The sound data shared by the hand-made files. Comparing it with what lies behind the tag shows a
// save that cuts, shifts or overwrites audio, even by one byte.
const Bytes audio = cbrFrames(30);

} // namespace

// Three saves in a row on one file cover the three size cases: the new frames fit the old tag,
// they outgrow it, and they need less than it has. Each step starts from the file the step before
// left.
TEST(ID3WriterTest, RewritesWithinPaddingOrGrowsByExactlyWhatIsNeeded) {
    const Bytes old = tag(3, textFrame(3, ID3Title, "Old") + textFrame(3, ID3Artist, "Band"), 100);
    const std::string path = file("padded.mp3", old + audio);

    // The new title is six characters longer than the old one, well within the 100 bytes of
    // padding, so the audio need not move.
    ASSERT_EQ(save(path, [](ID3Reader& r) { r.setTitle(L"New title"); }), TagSaved);
    Bytes now = readBytes(path);
    EXPECT_EQ(now.size(), old.size() + audio.size()) << "the tag fits its padding";
    EXPECT_EQ(tagBodySize(now), tagBodySize(old));
    EXPECT_EQ(afterTag(now), audio);
    EXPECT_EQ(open(path)->getTitle(), L"New title");
    EXPECT_EQ(open(path)->getArtist(), L"Band");

    // Even at one byte per character, 500 characters exceed what is left of the padding, so the
    // tag has to grow.
    const std::wstring comment(500, L'c');
    ASSERT_EQ(save(path, [&](ID3Reader& r) { r.setComments(comment); }), TagSaved);
    now = readBytes(path);
    auto reader = open(path);
    EXPECT_EQ(reader->getComments(), comment);
    EXPECT_EQ(reader->getTitle(), L"New title");
    // Equal sizes mean that a tag that has to grow gets no fresh padding, unlike a tag made for a
    // file that had none.
    EXPECT_EQ(tagBodySize(now), reader->getUsedSize()) << "grown by exactly the new frame";
    EXPECT_EQ(afterTag(now), audio);

    // Shrinking never shrinks the tag; the frame goes.
    const uint32_t grown = tagBodySize(now);
    ASSERT_EQ(save(path,
                   [](ID3Reader& r) {
                       r.setComments(L"");
                       r.setTitle(L"");
                   }),
              TagSaved);
    now = readBytes(path);
    EXPECT_EQ(tagBodySize(now), grown);
    EXPECT_EQ(open(path)->getTitle(), L"");
    // An empty string removes the frame instead of storing an empty one. The title getter returns
    // an empty text in both cases, so the frame's position is checked as well, where -1 stands for
    // absent.
    EXPECT_EQ(open(path)->frameStart(ID3Title), -1);
    EXPECT_EQ(afterTag(now), audio);
}

TEST(ID3WriterTest, FileWithoutTagGainsAVersion23TagAndKeepsItsID3v1OnlyWhenItHadOne) {
    for (bool withV1 : {false, true}) {
        SCOPED_TRACE(withV1);
        // The last two arguments are the track and the genre number, which end up in bytes 126 and
        // 127 of the 128-byte record.
        const Bytes v1 = withV1 ? id3v1("Cafe", "Artist", "Album", "1999", "", 4, 17) : Bytes();
        const std::string path = file("bare.mp3", audio + v1);
        ASSERT_EQ(save(path, [](ID3Reader& r) { r.setTitle(L"Caf\u00e9"); }), TagSaved);
        const Bytes now = readBytes(path);
        // The length is given because the literal holds zero bytes, at which a plain C string
        // would end. The bytes are the marker, major version 3, revision 0 and no flags.
        ASSERT_EQ(now.compare(0, 6, Bytes("ID3\x03\x00\x00", 6)), 0);
        // The title needs only a few bytes; the rest is padding that lets later edits stay in
        // place.
        EXPECT_GE(tagBodySize(now), 2048u);
        const Bytes rest = afterTag(now);
        EXPECT_EQ(rest.substr(0, audio.size()), audio);
        if (withV1) {
            // Exactly 128 bytes more than the audio: the old ID3v1 record is replaced, not
            // followed by a second one.
            ASSERT_EQ(rest.size(), audio.size() + 128);
            const Bytes newV1 = rest.substr(audio.size());
            EXPECT_EQ(newV1.substr(0, 7), "TAGCafe") << "accents folded for ID3v1";
            // The artist starts at 33, behind the three bytes "TAG" and the 30 bytes of the title.
            // It was not changed in this save and has to survive the rewriting of the record.
            EXPECT_EQ(newV1.substr(33, 6), "Artist");
            EXPECT_EQ(static_cast<unsigned char>(newV1[126]), 4);
            EXPECT_EQ(static_cast<unsigned char>(newV1[127]), 17);
        } else {
            EXPECT_EQ(rest.size(), audio.size());
        }
        auto reader = open(path);
        EXPECT_EQ(reader->getTitle(), L"Caf\u00e9");
        if (withV1) {
            EXPECT_EQ(reader->getArtist(), L"Artist") << "the ID3v1 values moved in";
        }
    }
    // A character that does not fold to ASCII empties the ID3v1 field.
    const std::string path = file("greek.mp3", audio + id3v1("Old", "", "", "", "", 1, 0));
    ASSERT_EQ(save(path, [](ID3Reader& r) { r.setTitle(L"\u03a9mega"); }), TagSaved);
    const Bytes now = readBytes(path);
    // The title field starts 125 bytes before the end, since the record has 128 bytes and "TAG"
    // takes three. All 30 bytes must be zero: neither the old title nor the foldable rest "mega"
    // may remain.
    EXPECT_EQ(now.substr(now.size() - 125, 30), Bytes(30, '\0'));
}

TEST(ID3WriterTest, ChoosesTheTextEncodingByVersionAndContent) {
    struct Case {
        int version;
        std::wstring title;
        Bytes content; // what the title frame must hold
    };
    // The first content byte names the encoding: 0 is Latin-1, 1 is UTF-16 with a byte order mark,
    // 3 is UTF-8. UTF-8 exists from 2.4 on, so older versions store an accented title as UTF-16.
    // The literals are split after \xFE because the C that follows would otherwise be read as
    // another hex digit of the escape.
    const Case cases[] = {
        {3, L"Plain", B("\0Plain")},
        {3, L"Caf\u00e9",
         B("\1\xFF\xFE"
           "C\0a\0f\0\xE9\0")},
        {4, L"Caf\u00e9", B("\3Caf\xC3\xA9")},
        {2, L"Caf\u00e9",
         B("\1\xFF\xFE"
           "C\0a\0f\0\xE9\0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The album frame keeps the tag from being empty. An empty 2.2 tag is rewritten as 2.3,
        // and the last case would then look for a three-letter id that is not there.
        const std::string path =
            file("enc.mp3", tag(c.version, textFrame(c.version, ID3Album, "A"), 64) + audio);
        ASSERT_EQ(save(path, [&](ID3Reader& r) { r.setTitle(c.title); }), TagSaved);
        const Bytes now = readBytes(path);
        // The search covers the frame header too, so a wrong id, size or flag fails as well as
        // wrong text.
        const Bytes expected = frame(c.version, idOf(c.version, ID3Title), c.content);
        EXPECT_NE(now.find(expected), Bytes::npos);
        EXPECT_EQ(open(path)->getTitle(), c.title);
    }
    // 2.4: a large frame's size is syncsafe, and plain sizes read are made syncsafe.
    const Bytes plain = frame(4, "TALB", latin1(std::string(200, 'a')), 0, true);
    const std::string path = file("v24.mp3", tag(4, plain, 50) + audio);
    ASSERT_EQ(save(path, [](ID3Reader& r) { r.setComposer(std::wstring(130, L'x')); }), TagSaved);
    const Bytes now = readBytes(path);
    // Both expected sizes count the encoding byte: 200 + 1 for the album and 130 + 1 for the
    // composer.
    EXPECT_NE(now.find(B("TALB") + syncsafe(201)), Bytes::npos);
    EXPECT_NE(now.find(B("TCOM") + syncsafe(131)), Bytes::npos);
    auto reader = open(path);
    EXPECT_EQ(reader->getAlbum(), std::wstring(200, L'a'));
    EXPECT_EQ(reader->getComposer(), std::wstring(130, L'x'));
}

TEST(ID3WriterTest, NumbersAreSizedInBytesAndLanguagesAreThreeBytes) {
    const std::string path = file("numbers.mp3", tag(3, textFrame(3, ID3Title, "T"), 10) + audio);
    ASSERT_EQ(save(path,
                   [](ID3Reader& r) {
                       // Full-width digits lie outside Latin-1 and take two bytes each in UTF-16.
                       // A frame size counted in characters would cut this text short and misplace
                       // the frames behind it.
                       r.setTrack(L"\uff13/\uff11\uff12");
                       r.setYear(L"1999");
                       r.setPartOfSet(L"1/2");
                       r.setComments(L"note");
                   }),
              TagSaved);
    auto reader = open(path);
    EXPECT_EQ(reader->getTrackText(), L"\uff13/\uff11\uff12");
    EXPECT_EQ(reader->getYearText(), L"1999");
    EXPECT_EQ(reader->getPartOfSet(), L"1/2");
    EXPECT_EQ(reader->getComments(), L"note");
    // No language was given, so the writer fills in its default. The field has exactly three bytes
    // and no terminator; a fourth byte would be read as part of the comment that follows.
    EXPECT_EQ(reader->values().commentsLanguage, "eng");
    EXPECT_EQ(afterTag(readBytes(path)), audio);
}

TEST(ID3WriterTest, ReadOnlyFramesPayloadsAndPicturesFollowTheirRules) {
    // Flag 0x2000 marks a 2.3 frame as read-only. The TXXX frame holds an encoding byte, the
    // description, a zero byte and then the payload text.
    const Bytes frames =
        frame(3, "TIT2", latin1("Locked"), 0x2000) + frame(3, "TXXX", B("\0Tonvale Data\0AAAA"));
    const std::string path = file("flags.mp3", tag(3, frames, 20) + audio);
    {
        auto reader = open(path);
        ASSERT_TRUE(reader->hasAnalysisData());
        // The change to the locked title is dropped without making the save fail: the result is
        // still TagSaved and the old title is read back below.
        reader->setTitle(L"Changed");
        // Null with length zero takes an existing payload out of the tag.
        reader->setAnalysisData(nullptr, 0);
        ASSERT_EQ(reader->saveTo(L"", false), TagSaved);
        EXPECT_EQ(reader->saveTo(L"", false), TagSaveRefused) << "a reader saves once";
    }
    // A fresh reader is needed because the first has used up its save. This one stays unsaved
    // until the picture is set, so the checks before that must not count as its save.
    auto reader = open(path);
    EXPECT_EQ(reader->getTitle(), L"Locked");
    EXPECT_FALSE(reader->hasAnalysisData());

    // No payload and null: nothing changes.
    reader->setFingerprintData(nullptr, 0);
    EXPECT_FALSE(reader->isFrameChanged(ID3FingerprintPayload));

    const std::string tiff = file("cover.tiff", "II*\0");
    // A refused picture is reported by the return value and leaves the reader usable, as the next
    // call on it shows.
    EXPECT_FALSE(reader->setCoverArt(utf8Decode(tiff)));
    const std::string png = file("cover.png", "\x89PNG picture bytes");
    ASSERT_TRUE(reader->setCoverArt(utf8Decode(png)));
    ASSERT_EQ(reader->saveTo(L"", false), TagSaved);
    int length = 0;
    std::string mime;
    // The caller owns the returned array and frees it with delete[]. Length and MIME type come
    // back through the arguments.
    std::unique_ptr<unsigned char[]> art(open(path)->getCoverArt(length, mime));
    ASSERT_TRUE(art);
    EXPECT_EQ(mime, "image/png");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(art.get()), size_t(length)), readBytes(png));
}

TEST(ID3WriterTest, UndoesUnsynchronisationOnReadingAndWritesPlainTags) {
    // 2.3: the whole tag; UTF-16 "\u00ff" holds FF 00 and a later frame must survive.
    const Bytes plainFrames = frame(3, "TIT2",
                                    B("\1\xFF\xFE\xFF\x00"
                                      "A\0")) +
                              textFrame(3, ID3Artist, "Band");
    // Builds the stored form by putting a zero byte behind each FF: FF FE becomes FF 00 FE, and FF
    // 00 becomes FF 00 00. The frame header keeps the size from before, 7 bytes, while 9 are
    // stored. A reader that walks the frames before removing the zeros would look for the artist
    // two bytes too early.
    Bytes unsynced;
    for (size_t i = 0; i < plainFrames.size(); ++i) {
        unsynced += plainFrames[i];
        if (static_cast<unsigned char>(plainFrames[i]) == 0xFF) unsynced += '\0';
    }
    // Header flag 0x80 declares the whole tag unsynchronised.
    const std::string v23 = file("unsync23.mp3", tag(3, unsynced, 0, 0x80) + audio);
    // 2.4: one frame marked unsynchronised.
    const Bytes content = B("\1\xFF\xFE\xFF\x00\x00"
                            "A\0");
    // Frame flag 0x0002 marks this one frame, whose size counts the bytes as stored. Only a zero
    // directly behind an FF is removed, so FF FE stays as it is and FF 00 00 turns into FF 00.
    const std::string v24 =
        file("unsync24.mp3",
             tag(4, frame(4, "TIT2", content, 0x0002) + textFrame(4, ID3Artist, "Band")) + audio);
    for (const std::string& path : {v23, v24}) {
        SCOPED_TRACE(path);
        auto reader = open(path);
        EXPECT_EQ(reader->getTitle(), L"\u00ffA");
        EXPECT_EQ(reader->getArtist(), L"Band");
        // Changing a third field makes the writer carry over the title and artist, so their
        // decoded form must be what is written.
        ASSERT_EQ(save(path, [](ID3Reader& r) { r.setAlbum(L"Record"); }), TagSaved);
        const Bytes now = readBytes(path);
        // With the flag cleared, leftover stuffing zeros would be taken as content; the title read
        // back below would then differ.
        EXPECT_EQ(now[5] & 0x80, 0) << "the tag is written plain";
        auto again = open(path);
        EXPECT_EQ(again->getTitle(), L"\u00ffA");
        EXPECT_EQ(again->getArtist(), L"Band");
        EXPECT_EQ(again->getAlbum(), L"Record");
        EXPECT_EQ(afterTag(now), audio);
    }
}

TEST(ID3WriterTest, AnEmptyVersion22TagBecomesVersion23) {
    const std::string path = file("empty22.mp3", tag(2, Bytes(), 40) + audio);
    ASSERT_EQ(save(path, [](ID3Reader& r) { r.setTitle(L"Title"); }), TagSaved);
    const Bytes now = readBytes(path);
    // Byte 3 of the header is the major version. With no frames to convert, the tag can change
    // version without losing anything.
    EXPECT_EQ(now[3], 3);
    EXPECT_EQ(open(path)->getTitle(), L"Title");
    EXPECT_EQ(afterTag(now), audio);
}

TEST(ID3WriterTest, RefusesFilesItCannotRewriteSafely) {
    struct Case {
        const char* name;
        Bytes bytes;
        int result;
    };
    // In order: an unknown major version, the 2.2 compression flag, the 2.4 footer flag, and a tag
    // size of 100000 with 20 bytes behind it. AIFF has a result of its own: its tags can be read
    // but not saved.
    const Case cases[] = {
        {"version5.mp3", B("ID3\x05\x00\x00") + syncsafe(20) + Bytes(20, 'x') + audio,
         TagSaveRefused},
        {"compressed22.mp3", B("ID3\x02\x00\x40") + syncsafe(20) + Bytes(20, 'x') + audio,
         TagSaveRefused},
        {"footer.mp3", B("ID3\x04\x00\x10") + syncsafe(20) + Bytes(20, 'x') + audio,
         TagSaveRefused},
        {"truncated.mp3", B("ID3\x03\x00\x00") + syncsafe(100000) + Bytes(20, 'x'), TagSaveRefused},
        {"sound.aiff", B("FORM") + be(4, 4) + B("AIFF"), TagSaveUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name, c.bytes);
        EXPECT_EQ(save(path, [](ID3Reader& r) { r.setTitle(L"T"); }), c.result);
        // A refusal has to come before the first byte is written, so the file must be unchanged to
        // the byte.
        EXPECT_EQ(readBytes(path), c.bytes);
    }
    const std::string missing = folder() / "missing.mp3";
    // Opening a missing file gives a reader that still accepts changes; the failure shows when
    // saving, and no file may be created by it.
    EXPECT_EQ(save(missing, [](ID3Reader& r) { r.setTitle(L"T"); }), TagSaveReadFailed);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// What the user is told of a save that fails past the refusals.
std::string toldOf(const std::function<int()>& save, int expected) {
    FILE* sink = std::tmpfile();
    if (sink == nullptr) return "no sink";
    // Notices go to the temporary file during the one call. The redirection ends before the file
    // is closed, or a later notice would be written to a closed stream.
    setFailureNoticeStream(sink);
    const int result = save();
    setFailureNoticeStream(nullptr);
    // Besides going back to the start, this is the positioning step C requires between writing to
    // a stream and reading from it.
    std::rewind(sink);
    std::string told;
    char line[1024];
    while (std::fgets(line, sizeof line, sink) != nullptr)
        told += line;
    std::fclose(sink);
    // An unexpected result is put in front of the text, so the caller's comparison fails and shows
    // both the code and the notice.
    return result == expected ? told : "result " + std::to_string(result) + ": " + told;
}

TEST(ID3WriterTest, FailuresPastTheRefusalsAreToldWithTheReason) {
    const Bytes original = tag(3, textFrame(3, ID3Title, "Old"), 10) + audio;
    const std::string path = file("told.mp3", original);
    // The reader takes in the file before a folder replaces it. The failure then arises when
    // saving, not when reading.
    auto reader = open(path);
    reader->setTitle(L"New");
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(toldOf([&] { return reader->saveTo(L"", false); }, TagSaveCannotOpen),
              "orbiscan: tags not saved in " + path + ": it is a folder, not a regular file\n");
    std::filesystem::remove(path);

    const std::string source = file("source-of-copy.mp3", original);
    // A regular file stands where the target needs a folder. Creating a folder below it fails with
    // ENOTDIR for every user, root included, which a folder without write permission would not.
    const std::string blocked = file("blocked", B("a file, no folder"));
    const std::string target = blocked + "/copy.mp3";
    EXPECT_EQ(toldOf(
                  [&] {
                      return save(
                          source, [](ID3Reader& r) { r.setTitle(L"T"); }, target);
                  },
                  TagSaveCannotOpen),
              "orbiscan: cannot make the folder of " + target + ": " + std::strerror(ENOTDIR) +
                  "\n");
    EXPECT_EQ(readBytes(source), original);
}

TEST(ID3WriterTest, TargetGetsTheTaggedCopyWithTheSourceModeAndTheSourceStays) {
    const Bytes original = tag(3, textFrame(3, ID3Title, "Old"), 10) + audio;
    const std::string path = file("source.mp3", original);
    // A mode unlike the 0644 that new files get under the common umask 022, so that a match on the
    // target shows it was taken from the source.
    chmod(path.c_str(), 0640);
    // Neither folder exists yet; the save has to create both.
    const std::string target = folder() / "copies/deep/target.mp3";
    ASSERT_EQ(save(
                  path, [](ID3Reader& r) { r.setTitle(L"Copied"); }, target),
              TagSaved);
    EXPECT_EQ(readBytes(path), original);
    EXPECT_EQ(open(target)->getTitle(), L"Copied");
    struct stat record {};
    ASSERT_EQ(stat(target.c_str(), &record), 0);
    // The mask drops the file type bits and keeps the permission bits.
    EXPECT_EQ(record.st_mode & 07777, 0640u);
    ASSERT_EQ(stat(path.c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 07777, 0640u);
}

TEST(ID3WriterTest, WaveTagGoesBehindTheLastDataChunkOnly) {
    const Bytes pcm(4000, '\x11');
    // Puts the given chunks behind a mono, 16-bit, 8000 Hz sound. The RIFF size leaves out its own
    // eight leading bytes: without extra chunks it is 4 + 24 + 4008 = 4036 in a file of 4044
    // bytes.
    auto wave = [&](const Bytes& after) {
        const Bytes fmt = B("fmt ") + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) +
                          le(2, 2) + le(16, 2);
        const Bytes chunks = fmt + B("data") + le(uint32_t(pcm.size()), 4) + pcm + after;
        return B("RIFF") + le(uint32_t(chunks.size() + 4), 4) + B("WAVE") + chunks;
    };
    const Bytes plain = wave(Bytes());
    const std::string source = file("plain.wav", plain);
    const std::string target = folder() / "tagged copy.wav";
    ASSERT_EQ(save(
                  source, [](ID3Reader& r) { r.setTitle(L"Wave"); }, target),
              TagSaved);
    EXPECT_EQ(readBytes(source), plain);
    const Bytes copy = readBytes(target);
    // The tag is appended outside the RIFF structure, so the size field still reads 4036 and
    // programs that follow it stop before the tag.
    EXPECT_EQ(copy.substr(0, plain.size()), plain) << "RIFF and data untouched";
    EXPECT_EQ(copy.substr(plain.size(), 3), "ID3");
    EXPECT_EQ(open(target)->getTitle(), L"Wave");

    // Saving the tagged file again replaces its tag.
    ASSERT_EQ(save(target, [](ID3Reader& r) { r.setArtist(L"Singer"); }), TagSaved);
    auto reader = open(target);
    EXPECT_EQ(reader->getTitle(), L"Wave");
    EXPECT_EQ(reader->getArtist(), L"Singer");
    EXPECT_EQ(readBytes(target).substr(0, plain.size()), plain);

    // Another chunk behind the data means the tag could not follow the data directly, so the save
    // is refused and the file left alone.
    const Bytes withList = wave(B("LIST") + le(4, 4) + B("INFO"));
    const std::string listed = file("listed.wav", withList);
    EXPECT_EQ(save(listed, [](ID3Reader& r) { r.setTitle(L"T"); }), TagSaveRefused);
    EXPECT_EQ(readBytes(listed), withList);
}

TEST(ID3WriterTest, ReadsTheTagChunkOfAnAiffFile) {
    const Bytes id3 = tag(3, textFrame(3, ID3Title, "Aiff title"), 4);
    // One channel, 8000 sample frames, 16 bits, then the rate as an 80-bit float: exponent 400B
    // stands for 2 to the 12th, mantissa FA00 for 1.953125, and 4096 * 1.953125 = 8000.
    const Bytes comm = B("COMM") + be(18, 4) + be(1, 2) + be(8000, 4) + be(16, 2) +
                       B("\x40\x0B\xFA\x00\x00\x00\x00\x00\x00\x00"); // 8000 Hz
    // Eight bytes of offset and block size precede the sound. The 16000 bytes behind them are 8000
    // frames of two bytes, hence the 1000 ms and the 8000 * 16 = 128000 bits per second expected
    // below.
    const Bytes ssnd = B("SSND") + be(8 + 16000, 4) + Bytes(8, '\0') + Bytes(16000, '\x22');
    const Bytes chunks = comm + ssnd + B("ID3 ") + be(uint32_t(id3.size()), 4) + id3;
    const std::string path =
        file("tagged.aiff", B("FORM") + be(uint32_t(chunks.size() + 4), 4) + B("AIFF") + chunks);
    auto reader = open(path);
    EXPECT_EQ(reader->getTitle(), L"Aiff title");
    EXPECT_EQ(reader->getDurationMs(), 1000);
    EXPECT_EQ(reader->getBitrate(), 128000);
}

// --- Real files and outside readers ------------------------------------------

TEST(ID3WriterTest, OutsideReadersAgreeAndTheAudioStaysBitIdentical) {
    if (!haveTool("lame") || !haveTool("ffmpeg") || !haveTool("mid3v2"))
        GTEST_SKIP() << "lame, ffmpeg or mid3v2 missing";
    const std::string mp3 = encoded("real.mp3", "lame --quiet -b 128 {in} {out}", 44100, 2, 3);
    ASSERT_FALSE(mp3.empty());
    const std::string wav = encoded("real.wav", "sox -D {in} {out}", 44100, 2, 3);
    ASSERT_FALSE(wav.empty());

    for (const std::string& source : {mp3, wav}) {
        SCOPED_TRACE(source);
        const bool isWave = source == wav;
        const std::string path = copyOf(source, isWave ? "work.wav" : "work.mp3");
        // Taken from the decoded audio, so it stays the same while the tag changes size and must
        // match after every save.
        const std::string before = audioMd5(path);
        ASSERT_FALSE(before.empty());

        // At two bytes per character in UTF-16 this is 128 KiB, and the character count itself no
        // longer fits in 16 bits.
        const std::wstring longText(64 * 1024, L'\u00e9');
        ASSERT_EQ(save(path,
                       [&](ID3Reader& r) {
                           r.setTitle(L"T\u00eftle");
                           r.setArtist(L"Artist");
                           r.setComments(longText);
                           std::string data = "Tonvale Data";
                           // Appended on its own, since a literal with a zero inside would end
                           // there when assigned to the string. The zero separates the description
                           // from the payload, which mid3v2 then lists as two parts.
                           data += '\0';
                           data += "QUJD";
                           auto* bytes = new unsigned char[data.size()];
                           std::memcpy(bytes, data.data(), data.size());
                           r.setAnalysisData(bytes, int(data.size()));
                       }),
                  TagSaved);
        EXPECT_EQ(audioMd5(path), before);
        EXPECT_TRUE(plays(path));
        // The tag tools are asked about the MP3 only, where the tag stands at the start of the
        // file; in the WAVE file it lies behind the sound.
        if (!isWave) {
            const std::string listed = mid3v2(path);
            EXPECT_NE(listed.find("TIT2=T\u00eftle"), std::string::npos) << listed.substr(0, 400);
            EXPECT_NE(listed.find("TPE1=Artist"), std::string::npos);
            EXPECT_NE(listed.find("TXXX=Tonvale Data=QUJD"), std::string::npos);
        }
        EXPECT_EQ(open(path)->getComments(), longText);

        // Shrink again, then a 1 MiB picture.
        ASSERT_EQ(save(path, [](ID3Reader& r) { r.setComments(L"short"); }), TagSaved);
        EXPECT_EQ(audioMd5(path), before);
        const std::string picture =
            file("big.jpg", Bytes("\xFF\xD8\xFF\xE0") + Bytes(1 << 20, '\x7E'));
        ASSERT_EQ(save(path, [&](ID3Reader& r) { r.setCoverArt(utf8Decode(picture)); }), TagSaved);
        EXPECT_EQ(audioMd5(path), before);
        EXPECT_TRUE(plays(path));
        auto reader = open(path);
        EXPECT_TRUE(reader->hasCoverArt());
        EXPECT_EQ(reader->getComments(), L"short");
        // The title was set in the first of three saves, so it also shows that later saves carry
        // unchanged frames along.
        EXPECT_EQ(reader->getTitle(), L"T\u00eftle");
        if (!isWave) {
            const std::string probed = capture(
                "ffprobe -v error -show_entries format_tags=title,artist -of default=nw=1 " +
                shellQuoted(path));
            EXPECT_NE(probed.find("TAG:title=T\u00eftle"), std::string::npos) << probed;
            EXPECT_NE(mid3v2(path).find("APIC="), std::string::npos);
        }
    }
}

TEST(ID3WriterTest, StoppedSavesLeaveTheOldOrTheNewFile) {
    if (!haveTool("lame") || !haveTool("ffmpeg")) GTEST_SKIP() << "lame or ffmpeg missing";
    const std::string mp3 = encoded("kill.mp3", "lame --quiet -b 64 {in} {out}", 22050, 1, 2);
    const std::string wav = encoded("kill.wav", "sox -D {in} {out}", 8000, 1, 2);
    ASSERT_FALSE(mp3.empty());
    ASSERT_FALSE(wav.empty());
    for (const std::string& source : {mp3, wav}) {
        SCOPED_TRACE(source);
        ScratchFolder work;
        const std::string path = work / (source == wav ? "song.wav" : "song.mp3");
        // Opens the file anew on each call, since a reader saves once and every run of the sweep
        // needs a full load and save.
        auto saveTags = [](const std::string& at) {
            auto reader = open(at);
            reader->setTitle(L"Stopped half-way");
            reader->setComments(std::wstring(6000, L'k'));
            return reader->savePendingChanges(false) == TagSaved;
        };
        const auto result = killharness::killSweep(source, path, 0640, saveTags, plays, 60);
        killharness::expectSoundSweep(result, "sweep " + path.substr(path.rfind('.')));
        // The sweep proves little unless it reached both sides of the switch. These bounds demand
        // many stops, some that left the old file and some that left the new one.
        EXPECT_GE(result.points, 50);
        EXPECT_GT(result.stopped, 40);
        EXPECT_GT(result.oldFiles, 0);
        EXPECT_GT(result.newFiles, 0);
    }
}

TEST(ID3WriterTest, ExcerptHoldsTheTagAndAPlayableStretch) {
    if (!haveTool("lame") || !haveTool("ffprobe")) GTEST_SKIP() << "lame or ffprobe missing";
    const std::string mp3 =
        encoded("excerpt-source.mp3", "lame --quiet -b 128 {in} {out}", 44100, 2, 6);
    ASSERT_FALSE(mp3.empty());
    const std::string source = copyOf(mp3, "excerpt-tagged.mp3");
    ASSERT_EQ(save(source, [](ID3Reader& r) { r.setTitle(L"Excerpt"); }), TagSaved);
    const std::string target = folder() / "excerpts/part.mp3";
    // Start and length in milliseconds: seconds one to three of a six-second file.
    ASSERT_TRUE(open(source)->copyExcerpt(utf8Decode(target), 1000, 2000));
    auto reader = open(target);
    EXPECT_EQ(reader->getTitle(), L"Excerpt");
    // MP3 can be cut only between frames, and a frame of 1152 samples at 44100 Hz lasts about 26
    // ms, so the length cannot be exact.
    EXPECT_NEAR(reader->getDurationMs(), 2000, 100);
    EXPECT_TRUE(plays(target));
    // A start of 600 seconds lies far behind the end of the file, so there is nothing to copy and
    // the call reports failure.
    EXPECT_FALSE(open(source)->copyExcerpt(utf8Decode(folder() / "late.mp3"), 600000, 1000));
}
