// The ID3 reader over hand-made files: frame walks of every tag version,
// hostile sizes, ID3v1 tags, WAVE files with a tag behind their data, and the
// in-memory setters.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "audiofiles/aiff_format.h"
#include "audiofiles/id3_frame_contents.h"
#include "audiofiles/id3_reader.h"
#include "audiofiles/wave_format.h"
#include "id3_test_fixtures.h"

using namespace Tonvale;
using namespace id3fixtures;

namespace {

std::string payload(const ID3Bytes& bytes) {
    if (!bytes.held()) return std::string();
    return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.length()));
}

// The identifiers of one version, by frame index.
const char* idOf(int version, int index) {
    // Version 2.4 shares the four-letter identifiers of 2.3. The year of a 2.4 tag built through
    // here is therefore not a TDRC frame; tests that need one write the identifier out.
    return (version <= 2 ? id3FrameIds22 : id3FrameIds23)[index];
}

Bytes textFrame(int version, int index, const std::string& text) {
    // latin1 puts the encoding byte in front, so the frame content is one byte longer than the
    // text.
    return frame(version, idOf(version, index), latin1(text));
}

// A canonical WAVE file: fmt then data, PCM 16-bit.
Bytes wave(int channels, int rate, const Bytes& data, const Bytes& between = Bytes()) {
    // Two bytes per 16-bit sample: mono at 44100 Hz gives a block of 2 bytes and 88200 bytes per
    // second.
    const int blockAlign = channels * 2;
    const Bytes fmt = B("fmt ") + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) +
                      le(rate * blockAlign, 4) + le(blockAlign, 2) + le(16, 2);
    const Bytes chunks = fmt + between + B("data") + le(uint32_t(data.size()), 4) + data;
    // The RIFF size counts the four letters WAVE and the chunks, but not the eight bytes before
    // them. Whatever a test appends to the result lies outside that size. No pad byte is written
    // behind the data, so the callers keep its length even.
    return B("RIFF") + le(uint32_t(chunks.size() + 4), 4) + B("WAVE") + chunks;
}

} // namespace

TEST(ID3ReaderTest, ReadsEveryFieldOfEachVersion) {
    for (int version : {2, 3, 4}) {
        SCOPED_TRACE(version);
        // The title has to stay first, since its position is checked at the end. The user frame
        // identifier is used for three different contents, which the reader tells apart by their
        // descriptions. Version 2.2 needs its own picture layout, with three format letters in
        // place of a MIME type.
        const Bytes frames =
            textFrame(version, ID3Title, "Title") + textFrame(version, ID3Artist, "Artist") +
            textFrame(version, ID3Album, "Album") + textFrame(version, ID3Genre, "(17)") +
            textFrame(version, ID3Composer, "Composer") +
            textFrame(version, ID3Lyricist, "Lyricist") +
            textFrame(version, ID3Orchestra, "Orchestra") +
            textFrame(version, ID3Conductor, "Conductor") +
            textFrame(version, ID3Publisher, "Publisher") + textFrame(version, ID3Year, "1999") +
            textFrame(version, ID3Track, "3/12") + textFrame(version, ID3Length, "250000") +
            textFrame(version, ID3PartOfSet, "1/2") +
            frame(version, idOf(version, ID3Comments), B("\0engdesc\0Comment")) +
            frame(version, idOf(version, ID3Lyrics), B("\0engverse\0Lyrics")) +
            frame(version, idOf(version, ID3AnalysisPayload), B("\0Tonvale Data\0QUJD")) +
            frame(version, idOf(version, ID3FingerprintPayload), B("\0Tonvale Fingerprint\0RA==")) +
            frame(version, idOf(version, ID3AnalysisPayload), B("\0replaygain_track_gain\0-6.5")) +
            frame(version, idOf(version, ID3Picture),
                  version == 2 ? B("\0PNG\x03\0IMAGE") : B("\0image/png\0\x03\0IMAGE")) +
            frame(version, idOf(version, ID3Popularimeter), B("me@x\0\x80\0\0\0\x05"));
        const std::string path =
            file("fields" + std::to_string(version) + ".mp3", tag(version, frames, 100));
        auto reader = open(path, true);

        EXPECT_EQ(reader->getVersion(), version);
        EXPECT_EQ(reader->getTitle(), L"Title");
        EXPECT_EQ(reader->getArtist(), L"Artist");
        EXPECT_EQ(reader->getAlbum(), L"Album");
        EXPECT_EQ(reader->getGenre(), L"Rock");
        EXPECT_EQ(reader->getComposer(), L"Composer");
        EXPECT_EQ(reader->getLyricist(), L"Lyricist");
        EXPECT_EQ(reader->getOrchestra(), L"Orchestra");
        EXPECT_EQ(reader->getConductor(), L"Conductor");
        EXPECT_EQ(reader->getPublisher(), L"Publisher");
        EXPECT_EQ(reader->getYearText(), L"1999");
        EXPECT_EQ(reader->getYear(), 1999);
        EXPECT_EQ(reader->getTrackText(), L"3/12");
        // Only the number before the slash is converted; the text getter above keeps "3/12" whole.
        EXPECT_EQ(reader->getTrack(), 3);
        EXPECT_EQ(reader->getDuration(), 250); // no stream measured: the length frame
        EXPECT_EQ(reader->getPartOfSet(), L"1/2");
        EXPECT_EQ(reader->getComments(), L"Comment");
        EXPECT_EQ(reader->getLyrics(), L"Lyrics");
        EXPECT_EQ(reader->values().lyricsDescription, L"verse");
        EXPECT_DOUBLE_EQ(reader->getTrackGain(), -6.5);

        const unsigned char* bytes = nullptr;
        int length = 0;
        uint8_t skip = 0;
        ASSERT_TRUE(reader->getAnalysisData(bytes, length, skip));
        EXPECT_EQ(skip, 1);
        // The bytes handed out start behind the encoding byte, and run from the description
        // through its zero to the text.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size_t(length)),
                  B("Tonvale Data\0QUJD"));
        EXPECT_TRUE(reader->hasFingerprintData());

        ASSERT_TRUE(reader->hasCoverArt());
        std::string mime;
        // The caller owns the returned array, so the unique_ptr takes it over at once. length is
        // reused from the analysis data and overwritten here.
        std::unique_ptr<unsigned char[]> picture(reader->getCoverArt(length, mime));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(picture.get()), size_t(length)), "IMAGE");
        // The format letters of version 2.2 are joined to "image/" in the case they were written
        // in.
        EXPECT_EQ(mime, version == 2 ? "image/PNG" : "image/png");

        std::string email;
        uint8_t rating = 0;
        int playCount = 0;
        reader->getPopularimeter(&email, &rating, &playCount);
        EXPECT_EQ(email, "me@x");
        EXPECT_EQ(rating, 0x80);
        EXPECT_EQ(playCount, 5);

        // Positions count from the tag's first byte; the title is the first frame.
        const int header = version == 2 ? 6 : 10;
        EXPECT_EQ(reader->frameStart(ID3Title), 10);
        // The end is the last byte of the frame, not the one behind it. The content is the
        // encoding byte plus "Title", 6 bytes, so the title ends at 21 in version 2.2 and at 25 in
        // the others.
        EXPECT_EQ(reader->frameEnd(ID3Title), 10 + header + 6 - 1);
        // The used size covers the frames alone, without the ten bytes of the tag header.
        EXPECT_EQ(reader->getUsedSize(), frames.size());
        EXPECT_FALSE(reader->hasID3v1());
        EXPECT_EQ(reader->getKind(), ID3TagWriterKind);
        EXPECT_TRUE(reader->isValid());
        EXPECT_FALSE(reader->isReadOnly());
    }
}

TEST(ID3ReaderTest, TakesOnlyTheYearFrameAsTheYear) {
    const Bytes tdrc = frame(4, "TDRC", latin1("2001-05-04"));
    const Bytes frames = tdrc + textFrame(4, ID3Title, "T");
    auto reader = open(file("tdrc.mp3", tag(4, frames, 20)), true);
    EXPECT_EQ(reader->getTitle(), L"T");
    EXPECT_EQ(reader->getYearText(), L"2001-05-04") << "a 2.4 tag's recording time";
    EXPECT_EQ(reader->getYear(), 2001);
    // The position of the year is recorded for the recording time frame as well.
    EXPECT_EQ(reader->frameStart(ID3Year), 10);
    auto older = open(file("tdrc3.mp3", tag(3, frame(3, "TDRC", latin1("2001")), 20)), true);
    EXPECT_EQ(older->getYearText(), L"") << "not a 2.3 frame";

    // With both frames present the year frame wins over the recording time before it, in text and
    // in position. The TDRC frame is 10 header bytes, 1 encoding byte and 10 characters, so the
    // year frame starts at 10 + 21 = 31.
    auto both = open(file("tyer.mp3", tag(4, tdrc + textFrame(4, ID3Year, "1999"), 20)), true);
    EXPECT_EQ(both->getYearText(), L"1999");
    EXPECT_EQ(both->frameStart(ID3Year), 10 + int64_t(tdrc.size()));
}

TEST(ID3ReaderTest, WalksFramesAsFarAsTheyAreSound) {
    const Bytes title = textFrame(3, ID3Title, "First");
    const Bytes artist = textFrame(3, ID3Artist, "Artist");
    // Ten bytes in all with a stored size of 6, while the version 2.4 header below is six bytes in
    // all with the same 6. Mixing up the two rules would start the walk inside the header or
    // inside the first frame.
    const Bytes extended3 = be(6, 4) + Bytes(6, '\0');   // size excludes itself
    const Bytes extended4 = syncsafe(6) + B("\x01\x00"); // size includes itself
    struct Case {
        const char* name;
        Bytes file;
        std::wstring title;
        std::wstring artist;
        int version;
    };
    // Version 0 means that the tag as a whole was not accepted, as with a footer flag, version 5
    // or a size beyond the file. Damage inside an accepted tag keeps its version and the frames
    // read before it. A frame size of 0xFFFFFFFF would wrap around if added to a position in 32
    // bits and then look as if it fitted, so the bounds check has to hold for it too.
    const Case cases[] = {
        {"two titles", tag(3, title + textFrame(3, ID3Title, "Second") + artist), L"First",
         L"Artist", 3},
        {"padding ends the walk", tag(3, title + Bytes(20, '\0') + artist), L"First", L"", 3},
        {"empty frame skipped", tag(3, frame(3, "TIT2", "") + artist), L"", L"Artist", 3},
        {"unknown frame walked over", tag(3, frame(3, "ZZZZ", "abc") + artist), L"", L"Artist", 3},
        {"frame beyond the tag", tag(3, title + B("TPE1") + be(1000, 4) + B("\0\0\0Artist")),
         L"First", L"", 3},
        {"frame size near 2^32", tag(3, title + B("TPE1") + be(0xFFFFFFFF, 4) + B("\0\0\0Artist")),
         L"First", L"", 3},
        {"version 2.3 extended header", tag(3, extended3 + title + artist, 0, 0x40), L"First",
         L"Artist", 3},
        {"version 2.4 extended header",
         tag(4, extended4 + frame(4, "TIT2", latin1("First")), 0, 0x40), L"First", L"", 4},
        {"extended header beyond the tag", tag(3, be(5000, 4) + title, 0, 0x40), L"", L"", 3},
        {"footer flag", tag(4, title, 0, 0x10), L"", L"", 0},
        {"version 5", tag(5, title), L"", L"", 0},
        {"body smaller than a frame header", tag(3, B("TIT")), L"", L"", 3},
        {"tag size beyond the file", B("ID3\x03\0\0") + syncsafe(100000) + title, L"", L"", 0},
        {"plain tag size beyond the file", B("ID3\x03\0\0\xFF\xFF\xFF\xFF") + title, L"", L"", 0},
        {"header only", B("ID3\x03\0\0"), L"", L"", 0},
        {"zero tag size", B("ID3\x03\0\0\0\0\0\0") + title, L"", L"", 0},
    };
    for (const Case& c : cases) {
        auto reader = open(file("walk.mp3", c.file), true);
        EXPECT_EQ(reader->getTitle(), c.title) << c.name;
        EXPECT_EQ(reader->getArtist(), c.artist) << c.name;
        EXPECT_EQ(reader->getVersion(), c.version) << c.name;
    }

    // Relies on the two titles case being first in the table.
    auto reader = open(file("walk.mp3", cases[0].file), true);
    EXPECT_EQ(reader->frameStart(ID3Title), 10); // the second title leaves no trace
    EXPECT_EQ(reader->frameEnd(ID3Title), 10 + int64_t(title.size()) - 1);
}

TEST(ID3ReaderTest, ReadsVersion24FramesWithPlainSizes) {
    // 200 cannot be syncsafe; 256 can, but read so the frame would end inside
    // the next one, so the plain reading that lands on a frame wins.
    const Bytes longTitle = latin1(std::string(199, 't'));
    const Bytes longArtist = latin1(std::string(255, 'a'));
    // The last argument writes the size as a plain number instead of a syncsafe one. The album and
    // composer frames use the syncsafe form, so both readings occur within one tag. The artist's
    // 256 is stored as 00 00 01 00, which read as syncsafe would be just 128. The composer's 301
    // is stored as 00 00 02 2D, and read as a plain number that would be 557.
    const Bytes frames = frame(4, "TIT2", longTitle, 0, true) +
                         frame(4, "TPE1", longArtist, 0, true) + textFrame(4, ID3Album, "Album") +
                         frame(4, "TCOM", latin1(std::string(300, 'c')));
    auto reader = open(file("plain24.mp3", tag(4, frames, 64)), true);
    EXPECT_EQ(reader->getTitle(), std::wstring(199, L't'));
    EXPECT_EQ(reader->getArtist(), std::wstring(255, L'a'));
    EXPECT_EQ(reader->getAlbum(), L"Album");
    EXPECT_EQ(reader->getComposer(), std::wstring(300, L'c'));
    // The 10 is the header of the title frame, not that of the tag: these positions count from the
    // first frame. The artist frame starts at 10 + 200 = 210, and its size field lies four bytes
    // further on, at 214.
    const uint64_t artistAt = 10 + longTitle.size();
    EXPECT_EQ(reader->plainSizeFrames(), (std::vector<uint64_t>{4, artistAt + 4}));
}

TEST(ID3ReaderTest, MarksOldTextEncodingsForRewriting) {
    struct Case {
        int version;
        Bytes content;
        bool changed;
    };
    // Opening alone marks the frame: no setter is called. UTF-16 text is marked in versions 2.2
    // and 2.3 but not in 2.4, and ISO-8859-1 or UTF-8 text is left unmarked.
    const Case cases[] = {
        {3, B("\x01") + utf16("Hi"), true},
        {3, B("\0Hi"), false},
        {4, B("\x03Hi"), false},
        {4, B("\x01") + utf16("Hi"), false},
        {2, B("\x01") + utf16("Hi"), true},
    };
    for (const Case& c : cases) {
        auto reader = open(
            file("enc.mp3", tag(c.version, frame(c.version, idOf(c.version, 0), c.content))), true);
        EXPECT_EQ(reader->getTitle(), L"Hi") << c.version;
        EXPECT_EQ(reader->isFrameChanged(ID3Title), c.changed) << c.version;
    }
}

TEST(ID3ReaderTest, ReadsID3v1Tags) {
    const std::string comment30(30, 'c');
    struct Case {
        const char* name;
        Bytes file;
        std::wstring title, year, comment, track, genre;
        int genreIndex;
    };
    // A full comment of 30 characters leaves no room for a track number, so version 1.0 gives an
    // empty track, while a track byte of 0 gives "0". Genre numbers beyond 147 keep their index
    // but have no name. With an ID3v2 tag in front, its texts win and ID3v1 fills the gaps: the
    // track is 2, and the genre index is 17 although the genre text stays "Jazz".
    const Case cases[] = {
        {"version 1.0", cbrFrames(2) + id3v1("T", "A", "B", "2004", comment30, -1, 17), L"T",
         L"2004", std::wstring(30, L'c'), L"", L"Rock", 17},
        {"track byte 0", cbrFrames(2) + id3v1("T", "A", "B", "2004", "c", 0, 255), L"T", L"2004",
         L"c", L"0", L"", 255},
        {"version 1.1", cbrFrames(2) + id3v1("T", "A", "B", "2004", "c", 7, 147), L"T", L"2004",
         L"c", L"7", L"SynthPop", 147},
        {"short year", cbrFrames(2) + id3v1("T", "A", "B", "99", "", 1, 148), L"T", L"99", L"",
         L"1", L"", 148},
        {"ISO-8859-1", id3v1("Caf\xE9", "", "", "", "", 1, 0), L"Caf\u00E9", L"", L"", L"1",
         L"Blues", 0},
        {"ID3v2 first",
         tag(3, textFrame(3, ID3Title, "Two") + textFrame(3, ID3Genre, "Jazz")) + cbrFrames(2) +
             id3v1("One", "", "", "", "", 2, 17),
         L"Two", L"", L"", L"2", L"Jazz", 17},
        {"under 128 bytes", B("TAG") + Bytes(90, 'x'), L"", L"", L"", L"", L"", -1},
        {"empty file", "", L"", L"", L"", L"", L"", -1},
    };
    for (const Case& c : cases) {
        auto reader = open(file("v1.mp3", c.file), true);
        EXPECT_EQ(reader->getTitle(), c.title) << c.name;
        EXPECT_EQ(reader->getYearText(), c.year) << c.name;
        EXPECT_EQ(reader->getComments(), c.comment) << c.name;
        EXPECT_EQ(reader->getTrackText(), c.track) << c.name;
        EXPECT_EQ(reader->getGenre(), c.genre) << c.name;
        EXPECT_EQ(reader->getGenreIndex(), c.genreIndex) << c.name;
    }

    // Index 5 is the case with both tags, so a case added before it has to move this number.
    auto reader = open(file("v1.mp3", cases[5].file), true);
    EXPECT_TRUE(reader->hasID3v1());
    EXPECT_FALSE(reader->isFromID3v1(0)); // the ID3v2 title
    // The track is the one text that the ID3v2 tag lacks and the ID3v1 tag supplies, so a single
    // one of the four fields asked for here is marked.
    EXPECT_TRUE(reader->isFromID3v1(5));
    EXPECT_FALSE(reader->isFromID3v1(6));
    EXPECT_EQ(reader->getArtist(), L"");
    EXPECT_FALSE(reader->isFromID3v1(1)); // an empty ID3v1 text
}

TEST(ID3ReaderTest, FallsBackBetweenLengthAndMeasuredDuration) {
    // 600 frames of 128 kbit/s behind a tag; the scan needs more than twice the
    // tag size plus 10128 bytes.
    const Bytes audio = cbrFrames(600);
    struct Case {
        const char* name;
        const char* length; // null: no length frame
        bool quick;
        std::wstring lengthText;
        int duration;
    };
    // An empty lengthText stands for the measured value, and a duration of 0 for the measured
    // milliseconds divided by 1000. The frame's 500 gives way to the measurement, while 250000
    // stays as the length text. Even then getDuration prefers the measured stream and uses the
    // frame's 250 seconds only when a quick open has measured nothing.
    const Case cases[] = {
        {"no tag, measured", nullptr, false, L"", 0},
        {"no tag, quick", nullptr, true, L"0", 0},
        {"short length replaced", "500", false, L"", 0},
        {"long length kept", "250000", false, L"250000", 0},
        {"long length, quick", "250000", true, L"250000", 250},
    };
    for (const Case& c : cases) {
        const Bytes tagBytes =
            c.length != nullptr ? tag(3, textFrame(3, ID3Length, c.length), 20) : Bytes();
        const Bytes bytes = tagBytes + audio;
        auto reader = open(file("length.mp3", bytes), c.quick);
        const uint32_t tagSize = c.length != nullptr ? uint32_t(tagBytes.size() - 10) : 0;
        // tagSize is the value in the tag's size field, which leaves out the ten header bytes. 128
        // kbit/s is 16 bytes per millisecond, so the division gives milliseconds, rounded down.
        const int measured = c.quick ? 0 : int((bytes.size() - tagSize - 128) / 16);
        EXPECT_EQ(reader->getDurationMs(), measured) << c.name;
        const std::wstring expectedText =
            c.lengthText.empty() ? std::to_wstring(measured) : c.lengthText;
        EXPECT_EQ(reader->values().length, expectedText) << c.name;
        EXPECT_EQ(reader->getDuration(), c.duration ? c.duration : measured / 1000) << c.name;
    }
}

TEST(ID3ReaderTest, FindsTheTagBehindAWaveFilesData) {
    const Bytes title = tag(3, textFrame(3, ID3Title, "Wave"), 16);
    const Bytes pcm(8820, '\x11'); // 0.1 s of mono 16-bit at 44100 Hz
    const Bytes falseStart = B("ID3\x03\0\xFF") + Bytes(20, '\x22'); // not a header
    const Bytes list = B("LIST") + le(4, 4) + B("INFO");
    struct Case {
        const char* name;
        Bytes file;
        std::wstring title;
    };
    // The tag is looked for behind the data chunk, so a signature within the audio must not be
    // found, and one that no valid header follows must not end the search. The 4094 filler bytes
    // put the tag two bytes short of 4096 behind the data, so that its three letters can fall into
    // two blocks. An ID3v1 tag is ignored in a WAVE file.
    const Case cases[] = {
        {"behind the data", wave(1, 44100, pcm) + title, L"Wave"},
        {"after a chunk between fmt and data", wave(1, 44100, pcm, list) + title, L"Wave"},
        {"behind a false signature", wave(1, 44100, pcm) + falseStart + title, L"Wave"},
        {"across a block boundary", wave(1, 44100, pcm) + Bytes(4094, '\x33') + title, L"Wave"},
        {"in an id3 chunk", wave(1, 44100, pcm) + B("id3 ") + le(uint32_t(title.size()), 4) + title,
         L"Wave"},
        {"in an ID3 chunk", wave(1, 44100, pcm) + B("ID3 ") + le(uint32_t(title.size()), 4) + title,
         L"Wave"},
        {"false signature in the audio only", wave(1, 44100, falseStart + pcm), L""},
        {"no tag, ID3v1 not read", wave(1, 44100, pcm) + id3v1("V1", "", "", "", "", 1, 0), L""},
        {"not RIFF", B("RIFX") + Bytes(100, '\0') + title, L""},
    };
    for (const Case& c : cases) {
        auto reader = open(file("tagged.wav", c.file), false);
        EXPECT_EQ(reader->getTitle(), c.title) << c.name;
        EXPECT_FALSE(reader->hasID3v1()) << c.name;
    }

    // The other cases use the ending "wav"; this one shows that the longer, upper-case ending is
    // treated as a WAVE file too.
    auto reader = open(file("tagged.WAVE", cases[0].file), false);
    EXPECT_EQ(reader->getTitle(), L"Wave");
    EXPECT_EQ(reader->getTagOffset(), int64_t(cases[0].file.size() - title.size()));
    // 44100 samples of 16 bits in one channel make 705600 bits per second.
    EXPECT_EQ(reader->getBitrate(), 705600);
    EXPECT_FALSE(reader->isStereo());
    EXPECT_EQ(reader->getSampleRate(), 44100);
    // The byte rate of 88200 is 88 whole bytes per millisecond, and 8820 / 88 gives 100.
    EXPECT_EQ(reader->getDurationMs(), 8820 / 88);
    EXPECT_EQ(reader->values().length, std::to_wstring(8820 / 88));
}

TEST(ID3ReaderTest, MeasuresWaveChunksInAnyOrder) {
    const Bytes pcm(17640, '\x11'); // 0.1 s of stereo 16-bit at 44100 Hz
    const Bytes fmt = B("fmt ") + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) + le(176400, 4) +
                      le(4, 2) + le(16, 2);
    const Bytes title = tag(3, textFrame(3, ID3Title, "Late"), 8);
    // Wraps chunks in any order, unlike wave above, which fixes the order of fmt and data.
    auto riff = [](const Bytes& chunks) {
        return B("RIFF") + le(uint32_t(chunks.size() + 4), 4) + B("WAVE") + chunks;
    };
    Bytes emptyChunks;
    for (int i = 0; i < 5000; ++i)
        emptyChunks += B("junk") + le(0, 4);
    struct Case {
        const char* name;
        Bytes file;
        int duration;
        std::wstring title;
    };
    // The duration needs the byte rate from fmt and the size of data, so it can be worked out only
    // once both have been met, in either order. The chunk of size 3 takes up four bytes; without
    // skipping the pad byte every later identifier would be read one byte early. The cut file
    // keeps its 44 header bytes and half of the audio, hence 50. When the walk gives up before the
    // data chunk, the tag behind it is not found either.
    const Case cases[] = {
        {"data before fmt", riff(B("data") + le(17640, 4) + pcm + fmt) + title, 100, L"Late"},
        {"odd chunk padded",
         riff(fmt + B("junk") + le(3, 4) + B("abc\0") + B("data") + le(17640, 4) + pcm) + title,
         100, L"Late"},
        // A data size left open by a streaming writer is cut to the file.
        {"open data size", riff(fmt + B("data") + le(0xFFFFFFFF, 4) + pcm), 100, L""},
        {"truncated", riff(fmt + B("data") + le(17640, 4) + pcm).substr(0, 44 + 8820), 50, L""},
        {"no data chunk", riff(fmt), 0, L""},
        // The walk gives up after 4096 chunks: a file of empty ones costs a
        // read per eight bytes.
        {"many chunks first",
         riff(emptyChunks.substr(0, 8 * 4000) + fmt + B("data") + le(17640, 4) + pcm) + title, 100,
         L"Late"},
        {"too many chunks first", riff(emptyChunks + fmt + B("data") + le(17640, 4) + pcm) + title,
         0, L""},
        {"fmt too short", riff(B("fmt ") + le(4, 4) + B("abcd") + B("data") + le(4, 4) + B("pcm!")),
         0, L""},
    };
    for (const Case& c : cases) {
        auto reader = open(file("order.wav", c.file), false);
        EXPECT_EQ(reader->getDurationMs(), c.duration) << c.name;
        EXPECT_EQ(reader->getTitle(), c.title) << c.name;
    }
}

TEST(ID3ReaderTest, ReadsEveryTruncationOfATaggedFile) {
    // Read as far as sound: each prefix of a tagged MP3 and WAVE file gives a
    // reader, never a crash, and a full tag only once it is wholly there.
    const Bytes tagBytes = tag(4,
                               textFrame(4, ID3Title, "Cut") +
                                   frame(4, "APIC", B("\0image/png\0\x03\0") + Bytes(300, 'p')),
                               10);
    // The ID3v1 title differs from the ID3v2 one, so a title taken from the wrong tag would show.
    const Bytes mp3 = tagBytes + cbrFrames(40) + id3v1("V1", "", "", "", "", 1, 0);
    const Bytes wav = wave(2, 44100, Bytes(4000, '\x11')) + tagBytes;
    for (const Bytes* whole : {&mp3, &wav}) {
        const bool isWave = whole == &wav;
        // Each length below 600 is tried, where the headers and the start of the file lie, and
        // then every 97th.
        for (size_t n = 0; n <= whole->size(); n += (n < 600 ? 1 : 97)) {
            auto reader = open(file(isWave ? "cut.wav" : "cut.mp3", whole->substr(0, n)), false);
            // In the MP3 file the tag comes first, so it is complete as soon as the prefix covers
            // its size. In the WAVE file it comes last, so cutting off even one byte damages it.
            const bool complete = isWave ? n == whole->size() : n >= tagBytes.size();
            EXPECT_EQ(reader->getTitle(), complete ? L"Cut" : L"") << n;
        }
    }
}

TEST(ID3ReaderTest, NeverOpensWhatIsNoFile) {
    const std::string fifo = folder() / "fifo.mp3";
    // Opening a pipe for reading waits until someone writes to it, so a reader that opened this
    // path without looking at its kind first would hang the test. mkfifo also fails if the name
    // exists, so the folder must not keep one from an earlier run.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The second path is the folder itself.
    for (const std::string& path : {folder() / "missing.mp3", folder() / "", fifo}) {
        auto reader = open(path, false);
        EXPECT_EQ(reader->getTitle(), L"");
        // Nothing has been measured or read, so the length stays empty, unlike the "0" of an
        // existing file opened quickly. The reader still counts as valid.
        EXPECT_EQ(reader->values().length, L"");
        EXPECT_TRUE(reader->isValid());
    }
}

TEST(ID3ReaderTest, TheWaveAndAIFFFormatsHandOutTheReader) {
    const Bytes title = tag(3, textFrame(3, ID3Title, "Format"), 8);
    const std::string wavePath = file("format.wav", wave(1, 8000, Bytes(800, '\0')) + title);
    // AIFF stores its sizes big-endian where WAVE uses little-endian. Here the tag is a chunk
    // inside the FORM, while in the WAVE file it simply follows the data.
    const Bytes aiffChunks = B("ID3 ") + be(uint32_t(title.size()), 4) + title;
    const std::string aiffPath = file(
        "format.aif", B("FORM") + be(uint32_t(aiffChunks.size() + 4), 4) + B("AIFF") + aiffChunks);
    // Both pointers are cast to the common base because the list needs a single element type.
    for (auto* format : {static_cast<FileFormat*>(&WaveFormat::instance()),
                         static_cast<FileFormat*>(&AIFFFormat::instance())}) {
        const std::string& path = format == &WaveFormat::instance() ? wavePath : aiffPath;
        // The caller owns the writer that the format creates.
        std::unique_ptr<TagWriter> writer(format->createTagWriter(utf8Decode(path).c_str(), true));
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(writer->getKind(), ID3TagWriterKind);
        EXPECT_EQ(writer->getTitle(), L"Format");
        EXPECT_EQ(writer->getPath(), utf8Decode(path));
    }
}

TEST(ID3ReaderTest, SettersChangeOnlyTheImage) {
    // The flag 0x2000 marks the artist frame as read-only in version 2.3.
    const Bytes frames = textFrame(3, ID3Title, "Old") +
                         frame(3, "TPE1", latin1("Locked"), 0x2000) +
                         frame(3, "TXXX", B("\0Tonvale Data\0QUJD"));
    const std::string path = file("set.mp3", tag(3, frames, 40));
    const Bytes before = readBytes(path);
    ID3Reader reader(utf8Decode(path), true);

    struct Case {
        // Pointers to members let one loop run every plain text setter with its getter. Artist and
        // genre are left out because they need checks of their own below.
        bool (ID3Reader::*set)(const std::wstring&);
        std::wstring (ID3Reader::*get)();
        int index;
    };
    const Case cases[] = {
        {&ID3Reader::setTitle, &ID3Reader::getTitle, ID3Title},
        {&ID3Reader::setAlbum, &ID3Reader::getAlbum, ID3Album},
        {&ID3Reader::setTrack, &ID3Reader::getTrackText, ID3Track},
        {&ID3Reader::setYear, &ID3Reader::getYearText, ID3Year},
        {&ID3Reader::setComposer, &ID3Reader::getComposer, ID3Composer},
        {&ID3Reader::setLyricist, &ID3Reader::getLyricist, ID3Lyricist},
        {&ID3Reader::setOrchestra, &ID3Reader::getOrchestra, ID3Orchestra},
        {&ID3Reader::setConductor, &ID3Reader::getConductor, ID3Conductor},
        {&ID3Reader::setPublisher, &ID3Reader::getPublisher, ID3Publisher},
        {&ID3Reader::setPartOfSet, &ID3Reader::getPartOfSet, ID3PartOfSet},
        {&ID3Reader::setComments, &ID3Reader::getComments, ID3Comments},
        {&ID3Reader::setLyrics, &ID3Reader::getLyrics, ID3Lyrics},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE((reader.*c.set)(L"New"));
        EXPECT_EQ((reader.*c.get)(), L"New");
        // Frames that the file did not have, such as the album, are marked as well, since they
        // have to be written on a save.
        EXPECT_TRUE(reader.isFrameChanged(c.index));
    }
    // The file had no comment to take a language from, so setting the text fills in the default.
    EXPECT_EQ(reader.values().commentsLanguage, "eng");

    // A frame read with its read-only flag keeps its value.
    EXPECT_TRUE(reader.setArtist(L"Other"));
    EXPECT_EQ(reader.getArtist(), L"Locked");
    EXPECT_FALSE(reader.isFrameChanged(ID3Artist));

    EXPECT_TRUE(reader.setGenre(L"hard rock"));
    // The name is looked up without regard to case and matches "Hard Rock". A name outside the
    // list resets the index to -1, so the earlier number does not stay behind.
    EXPECT_EQ(reader.getGenreIndex(), 79);
    EXPECT_TRUE(reader.setGenre(L"Shoegaze"));
    EXPECT_EQ(reader.getGenreIndex(), -1);

    // Null with length 0 removes the payload read from the file. The frame is marked as changed,
    // since the removal has to reach the file on a save.
    EXPECT_TRUE(reader.setAnalysisData(nullptr, 0));
    EXPECT_FALSE(reader.hasAnalysisData());
    EXPECT_TRUE(reader.isFrameChanged(ID3AnalysisPayload));
    EXPECT_TRUE(reader.setFingerprintData(nullptr, 0)); // none held: nothing changes
    EXPECT_FALSE(reader.isFrameChanged(ID3FingerprintPayload));
    // The array is handed over to the reader, and the test keeps no pointer to it.
    EXPECT_TRUE(reader.setFingerprintData(new unsigned char[3]{'a', 'b', 'c'}, 3));
    EXPECT_TRUE(reader.hasFingerprintData());

    const std::string png = file("cover.png", "PNGDATA");
    // A refused image type leaves the reader without a picture, just as it was before.
    EXPECT_FALSE(reader.setCoverArt(utf8Decode(file("cover.tiff", "TIFF"))));
    EXPECT_FALSE(reader.hasCoverArt());
    EXPECT_TRUE(reader.setCoverArt(utf8Decode(png)));
    EXPECT_TRUE(reader.hasCoverArt());
    EXPECT_EQ(payload(reader.values().picture), "PNGDATA");
    // The content is not a real PNG image, so the MIME type does not depend on the bytes being
    // valid.
    EXPECT_EQ(reader.values().pictureMimeType, "image/png");
    EXPECT_TRUE(reader.clearCoverArt());
    EXPECT_FALSE(reader.hasCoverArt());

    // Nothing reached the file; a save to a copy leaves it so.
    EXPECT_EQ(readBytes(path), before);
    // The reader still holds all the changes made above, and saving them to another path must
    // write only there.
    EXPECT_EQ(reader.saveTo(utf8Decode(folder() / "copy.mp3"), false), TagSaved);
    EXPECT_EQ(readBytes(path), before);
}
