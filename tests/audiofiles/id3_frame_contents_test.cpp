// The readers of single ID3v2 frame contents, text decoding and genre
// normalisation, fed with byte strings built here.

#include <gtest/gtest.h>

#include <string>

#include "audiofiles/id3_frame_contents.h"
#include "foundation/log_file.h"
#include "id3_test_fixtures.h"

using namespace Tonvale;
using id3fixtures::B;
using id3fixtures::Bytes;

namespace {

// Views the same bytes as unsigned without copying them, so the pointer is good only as long as
// the Bytes passed in lives and is not changed.
const unsigned char* u(const Bytes& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// Takes exactly length() bytes, so zeros inside a payload survive the copy. A block that is not
// held gives an empty string, which is why the cases below can expect "" for a payload that was
// never set.
std::string held(const ID3Bytes& bytes) {
    if (!bytes.held()) return std::string();
    return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.length()));
}

// Points the log at a file of its own while it lives.
class CapturedLog {
public:
    // Both members are initialised before the body runs, so saved_ holds the earlier log path
    // before logFilePath is overwritten. The file name is the same for every instance, so the file
    // is removed first: text left by an earlier case would otherwise count as logged by this one.
    CapturedLog() : path_(id3fixtures::folder() / "log.txt"), saved_(logFilePath) {
        std::remove(path_.c_str());
        logFilePath = utf8Decode(path_);
    }
    ~CapturedLog() { logFilePath = saved_; }
    // Reads the file anew at each call and so shows what has been logged up to that moment.
    std::string text() const { return id3fixtures::readBytes(path_); }

private:
    std::string path_;
    std::wstring saved_;
};

} // namespace

TEST(ID3FrameContentsTest, DecodesEachEncoding) {
    struct Case {
        Bytes bytes;
        int encoding;
        std::wstring expected;
        // True where UTF-16 text has neither a byte order mark nor a zero byte that gives its
        // order away.
        bool logsMissingMark;
    };
    // Encoding 0 is ISO-8859-1, 1 is UTF-16 with a mark, 2 is big-endian UTF-16 and 3 is UTF-8; 7
    // is none of them and gives an empty text. Without a mark, 00 41 and 41 00 both read as "A"
    // because the zero shows the order, while 41 42 is taken as little-endian U+4241 and logged.
    // The units D83D DE00 form one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Text ends
    // at the first zero character.
    const Case cases[] = {
        {"Caf\xE9", 0, L"Caf\u00E9", false}, // ISO-8859-1, not the ASCII subset only
        {B("ab\0cd"), 0, L"ab", false},
        {"Caf\xC3\xA9", 3, L"Caf\u00E9", false},
        {B("\xFF\xFE\x41\x00"), 1, L"A", false},
        {B("\xFE\xFF\x00\x41"), 1, L"A", false},
        {B("\x00\x41"), 1, L"A", false},
        {B("\x41\x00"), 1, L"A", false},
        {B("\x41\x42"), 1, L"\u4241", true},
        {B("\xFF\xFE\x41\x00\x42"), 1, L"A", false}, // a trailing odd byte is dropped
        {B("\xFF\xFE\x3D\xD8\x00\xDE"), 1, L"\U0001F600", false},
        {B("\xFF\xFE\x41\x00\x00\x00\x42\x00"), 1, L"A", false},
        {B("\x00\x41\x00\x42"), 2, L"AB", false},
        {"A", 1, L"", false},
        {"", 0, L"", false},
        {"abc", 7, L"", false},
    };
    for (const Case& c : cases) {
        // Built inside the loop, so each case starts with no log file and the former log path is
        // back before the next one.
        CapturedLog log;
        EXPECT_EQ(decodeID3Text(u(c.bytes), c.bytes.size(), c.encoding, L"/x.mp3"), c.expected)
            << "encoding " << c.encoding << " bytes " << c.bytes.size();
        const bool logged =
            log.text().find("Error decoding ID3 tag (Missing BOM)") != std::string::npos;
        EXPECT_EQ(logged, c.logsMissingMark) << "encoding " << c.encoding;
        if (c.logsMissingMark) {
            // The log entry has to name the file, which is the only reason the decoder is given a
            // path here.
            EXPECT_NE(log.text().find("/x.mp3"), std::string::npos);
        }
    }
}

TEST(ID3FrameContentsTest, NormalizesGenres) {
    // A number in leading parentheses wins over the text behind it, so "(17)Live" becomes Rock.
    // The names end at 147: "(148)Shoegaze" falls back to its text, and "(200)", with no text to
    // fall back to, stays as it is. The number of 23 digits must not overflow into a valid index.
    // Spaces around a name are trimmed, but a text of spaces alone comes back unchanged.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"(12)", L"Other"},
        {L" Rock ", L"Rock"},
        {L"(17)", L"Rock"},
        {L"(17)Live", L"Rock"},
        {L"(0)", L"Blues"},
        {L"(147)", L"SynthPop"},
        {L"(148)Shoegaze", L"Shoegaze"},
        {L"(255)Noise Pop", L"Noise Pop"},
        {L"(RX)Remix", L"Remix"},
        {L"()Folk", L"Folk"},
        {L"(300)", L"(300)"},
        {L"(200)", L"(200)"},
        {L"(99999999999999999999999)", L"(99999999999999999999999)"},
        {L"(17", L"(17"},
        {L"13", L"13"}, // only a number in parentheses names a genre
        {L" 17 ", L"17"},
        {L"13 Songs", L"13 Songs"},
        {L"   ", L"   "},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeGenre(c.first), c.second) << c.first;
}

TEST(ID3FrameContentsTest, ListsGenresAndLanguages) {
    // The positions are the genre numbers stored in tags, so an entry inserted or moved would
    // rename the genres of existing files. These samples along the table catch such a shift.
    const wchar_t* const* genres = genreNames();
    EXPECT_STREQ(genres[14], L"R&B");
    EXPECT_STREQ(genres[79], L"Hard Rock");
    EXPECT_STREQ(genres[80], L"Folk");
    EXPECT_STREQ(genres[136], L"Christian Gangsta Rap");
    EXPECT_STREQ(genres[147], L"SynthPop");

    const ID3LanguageName* languages = languageNames();
    int count = 0;
    // The list carries no length; an entry with a null code ends it. The 70 languages fill indexes
    // 0 to 69, and the end entry at 70 has a null name as well.
    while (languages[count].code != nullptr)
        ++count;
    EXPECT_EQ(count, 70);
    EXPECT_EQ(languages[count].name, nullptr);
    EXPECT_STREQ(languages[0].code, "afk");
    EXPECT_STREQ(languages[16].code, "eng");
    EXPECT_STREQ(languages[69].name, L"Zulu");
}

TEST(ID3FrameContentsTest, TakesTheFirstTextFrame) {
    ID3TagValues values;
    const Bytes first = id3fixtures::latin1("One");
    const Bytes second = id3fixtures::latin1("Two");
    // The result tells whether the frame was taken. The second title is refused because a title
    // that is not empty is already held.
    EXPECT_TRUE(readID3TextFrame(values, u(first), first.size(), ID3Title, 0));
    EXPECT_FALSE(readID3TextFrame(values, u(second), second.size(), ID3Title, 0));
    EXPECT_EQ(values.title, L"One");

    const Bytes genre = id3fixtures::latin1("(13)");
    // Genre text goes through the normalisation tested above before it is stored, so "(13)"
    // arrives as "Pop".
    EXPECT_TRUE(readID3TextFrame(values, u(genre), genre.size(), ID3Genre, 0));
    EXPECT_EQ(values.genre, L"Pop");

    // An empty text is taken, and leaves room for a later frame.
    const Bytes empty = id3fixtures::latin1("");
    EXPECT_TRUE(readID3TextFrame(values, u(empty), empty.size(), ID3Album, 0));
    EXPECT_TRUE(readID3TextFrame(values, u(second), second.size(), ID3Album, 0));
    EXPECT_EQ(values.album, L"Two");
}

TEST(ID3FrameContentsTest, ReadsCommentsAndLyrics) {
    struct Case {
        const char* name;
        Bytes content; // encoding byte included
        bool taken;
        std::wstring text;
        std::wstring description;
        std::string language;
    };
    // The content is the encoding byte, three language bytes, a description with its terminator,
    // then the text. A literal is split where a hex escape would swallow the next letter:
    // "\x01eng" would read the e as a hex digit. In the odd zero pair case the bytes 41 00 00 42
    // are the units 0041 and 4200, so the zeros in the middle belong to two characters and the
    // search for the terminator has to move in steps of two.
    const Case cases[] = {
        {"plain", B("\0engdesc\0text"), true, L"text", L"desc", "eng"},
        {"no language", B("\0\0hello"), true, L"hello", L"", "eng"},
        {"too short", B("\0en"), false, L"", L"", ""},
        // Three zero language bytes, then the description's terminator.
        {"blank language", B("\0\0\0\0\0lyrics"), true, L"lyrics", L"", "eng"},
        {"no terminator", B("\0gerdescription"), false, L"", L"", ""},
        {"empty text", B("\0fradesc\0"), true, L"", L"desc", "fra"},
        {"utf-16 both with marks",
         B("\x01"
           "eng"
           "\xFF\xFE"
           "d\0e\0"
           "\0\0"
           "\xFF\xFE"
           "t\0x\0"),
         true, L"tx", L"de", "eng"},
        // The zero pair at an odd distance is not the terminator.
        {"utf-16 odd zero pair",
         B("\x01"
           "eng"
           "\xFF\xFE"
           "A\0\0B"
           "\0\0"
           "\xFF\xFE"
           "t\0"),
         true, L"t", L"A\u4200", "eng"},
        {"utf-16 no terminator",
         B("\x01"
           "eng"
           "\xFF\xFE"
           "A\0"),
         false, L"", L"", ""},
    };
    for (const Case& c : cases) {
        // One reader serves both frames, and the index alone decides which set of fields it fills.
        for (int index : {int(ID3Comments), int(ID3Lyrics)}) {
            ID3TagValues values;
            // The encoding is passed on its own although the content still starts with it. The
            // cast keeps a byte above 127 from turning negative where char is signed.
            const int encoding = static_cast<unsigned char>(c.content[0]);
            EXPECT_EQ(readID3CommentsFrame(values, u(c.content), c.content.size(), index, encoding),
                      c.taken)
                << c.name;
            const bool lyrics = index == ID3Lyrics;
            EXPECT_EQ(lyrics ? values.lyrics : values.comments, c.text) << c.name;
            EXPECT_EQ(lyrics ? values.lyricsDescription : values.commentsDescription,
                      c.taken ? c.description : L"")
                << c.name;
            // A refused frame leaves the language empty; "eng" is filled in only for a frame that
            // is taken without a language of its own.
            EXPECT_EQ(lyrics ? values.lyricsLanguage : values.commentsLanguage, c.language)
                << c.name;
        }
    }

    // Once a text is held, later frames are ignored whatever they describe.
    ID3TagValues values;
    // The lengths are spelled out because a string built from a bare literal would stop at its
    // first zero, here the very first byte. 1 + 3 + 3 + 1 + 5 makes 13.
    const Bytes first("\0engone\0first", 13), second("\0engtwo\0second", 14);
    EXPECT_TRUE(readID3CommentsFrame(values, u(first), first.size(), ID3Comments, 0));
    EXPECT_FALSE(readID3CommentsFrame(values, u(second), second.size(), ID3Comments, 0));
    EXPECT_EQ(values.comments, L"first");
    EXPECT_EQ(values.commentsDescription, L"one");
}

TEST(ID3FrameContentsTest, ReadsUserFrames) {
    struct Case {
        const char* name;
        Bytes content;
        bool taken;
        int index; // after the call
    };
    // A frame can be taken and still end with ID3NoFrame: play count and gain go into plain
    // values, and only the two payloads have an index of their own. A payload in UTF-16 is
    // refused, and a description with nothing behind it is still accepted.
    const Case cases[] = {
        {"analysis", B("\0Tonvale Data\0QUJD"), true, ID3AnalysisPayload},
        {"analysis in UTF-8", B("\x03Tonvale Data\0QUJD"), true, ID3AnalysisPayload},
        {"analysis in UTF-16", B("\x01Tonvale Data\0QUJD"), false, ID3NoFrame},
        {"fingerprint", B("\0Tonvale Fingerprint\0RA=="), true, ID3FingerprintPayload},
        {"description only", B("\0Tonvale Data"), true, ID3AnalysisPayload},
        {"play count",
         B("\0play_count\0"
           "42"),
         true, ID3NoFrame},
        {"gain", B("\0replaygain_track_gain\0-6.50 dB"), true, ID3NoFrame},
        {"other", B("\0MusicBrainz Album Id\0x"), false, ID3NoFrame},
        {"encoding only", B("\0"), false, ID3NoFrame},
    };
    for (const Case& c : cases) {
        ID3TagValues values;
        // The index goes in as the analysis payload and is rewritten by the call, so it must be
        // set again for each case.
        int index = ID3AnalysisPayload;
        const int encoding = static_cast<unsigned char>(c.content[0]);
        EXPECT_EQ(readID3UserFrame(values, u(c.content), c.content.size(), index, encoding),
                  c.taken)
            << c.name;
        EXPECT_EQ(index, c.index) << c.name;
        // A payload is kept from its description onward, zero byte included; just the encoding
        // byte is cut off.
        const std::string payload = c.content.substr(1);
        EXPECT_EQ(held(values.analysis), c.index == ID3AnalysisPayload ? payload : "") << c.name;
        EXPECT_EQ(held(values.fingerprint), c.index == ID3FingerprintPayload ? payload : "")
            << c.name;
    }

    ID3TagValues values;
    int index = ID3AnalysisPayload;
    // "42" stands in a literal of its own because "\042" would be read as one octal escape.
    const Bytes count("\0play_count\0"
                      "42",
                      14),
        gain("\0replaygain_album_peak\0"
             "0.988",
             28);
    readID3UserFrame(values, u(count), count.size(), index, 0);
    // The first call has left index at ID3NoFrame, and the gain is still read, so the value passed
    // in does not decide whether a frame is recognised.
    readID3UserFrame(values, u(gain), gain.size(), index, 0);
    EXPECT_EQ(values.playCount, 42);
    EXPECT_DOUBLE_EQ(values.albumPeak, 0.988);

    // Of two analysis frames the last one is kept.
    const Bytes first("\0Tonvale Data\0one", 17), second("\0Tonvale Data\0two", 17);
    // The assignment yields index itself, so the call gets a reference to the variable just reset.
    readID3UserFrame(values, u(first), first.size(), index = ID3AnalysisPayload, 0);
    readID3UserFrame(values, u(second), second.size(), index = ID3AnalysisPayload, 0);
    EXPECT_EQ(held(values.analysis), second.substr(1));
}

TEST(ID3FrameContentsTest, ReadsPictures) {
    struct Case {
        const char* name;
        Bytes content;
        bool threeLetters;
        bool taken;
        std::string mime;
        int type;
        std::wstring description;
        std::string image;
    };
    // From version 2.3 on, the content is the encoding, a zero-terminated MIME type, the picture
    // type, a terminated description and the image; version 2.2 has three format letters without a
    // terminator instead. Type, MIME type and description are stored before the image is looked
    // for, so a frame without image bytes is refused but leaves them set. A link is refused before
    // anything is stored, and the type stays at -1.
    const Case cases[] = {
        {"apic",
         B("\0image/png\0\x03"
           "cover\0IMG"),
         false, true, "image/png", 3, L"cover", "IMG"},
        {"bare format", B("\0jpeg\0\x00\0IMG"), false, true, "image/jpeg", 0, L"", "IMG"},
        {"utf-16 description",
         B("\x01image/gif\0\x04\xFF\xFE"
           "d\0\0\0IMG"),
         false, true, "image/gif", 4, L"d", "IMG"},
        {"link", B("\0-->\0\x03\0http://x"), false, false, "", -1, L"", ""},
        {"mime without terminator", B("\0image/png"), false, false, "", -1, L"", ""},
        {"no picture type", B("\0image/png\0"), false, false, "", -1, L"", ""},
        {"no image bytes",
         B("\0image/png\0\x03"
           "cover\0"),
         false, false, "image/png", 3, L"cover", ""},
        {"description runs to the end",
         B("\0image/png\0\x03"
           "cover"),
         false, false, "image/png", 3, L"cover", ""},
        {"version 2.2",
         B("\0PNG\x03"
           "d\0IMG"),
         true, true, "image/PNG", 3, L"d", "IMG"},
        {"version 2.2 link", B("\0-->\x03\0url"), true, false, "", -1, L"", ""},
        {"version 2.2 too short", B("\0JPG"), true, false, "", -1, L"", ""},
    };
    for (const Case& c : cases) {
        ID3TagValues values;
        const int encoding = static_cast<unsigned char>(c.content[0]);
        EXPECT_EQ(
            readID3PictureFrame(values, u(c.content), c.content.size(), encoding, c.threeLetters),
            c.taken)
            << c.name;
        EXPECT_EQ(values.pictureMimeType, c.mime) << c.name;
        EXPECT_EQ(values.pictureType, c.type) << c.name;
        EXPECT_EQ(values.pictureDescription, c.description) << c.name;
        EXPECT_EQ(held(values.picture), c.image) << c.name;
    }

    // The lowest picture type wins; of equal types the first.
    struct Order {
        int firstType, secondType;
        std::string kept;
    };
    // With types 3 then 0 the later picture replaces the held one; with 0 then 3, or 3 twice, the
    // first stays.
    for (const Order& o : {Order{3, 0, "B"}, Order{0, 3, "A"}, Order{3, 3, "A"}}) {
        ID3TagValues values;
        // The type is added as a single char so that 0 works too. The zero in front of the letter
        // ends an empty description, and the letter is the whole image.
        const Bytes a = B("\0image/png\0") + char(o.firstType) + B("\0A");
        const Bytes b = B("\0image/png\0") + char(o.secondType) + B("\0B");
        readID3PictureFrame(values, u(a), a.size(), 0, false);
        readID3PictureFrame(values, u(b), b.size(), 0, false);
        EXPECT_EQ(held(values.picture), o.kept) << o.firstType << " then " << o.secondType;
    }
}

TEST(ID3FrameContentsTest, ReadsThePopularimeter) {
    struct Case {
        Bytes content;
        std::string email;
        int rating;
        int playCount;
    };
    // Behind the address and its zero come one rating byte and a big-endian counter: 00 00 01 02
    // is 258. A counter of fewer than four bytes counts as 0, while the rating before it is kept.
    // Without any zero the whole content is the address.
    const Case cases[] = {
        {B("a@b\0\xC8\x00\x00\x01\x02"), "a@b", 200, 258},
        {B("a@b\0\x05\x00\x00\x00\x01\x00"), "a@b", 5, 256}, // a longer counter
        {B("a@b\0\x05\x01\x02"), "a@b", 5, 0},
        {B("a@b\0"), "a@b", 0, 0},
        {"abc", "abc", 0, 0},
    };
    for (const Case& c : cases) {
        ID3TagValues values;
        EXPECT_TRUE(readID3PopularimeterFrame(values, u(c.content), c.content.size()));
        EXPECT_EQ(values.popularimeterEmail, c.email);
        EXPECT_EQ(values.rating, c.rating);
        EXPECT_EQ(values.playCount, c.playCount);
    }

    // A play count from a user frame keeps a later popularimeter out.
    ID3TagValues values;
    int index = ID3AnalysisPayload;
    const Bytes count("\0play_count\0"
                      "7",
                      13);
    const Bytes popm("x@y\0\x10\0\0\0\x09", 9);
    readID3UserFrame(values, u(count), count.size(), index, 0);
    // The frame is refused as a whole: neither its address nor its counter of 9 gets through, and
    // the 7 stays.
    EXPECT_FALSE(readID3PopularimeterFrame(values, u(popm), popm.size()));
    EXPECT_EQ(values.playCount, 7);
    EXPECT_EQ(values.popularimeterEmail, "");
}
