// The FLAC and Ogg Vorbis comment reader-writers, checked against the
// outside tools: files are made with flac and oggenc, tagged with metaflac
// and vorbiscomment, and every save is read back by those tools, tested with
// flac -t / ogginfo / oggdec, and its decoded audio compared with ffmpeg.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audiofiles/flac_comments.h"
#include "audiofiles/ogg_comment_rewriter.h"
#include "audiofiles/ogg_comments.h"
#include "foundation/base64.h"
#include "foundation/utf8_codec.h"
#include "library/tags/tag_writer.h"
#include "tests/audiofiles/id3_test_fixtures.h"
#include "tests/audiofiles/tag_write_kill_harness.h"
#include "tests/platform/scratch_folder.h"

using id3fixtures::capture;
using id3fixtures::readBytes;
using id3fixtures::run;
using id3fixtures::shellQuoted;
using id3fixtures::writeBytes;
using Tonvale::TagWriter;
using Lines = std::vector<std::string>;

namespace {

// The folder is made on the first call and then shared by every test in the process, so files from
// different tests sit side by side. A test that needs two files at once must give them different
// names, since making one under a used name replaces the earlier file.
ScratchFolder& scratch() {
    static ScratchFolder folder;
    return folder;
}

// Two seconds of a stereo tone, made once.
const std::string& tone() {
    // The lambda initialises a static, so sox runs at the first call and later calls just return
    // the path. -D turns dithering off, which keeps the samples the same from run to run. The
    // length of two seconds is what the duration and bitrate checks below count on.
    static const std::string path = [] {
        const std::string wav = scratch() / "tone.wav";
        run("sox -D -n -r 44100 -c 2 -b 16 " + shellQuoted(wav) + " synth 2 sine 440 sine 660");
        return wav;
    }();
    return path;
}

// A final newline adds no empty entry: "a\nb\n" gives {"a", "b"}, because start then equals the
// size and the loop ends. Empty text gives an empty list, which is how a file without comments
// compares equal to Lines{}. Blank lines in the middle are kept.
Lines splitLines(const std::string& text) {
    Lines lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline. Taking the end of the text as its end moves start
        // one past the size, which ends the loop.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// There is one tags.txt for all calls, so the path is good only until the next call. The make
// functions use it up within the command that names it.
std::string tagFile(const Lines& tags) {
    const std::string path = scratch() / "tags.txt";
    std::string text;
    for (const std::string& tag : tags)
        text += tag + "\n";
    writeBytes(path, text);
    return path;
}

// The map picks the audio streams alone, so a cover picture that ffmpeg shows as a video stream
// does not enter the sum. The hash covers the decoded samples, not the packed file, so it must
// stay equal across any change of the tags.
std::string audioDigest(const std::string& path) {
    return capture("ffmpeg -v error -i " + shellQuoted(path) + " -map 0:a -f md5 -");
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. If stat fails,
// the zeroed record gives 0, which matches none of the modes expected below.
mode_t modeOf(const std::string& path) {
    struct stat record {};
    stat(path.c_str(), &record);
    return record.st_mode & 07777;
}

// What differs between the two formats for these tests.
struct Format {
    const char* name;
    // Builds a new file in the scratch folder holding just the given tags, in their order, and
    // returns its path. A file left under the same name by an earlier call is replaced.
    std::function<std::string(const std::string& name, const Lines& tags)> make;
    std::function<Lines(const std::string& path)> tags; // as the outside tool lists them
    std::function<bool(const std::string& path)> sound; // the outside checkers accept it
    // The readers take wide text, so both versions of this decode the path first. They hand back
    // the base type, which lets one test body drive either format.
    std::function<std::unique_ptr<TagWriter>(const std::string& path)> open;
    // Picks the expected result where the two readers differ, for example the order of the tags
    // after a save.
    bool flac;
};

// The members are lambdas that run inside the tests, so defining these tables at program start
// launches no tool and creates no folder.
const Format flacFormat = {
    "FLAC",
    [](const std::string& name, const Lines& tags) {
        const std::string path = scratch() / (name + ".flac");
        run("flac -s -f -o " + shellQuoted(path) + " " + shellQuoted(tone()));
        // metaflac carries out its operations in order, so the old tags are gone before the new
        // ones are imported.
        run("metaflac --remove-all-tags --import-tags-from=" + shellQuoted(tagFile(tags)) + " " +
            shellQuoted(path));
        return path;
    },
    [](const std::string& path) {
        return splitLines(capture("metaflac --export-tags-to=- " + shellQuoted(path)));
    },
    [](const std::string& path) { return run("flac -s -t " + shellQuoted(path)); },
    [](const std::string& path) {
        return std::unique_ptr<TagWriter>(new Tonvale::FLACDecoder(utf8Decode(path)));
    },
    true};

const Format oggFormat = {
    "Ogg",
    [](const std::string& name, const Lines& tags) {
        const std::string path = scratch() / (name + ".ogg");
        run("oggenc -Q -o " + shellQuoted(path) + " " + shellQuoted(tone()));
        // -w replaces the whole comment list instead of adding to it, and -R takes the text as
        // UTF-8 without converting it from the locale's character set.
        run("vorbiscomment -w -R -c " + shellQuoted(tagFile(tags)) + " " + shellQuoted(path));
        return path;
    },
    [](const std::string& path) {
        return splitLines(capture("vorbiscomment -l -R " + shellQuoted(path)));
    },
    [](const std::string& path) {
        // ogginfo looks at the structure of the stream, while oggdec has to decode all of it. The
        // second runs only if the first accepts the file.
        return run("ogginfo -q " + shellQuoted(path)) &&
               run("oggdec -Q -o /dev/null " + shellQuoted(path));
    },
    [](const std::string& path) {
        return std::unique_ptr<TagWriter>(new Tonvale::OggDecoder(utf8Decode(path)));
    },
    false};

const Format* const formats[] = {&flacFormat, &oggFormat};

// The array has no closing zero, so the length goes to the setter separately, as in payload("new")
// with 3. The tests pass the pointer straight on to the setter and do not free it themselves.
unsigned char* payload(const std::string& text) {
    auto* bytes = new unsigned char[text.size()];
    std::copy(text.begin(), text.end(), bytes);
    return bytes;
}

std::string analysisOf(TagWriter& tags) {
    const unsigned char* bytes = nullptr;
    int length = 0;
    uint8_t skip = 9;
    if (!tags.getAnalysisData(bytes, length, skip)) return "<none>";
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Takes over the array that getCoverArt returns and releases it with delete[], so each call here
// counts on getting an array of its own. The length starts at -1: if a picture came back without
// its length, the string constructor would throw instead of yielding a plausible result.
std::string pictureOf(TagWriter& tags) {
    int length = -1;
    std::string mime;
    std::unique_ptr<unsigned char[]> picture(tags.getCoverArt(length, mime));
    if (!picture) return "<none>";
    return std::string(reinterpret_cast<const char*>(picture.get()), length);
}

// The standard fixes the output of mt19937 for a given seed, so each run gets the same bytes. They
// form no valid image, whatever the name of the file they are stored in.
std::string randomBytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

class VorbisCommentsTest : public ::testing::Test {
protected:
    // which reports failure if one of the named programs cannot be found, so a single missing tool
    // is enough to skip.
    static void SetUpTestSuite() {
        if (!run("which flac metaflac oggenc vorbiscomment ogginfo oggdec ffmpeg sox"))
            GTEST_SKIP() << "the outside audio tools are missing";
    }
};

TEST_F(VorbisCommentsTest, ReadsEveryKeyOfTheTable) {
    // The hex escape ends at the P, which is not a hex digit, so the text starts with the byte
    // 0x89 and then "PNG". That byte lies outside ASCII and has to survive the base64 round trip.
    const std::string picture = "\x89PNG picture bytes";
    // The repeated keys are deliberate. For text the first value counts, so TITLE gives "Song" and
    // not "Later", and "artist=Ann" beats "ARTIST=Bob" although its key is in lower case.
    const Lines tags = {"TITLE=Song",
                        "artist=Ann",
                        "ARTIST=Bob",
                        "ALBUM=Disc",
                        "GENRE=Rock",
                        "DATE=1999",
                        "TRACKNUMBER=7",
                        "COMPOSER=Comp",
                        "PUBLISHER=Pub",
                        "PUBLISHER=Second",
                        "DESCRIPTION=Notes",
                        "LYRICIST=Lyr",
                        "CONDUCTOR=Cond",
                        "LYRICS=words",
                        "ENSEMBLE=Band",
                        "PERFORMER=Perf",
                        "TITLE=Later",
                        "RG_RADIO=-3.5 dB",
                        "REPLAYGAIN_TRACK_GAIN=+1.20 dB",
                        "REPLAYGAIN_TRACK_PEAK=0.9",
                        "REPLAYGAIN_ALBUM_GAIN=-2",
                        "RG_AUDIOPHILE=-4",
                        "REPLAYGAIN_ALBUM_PEAK=0.95",
                        "ANALYSIS=abc",
                        "ANALYSIS=def",
                        "FINGERPRINT=xyz",
                        "coverart=" + base64Encode(picture.data(), int(picture.size()))};
    for (const Format* format : formats) {
        SCOPED_TRACE(format->name);
        const std::string path = format->make("table", tags);
        std::unique_ptr<TagWriter> t = format->open(path);
        EXPECT_EQ(t->getTitle(), L"Song");
        EXPECT_EQ(t->getArtist(), L"Ann");
        EXPECT_EQ(t->getAlbum(), L"Disc");
        EXPECT_EQ(t->getGenre(), L"Rock");
        EXPECT_EQ(t->getYear(), 1999);
        EXPECT_EQ(t->getTrack(), 7);
        EXPECT_EQ(t->getTrackText(), L"7");
        EXPECT_EQ(t->getComposer(), L"Comp");
        EXPECT_EQ(t->getPublisher(), L"Pub");
        EXPECT_EQ(t->getComments(), L"Notes");
        EXPECT_EQ(t->getLyricist(), L"Lyr");
        EXPECT_EQ(t->getConductor(), L"Cond");
        EXPECT_EQ(t->getLyrics(), L"words");
        // Only FLAC reads ENSEMBLE= as the orchestra.
        EXPECT_EQ(t->getOrchestra(), format->flac ? L"Band" : L"");
        // Two keys feed each gain, and the one later in the file wins: RG_RADIO=-3.5 is followed
        // by REPLAYGAIN_TRACK_GAIN=+1.20, giving 1.2, and -2 for the album is followed by
        // RG_AUDIOPHILE=-4, giving -4. The plus sign and the " dB" after the number must not
        // disturb the parsing.
        EXPECT_DOUBLE_EQ(t->getTrackGain(), 1.2);
        EXPECT_DOUBLE_EQ(t->getTrackPeak(), 0.9);
        EXPECT_DOUBLE_EQ(t->getAlbumGain(), -4.0);
        EXPECT_DOUBLE_EQ(t->getAlbumPeak(), 0.95);
        // Repeated payloads are neither joined nor overwritten: of "abc" and "def" the first one
        // stays.
        EXPECT_EQ(analysisOf(*t), "abc");
        EXPECT_TRUE(t->hasFingerprintData());
        EXPECT_TRUE(t->hasCoverArt());
        EXPECT_EQ(pictureOf(*t), picture);
        EXPECT_EQ(pictureOf(*t), picture); // the text stays for a second call
        EXPECT_TRUE(t->usesVorbisComments());
        EXPECT_EQ(t->isVBR(), format->flac);
        EXPECT_EQ(t->getKind(),
                  format->flac ? Tonvale::FLACTagWriterKind : Tonvale::OggTagWriterKind);
        EXPECT_EQ(t->getDuration(), 2);
        struct stat record {};
        stat(path.c_str(), &record);
        // The audio's bits over its length. For FLAC the file less its
        // metadata blocks as metaflac lists them; for Ogg the stream's
        // average, below what ffprobe counts for the whole file with its
        // headers.
        if (format->flac) {
            // The 4 is the "fLaC" marker at the start of the file. Each metadata block then takes
            // its listed length plus a 4-byte header, so a block of length 34 takes off 38. The
            // prefix "  length: " is 10 characters long, hence substr(10).
            int64_t audio = record.st_size - 4;
            for (const std::string& line : splitLines(
                     capture("metaflac --list " + shellQuoted(path) + " | grep '^  length: '")))
                audio -= 4 + std::stoll(line.substr(10));
            EXPECT_NEAR(t->getBitrate(), audio * 8 / 2.0, 1.0);
        } else {
            // The two writer options leave the bare number without section or key names, so that
            // stod can read it.
            const std::string probed = capture("ffprobe -v error -show_entries format=bit_rate "
                                               "-of default=nw=1:nk=1 " +
                                               shellQuoted(path));
            // stod throws on empty text, so the test has to end here if ffprobe printed nothing.
            ASSERT_FALSE(probed.empty());
            // The lower bound catches a rate given in kilobits or left at zero, both of which the
            // upper bound alone would let through.
            EXPECT_GT(t->getBitrate(), 8000);
            EXPECT_LT(t->getBitrate(), std::stod(probed));
        }
        // The setter answers false, yet the object still hands the value back. Nothing is saved
        // here, so this says nothing about the file.
        EXPECT_FALSE(t->setPartOfSet(L"1/2"));
        EXPECT_EQ(t->getPartOfSet(), L"1/2");

        // The opposite order of the gain keys, and an empty first payload.
        const std::string other =
            format->make("order", {"REPLAYGAIN_TRACK_GAIN=+1.20 dB", "RG_RADIO=-3.5 dB",
                                   "ANALYSIS=", "ANALYSIS=later", "TITLE=", "TITLE=Second"});
        std::unique_ptr<TagWriter> o = format->open(other);
        // With the two keys swapped, RG_RADIO comes last and its -3.5 wins. Together with the 1.2
        // above this shows that the place in the file decides, not the name of the key.
        EXPECT_DOUBLE_EQ(o->getTrackGain(), -3.5);
        // An empty first ANALYSIS hides the later one, so there is no data at all. An empty TITLE
        // works the other way round and lets "Second" through.
        EXPECT_FALSE(o->hasAnalysisData());
        EXPECT_EQ(o->getTitle(), L"Second");
    }
}

TEST_F(VorbisCommentsTest, FilesThatAreNotTheFormatReadEmptyAndRefuseToSave) {
    const std::string junk = scratch() / "junk";
    writeBytes(junk, std::string(10000, 'x'));
    for (const Format* format : formats) {
        SCOPED_TRACE(format->name);
        // The second path is never created, so wrong content and an absent file go through the
        // same checks.
        for (const std::string& path : {junk, scratch() / "missing"}) {
            std::unique_ptr<TagWriter> t = format->open(path);
            EXPECT_EQ(t->getTitle(), L"");
            EXPECT_EQ(t->getDuration(), 0);
            EXPECT_EQ(t->getBitrate(), 0);
            EXPECT_FALSE(t->hasCoverArt());
            t->setTitle(L"New");
            // A title is waiting to be written, so the result has to come from the failed read and
            // not from having nothing to do.
            EXPECT_EQ(t->savePendingChanges(false), Tonvale::TagSaveReadFailed);
        }
        EXPECT_EQ(readBytes(junk), std::string(10000, 'x'));

        // A reader that could not read the file holds none of its tags and
        // would erase them: it never saves, also once the file is there.
        const std::string real = format->make("late", {"TITLE=Kept", "ARTIST=Kept"});
        // On the FLAC pass this name does not exist when the reader opens it. On the Ogg pass it
        // still holds the FLAC file of the first pass, so the Ogg reader fails on the content
        // instead. That is also why the copy has to overwrite.
        const std::string late = scratch() / "late-file";
        std::unique_ptr<TagWriter> t = format->open(late);
        std::filesystem::copy_file(real, late, std::filesystem::copy_options::overwrite_existing);
        t->setAnalysisData(payload("an"), 2);
        EXPECT_EQ(t->savePendingChanges(false), Tonvale::TagSaveReadFailed);
        EXPECT_EQ(readBytes(late), readBytes(real));
    }
}

// Each row: the file's tags, an edit, and what each tool lists afterwards.
struct EditCase {
    const char* what;
    Lines before;
    std::function<void(TagWriter&)> edit;
    // There are two lists because the formats order their tags differently. FLAC replaces a key
    // where it stands and appends new ones, whereas Ogg writes the changed keys first and the kept
    // ones after them.
    Lines flacAfter;
    Lines oggAfter;
};

TEST_F(VorbisCommentsTest, SavesWhatWasChangedAndKeepsTheRest) {
    // FLAC gives every repeat of a text key the new value, so two ARTIST lines stay two, while Ogg
    // leaves one. Payloads are merged into one in both formats. ENSEMBLE differs because only FLAC
    // reads it as the orchestra: FLAC rewrites that line, and Ogg adds ORCHESTRA beside the
    // untouched ENSEMBLE.
    const EditCase cases[] = {
        {"one value for repeated keys",
         {"ARTIST=Ann", "ARTIST=Bob"},
         [](TagWriter& t) { t.setArtist(L"Cy"); },
         {"ARTIST=Cy", "ARTIST=Cy"},
         {"ARTIST=Cy"}},
        {"keys not set stay as they are",
         {"artist=Ann", "ARTIST=Bob", "X-KEY=kept"},
         [](TagWriter& t) { t.setTitle(L"T"); },
         {"artist=Ann", "ARTIST=Bob", "X-KEY=kept", "TITLE=T"},
         {"TITLE=T", "artist=Ann", "ARTIST=Bob", "X-KEY=kept"}},
        {"a set key is written in upper case",
         {"artist=Ann", "X-KEY=kept"},
         [](TagWriter& t) { t.setArtist(L"Bo"); },
         {"ARTIST=Bo", "X-KEY=kept"},
         {"ARTIST=Bo", "X-KEY=kept"}},
        {"a removal alone is saved",
         {"TITLE=Old", "ALBUM=Keep"},
         [](TagWriter& t) { t.setTitle(L""); },
         {"ALBUM=Keep"},
         {"ALBUM=Keep"}},
        {"the ensemble keeps its key",
         {"ENSEMBLE=X", "PERFORMER=P"},
         [](TagWriter& t) { t.setOrchestra(L"Y"); },
         {"ENSEMBLE=Y", "PERFORMER=P"},
         {"ORCHESTRA=Y", "ENSEMBLE=X", "PERFORMER=P"}},
        {"a payload replaces the file's payloads",
         {"ANALYSIS=old", "COVERART=AAAA", "X-KEY=kept", "ANALYSIS=older", "TITLE=T"},
         [](TagWriter& t) { t.setAnalysisData(payload("new"), 3); },
         {"ANALYSIS=new", "COVERART=AAAA", "X-KEY=kept", "TITLE=T"},
         {"ANALYSIS=new", "COVERART=AAAA", "X-KEY=kept", "TITLE=T"}},
        {"a payload is added",
         {"TITLE=T"},
         [](TagWriter& t) { t.setFingerprintData(payload("fp"), 2); },
         {"TITLE=T", "FINGERPRINT=fp"},
         {"FINGERPRINT=fp", "TITLE=T"}},
        {"every field in its order",
         {"X-KEY=kept"},
         [](TagWriter& t) {
             // The setters are called in the order in which both lists below expect the keys. Only
             // X-KEY moves: it stays ahead of the new keys in FLAC and follows them in Ogg.
             t.setTitle(L"Ti");
             t.setArtist(L"Ar");
             t.setComposer(L"Co");
             t.setPublisher(L"Pu");
             t.setComments(L"De");
             t.setLyricist(L"Ly");
             t.setOrchestra(L"Or");
             t.setConductor(L"Cn");
             t.setLyrics(L"Wo");
             t.setAlbum(L"Al");
             t.setGenre(L"Ge");
             t.setYear(L"2001");
             t.setTrack(L"3");
             t.setAnalysisData(payload("an"), 2);
             t.setFingerprintData(payload("fi"), 2);
         },
         {"X-KEY=kept", "TITLE=Ti", "ARTIST=Ar", "COMPOSER=Co", "PUBLISHER=Pu", "DESCRIPTION=De",
          "LYRICIST=Ly", "ORCHESTRA=Or", "CONDUCTOR=Cn", "LYRICS=Wo", "ALBUM=Al", "GENRE=Ge",
          "DATE=2001", "TRACKNUMBER=3", "ANALYSIS=an", "FINGERPRINT=fi"},
         {"TITLE=Ti", "ARTIST=Ar", "COMPOSER=Co", "PUBLISHER=Pu", "DESCRIPTION=De", "LYRICIST=Ly",
          "ORCHESTRA=Or", "CONDUCTOR=Cn", "LYRICS=Wo", "ALBUM=Al", "GENRE=Ge", "DATE=2001",
          "TRACKNUMBER=3", "ANALYSIS=an", "FINGERPRINT=fi", "X-KEY=kept"}},
        {"a cleared picture goes",
         {"COVERART=AAAA", "TITLE=T"},
         [](TagWriter& t) { t.clearCoverArt(); },
         {"TITLE=T"},
         {"TITLE=T"}},
    };
    for (const Format* format : formats) {
        for (const EditCase& c : cases) {
            SCOPED_TRACE(std::string(format->name) + ": " + c.what);
            // The file is made anew for every case, so no edit sees the result of the one before.
            const std::string path = format->make("edit", c.before);
            // The mode differs from the common 0644, so a replacement file created with default
            // permissions would show up in the last check.
            chmod(path.c_str(), 0640);
            // The digest has to be taken before the save, which replaces the only copy of the
            // file.
            const std::string digest = audioDigest(path);
            std::unique_ptr<TagWriter> t = format->open(path);
            c.edit(*t);
            ASSERT_EQ(t->savePendingChanges(false), Tonvale::TagSaved);
            EXPECT_EQ(format->tags(path), format->flac ? c.flacAfter : c.oggAfter);
            EXPECT_TRUE(format->sound(path));
            EXPECT_EQ(audioDigest(path), digest);
            // If ffmpeg failed both before and after the save, two empty digests would compare
            // equal. This check rules that out.
            EXPECT_FALSE(digest.empty());
            EXPECT_EQ(modeOf(path), 0640u);
        }
    }
}

TEST_F(VorbisCommentsTest, GrowingAndShrinkingTagsKeepTheFileSound) {
    // An Ogg page carries at most 255 * 255 = 65025 bytes of data, so these 65536 letters force
    // the comment header across several pages.
    const std::string longText(64 * 1024, 'w');
    // One MiB of picture becomes 1398104 characters of base64 text, far more than the lyrics.
    const std::string picture = randomBytes(1 << 20, 7);
    const std::string picturePath = scratch() / "cover.png";
    writeBytes(picturePath, picture);
    for (const Format* format : formats) {
        SCOPED_TRACE(format->name);
        const std::string path = format->make("sizes", {"TITLE=Short", "X-KEY=kept"});
        const std::string digest = audioDigest(path);
        // The steps build on each other in one file: lyrics, then a picture on top, then a short
        // title with both still present, then both large tags removed.
        const std::function<void(TagWriter&)> steps[] = {
            [&](TagWriter& t) { t.setLyrics(utf8Decode(longText)); },
            [&](TagWriter& t) { ASSERT_TRUE(t.setCoverArt(utf8Decode(picturePath))); },
            [&](TagWriter& t) { t.setTitle(L"Again"); }, // saving twice with the big tags
            [&](TagWriter& t) {
                t.clearCoverArt();
                t.setLyrics(L"");
            },
        };
        for (size_t step = 0; step < 4; ++step) {
            SCOPED_TRACE(step);
            // A new reader for each step has nothing pending but that step's edit, so the large
            // tags of earlier steps must come back from the file and be written out again.
            std::unique_ptr<TagWriter> t = format->open(path);
            steps[step](*t);
            ASSERT_EQ(t->savePendingChanges(false), Tonvale::TagSaved);
            ASSERT_TRUE(format->sound(path));
            EXPECT_EQ(audioDigest(path), digest);
            std::unique_ptr<TagWriter> again = format->open(path);
            // Lyrics are present after steps 0 to 2, the picture after steps 1 and 2, and the new
            // title from step 2 on. The lyrics are plain ASCII, so the count of wide characters
            // equals the count of bytes.
            EXPECT_EQ(again->getLyrics().size(), step < 3 ? longText.size() : 0u);
            EXPECT_EQ(pictureOf(*again), step == 1 || step == 2 ? picture : "<none>");
            EXPECT_EQ(again->getTitle(), step < 2 ? L"Short" : L"Again");
        }
        const Lines after = format->tags(path);
        // A key that the readers have no setter for must come through all four saves.
        EXPECT_NE(std::find(after.begin(), after.end(), "X-KEY=kept"), after.end());
    }
}

TEST_F(VorbisCommentsTest, KeepsTheModificationTimeWhenAsked) {
    for (const Format* format : formats) {
        SCOPED_TRACE(format->name);
        for (bool keep : {true, false}) {
            const std::string path = format->make("time", {"TITLE=T"});
            // The first entry is the access time and the second the modification time. Both lie
            // far in the past, so a save that does not restore the time cannot hit the same second
            // by chance.
            struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
            utimes(path.c_str(), times);
            std::unique_ptr<TagWriter> t = format->open(path);
            t->setTitle(L"U");
            ASSERT_EQ(t->savePendingChanges(keep), Tonvale::TagSaved);
            struct stat record {};
            stat(path.c_str(), &record);
            // The comparison works in both directions: with keep the old time must be back, and
            // without it the time must have moved on.
            EXPECT_EQ(record.st_mtime == 1000000000, keep);
        }
    }
}

TEST_F(VorbisCommentsTest, FLACWithoutACommentBlockGetsOne) {
    const std::string path = flacFormat.make("noblock", {"TITLE=gone"});
    ASSERT_TRUE(run("metaflac --remove --block-type=VORBIS_COMMENT " + shellQuoted(path)));
    // Read after the block has been removed, so it is the state that an empty save must leave
    // unchanged byte for byte.
    const std::string before = readBytes(path);
    {
        Tonvale::FLACDecoder t(utf8Decode(path));
        EXPECT_EQ(t.getTitle(), L"");
        EXPECT_EQ(t.savePendingChanges(false), Tonvale::TagSaved); // nothing to write
        EXPECT_EQ(readBytes(path), before);
        // The same object goes on after a save that had nothing to write, so that save must not
        // have closed it to further edits.
        t.setTitle(L"Now");
        t.setAnalysisData(payload("an"), 2);
        EXPECT_EQ(t.savePendingChanges(false), Tonvale::TagSaved);
    }
    EXPECT_EQ(flacFormat.tags(path), (Lines{"TITLE=Now", "ANALYSIS=an"}));
    EXPECT_TRUE(flacFormat.sound(path));
}

TEST_F(VorbisCommentsTest, FLACRefusesAPictureTooBigForItsCommentBlock) {
    // A FLAC metadata block holds less than 16 MiB; the picture's text would
    // not fit, so the save fails and the file stays as it was.
    const std::string picturePath = scratch() / "huge.png";
    // 13 MiB are 13631488 bytes and would fit into a block as they are. As base64 they become
    // 18175320 characters, above the 16777215 that the 24-bit length of a block can express.
    writeBytes(picturePath, randomBytes(13 << 20, 5));
    const std::string path = flacFormat.make("huge", {"TITLE=T"});
    const std::string before = readBytes(path);
    Tonvale::FLACDecoder t(utf8Decode(path));
    // The setter accepts the picture, and the size counts against it only in the save below.
    ASSERT_TRUE(t.setCoverArt(utf8Decode(picturePath)));
    EXPECT_EQ(t.savePendingChanges(false), Tonvale::TagSaveWriteFailed);
    EXPECT_EQ(readBytes(path), before);
}

TEST_F(VorbisCommentsTest, FLACWritesNoCopyAndOggWritesOneIntoNewFolders) {
    const std::string flac = flacFormat.make("copy", {"TITLE=T"});
    Tonvale::FLACDecoder f(utf8Decode(flac));
    const std::string flacTarget = scratch() / "copies/flac/x.flac";
    EXPECT_EQ(f.saveTo(utf8Decode(flacTarget), false), Tonvale::TagSaveUnsupported);
    EXPECT_FALSE(std::filesystem::exists(flacTarget));

    const std::string ogg = oggFormat.make("copy", {"TITLE=T"});
    // This mode is unlike what a newly created file would normally get, so finding it on the copy
    // shows that it was taken over from the source.
    chmod(ogg.c_str(), 0604);
    const std::string before = readBytes(ogg);
    Tonvale::OggDecoder o(utf8Decode(ogg));
    o.setTitle(L"Copy");
    // None of these folders exists under the scratch folder before the call, so saveTo has to
    // create the whole chain.
    const std::string target = scratch() / "copies/ogg/deeper/x.ogg";
    ASSERT_EQ(o.saveTo(utf8Decode(target), false), Tonvale::TagSaved);
    // The new title goes into the copy alone. The source must keep its bytes although the edit was
    // made on a reader opened on it.
    EXPECT_EQ(readBytes(ogg), before);
    EXPECT_EQ(oggFormat.tags(target), (Lines{"TITLE=Copy"}));
    EXPECT_TRUE(oggFormat.sound(target));
    EXPECT_EQ(modeOf(target), 0604u);
}

TEST_F(VorbisCommentsTest, OggSaveDropsCommentsWithoutAnEqualsSign) {
    const std::string path = oggFormat.make("noequals", {"TITLE=T"});
    // The rewriter itself makes the odd comment the tools will not write.
    const std::string odd = scratch() / "odd.ogg";
    {
        FILE* in = fopen(path.c_str(), "rb");
        FILE* out = fopen(odd.c_str(), "wb");
        OggCommentRewriter* state = OggCommentRewriter::create();
        ASSERT_EQ(OggCommentRewriter::open(state, in), 0);
        // The comment list is filled by open, so the addition has to come between open and write.
        vorbis_comment_add(OggCommentRewriter::comments(state), "NOEQUALS");
        ASSERT_EQ(OggCommentRewriter::write(state, out), 0);
        // The state was opened on in, so it is destroyed before that file is closed. Closing out
        // then flushes it, which must happen before the tools read the result.
        OggCommentRewriter::destroy(state);
        fclose(in);
        fclose(out);
    }
    // Makes sure that the odd comment really reached the file. Without this the later check would
    // pass even if it had never been written.
    EXPECT_EQ(oggFormat.tags(odd), (Lines{"TITLE=T", "NOEQUALS"}));
    Tonvale::OggDecoder t(utf8Decode(odd));
    t.setFingerprintData(payload("fp"), 2);
    ASSERT_EQ(t.savePendingChanges(false), Tonvale::TagSaved);
    // Only the fingerprint was set, yet NOEQUALS is gone: the save rebuilds the list and carries
    // over just the comments with an equals sign.
    EXPECT_EQ(oggFormat.tags(odd), (Lines{"FINGERPRINT=fp", "TITLE=T"}));
}

// --- The rewriter on its own -------------------------------------------------

struct Sink {
    // Collects the output in memory and can act as a full disk: once bytes reaches limit, no more
    // is taken. The default limit is the largest size_t, which in practice means none.
    std::string bytes;
    size_t limit = std::string::npos;
};

size_t writeSink(const void* buffer, size_t size, size_t count, void* sink) {
    auto* s = static_cast<Sink*>(sink);
    // The inner min keeps the unsigned subtraction from wrapping if more than limit is already
    // stored. With limit 10, 8 bytes stored and 4 asked for, n is min(4, 10 - 8) = 2, and the
    // caller sees a short write.
    const size_t n = std::min(size * count, s->limit - std::min(s->limit, s->bytes.size()));
    s->bytes.append(static_cast<const char*>(buffer), n);
    // Like fwrite, this returns whole items and not bytes, so size must not be zero.
    return n / size;
}

// Gives fread the signature of the read callback, in which the source is an untyped pointer.
size_t readFileSource(void* buffer, size_t size, size_t count, void* source) {
    return fread(buffer, size, count, static_cast<FILE*>(source));
}

// Opens path with the rewriter and writes it into sink; the open and write
// results and the last error.
struct RewriteResult {
    // The rewriter answers 0 or -1 in these tests, so -2 left in place means that the call was not
    // made.
    int open = -2;
    int write = -2;
    std::string error;
};

// The edit runs between open and write, when the comment list is loaded but not yet written. If
// open fails, both later steps are skipped and write stays at -2.
RewriteResult rewrite(const std::string& path, Sink& sink,
                      const std::function<void(vorbis_comment*)>& edit = nullptr) {
    RewriteResult result;
    FILE* in = fopen(path.c_str(), "rb");
    OggCommentRewriter* state = OggCommentRewriter::create();
    result.open = OggCommentRewriter::openWith(state, in, readFileSource, writeSink);
    if (result.open == 0) {
        if (edit) edit(OggCommentRewriter::comments(state));
        result.write = OggCommentRewriter::write(state, &sink);
    }
    // lastError may be null when nothing went wrong, and a string must not be built from null. The
    // text is copied while state still exists.
    if (OggCommentRewriter::lastError(state) != nullptr)
        result.error = OggCommentRewriter::lastError(state);
    OggCommentRewriter::destroy(state);
    if (in != nullptr) fclose(in);
    return result;
}

TEST_F(VorbisCommentsTest, RewriterRefusesWhatIsNotOggVorbis) {
    const std::string ogg = oggFormat.make("rewriter", {"TITLE=T"});
    const std::string bytes = readBytes(ogg);
    const std::string flacInOgg = scratch() / "flac.oga";
    // Real Ogg pages around FLAC audio pass the container check, so the refusal has to come from
    // the test for Vorbis.
    run("flac -s -f --ogg -o " + shellQuoted(flacInOgg) + " " + shellQuoted(tone()));
    // The identification header fills the first page of 58 bytes, so 200 bytes get past the Ogg
    // and Vorbis checks and then run out before the large setup header is complete.
    const std::string headersOnly = bytes.substr(0, 200);
    // The two inputs of repeated letters differ only in length and still get different messages:
    // 4095 bytes count as truncated, 5000 as not Ogg.
    struct {
        std::string bytes;
        const char* error;
    } cases[] = {
        {"", "Input truncated or empty."},
        {std::string(4095, 'x'), "Input truncated or empty."},
        {std::string(5000, 'x'), "Input is not an Ogg bitstream."},
        {readBytes(flacInOgg), "Ogg bitstream does not contain vorbis data."},
        {headersOnly, "EOF before end of vorbis headers."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string path = scratch() / "rewriter-input";
        writeBytes(path, c.bytes);
        Sink sink;
        const RewriteResult result = rewrite(path, sink);
        EXPECT_EQ(result.open, -1);
        EXPECT_EQ(result.error, c.error);
        // A refused input must not put a single byte into the output.
        EXPECT_TRUE(sink.bytes.empty());
    }
}

TEST_F(VorbisCommentsTest, RewriterKeepsTheStreamAndFailsOnAShortWrite) {
    const std::string ogg = oggFormat.make("rewriter", {"TITLE=T", "ALBUM=A"});
    const std::string digest = audioDigest(ogg);
    {
        Sink sink;
        const RewriteResult result = rewrite(ogg, sink);
        ASSERT_EQ(result.write, 0);
        const std::string out = scratch() / "same.ogg";
        writeBytes(out, sink.bytes);
        EXPECT_EQ(oggFormat.tags(out), (Lines{"TITLE=T", "ALBUM=A"}));
        EXPECT_EQ(capture("vorbiscomment -l -R -e " + shellQuoted(out)).empty(), false);
        EXPECT_TRUE(oggFormat.sound(out));
        EXPECT_EQ(audioDigest(out), digest);
        // The same vendor text as the input.
        EXPECT_EQ(capture("ogginfo " + shellQuoted(out) + " | grep -i vendor"),
                  capture("ogginfo " + shellQuoted(ogg) + " | grep -i vendor"));
    }
    {
        Sink sink;
        // clear frees the entries and init leaves a valid empty list, which the rewriter can still
        // write and later destroy.
        const RewriteResult result = rewrite(ogg, sink, [](vorbis_comment* list) {
            vorbis_comment_clear(list);
            vorbis_comment_init(list);
        });
        ASSERT_EQ(result.write, 0);
        const std::string out = scratch() / "empty.ogg";
        writeBytes(out, sink.bytes);
        EXPECT_EQ(oggFormat.tags(out), Lines{});
        EXPECT_TRUE(oggFormat.sound(out));
    }
    const size_t size = readBytes(ogg).size();
    // The limits stop the output inside the first page header, half-way, and one byte short of the
    // input's size. The last one relies on an unedited rewrite being no shorter than its input.
    for (size_t limit : {size_t(10), size / 2, size - 1}) {
        Sink sink;
        sink.limit = limit;
        const RewriteResult result = rewrite(ogg, sink);
        EXPECT_EQ(result.write, -1) << limit;
        EXPECT_EQ(result.error,
                  "Error writing stream to output. Output stream may be corrupted or truncated.");
    }
}

TEST_F(VorbisCommentsTest, ChainedStreamsKeepTheirSecondLink) {
    const std::string first = oggFormat.make("first", {"TITLE=One"});
    const std::string second = oggFormat.make("second", {"TITLE=Two"});
    const std::string chained = scratch() / "chained.ogg";
    // Two complete Ogg streams one after the other form a chained file, so joining the bytes is
    // enough.
    writeBytes(chained, readBytes(first) + readBytes(second));
    const std::string secondBytes = readBytes(second);
    const std::string digest = audioDigest(chained);

    Tonvale::OggDecoder t(utf8Decode(chained));
    // Both links count: two seconds each make four.
    EXPECT_EQ(t.getDuration(), 4);
    t.setTitle(L"Renamed");
    ASSERT_EQ(t.savePendingChanges(false), Tonvale::TagSaved);
    const std::string after = readBytes(chained);
    // If the result were shorter, the unsigned subtraction below would wrap and substr would
    // throw.
    ASSERT_GT(after.size(), secondBytes.size());
    // The title belongs to the first link, so the edit may change only that one. The second must
    // follow byte for byte at the end of the file.
    EXPECT_EQ(after.substr(after.size() - secondBytes.size()), secondBytes);
    EXPECT_TRUE(oggFormat.sound(chained));
    EXPECT_EQ(audioDigest(chained), digest);
    EXPECT_EQ(Tonvale::OggDecoder(utf8Decode(chained)).getTitle(), L"Renamed");

    // The same stream twice has one serial number for both links: pages of
    // the first stream would follow its end, so the save is refused.
    const std::string twice = scratch() / "twice.ogg";
    writeBytes(twice, readBytes(first) + readBytes(first));
    const std::string before = readBytes(twice);
    Tonvale::OggDecoder same(utf8Decode(twice));
    same.setTitle(L"Renamed");
    EXPECT_EQ(same.savePendingChanges(false), Tonvale::TagSaveWriteFailed);
    EXPECT_EQ(readBytes(twice), before);
    // The names are looked up in the shared folder, so this also finds temporary files that
    // earlier tests in the same process left there.
    for (const auto& entry : std::filesystem::directory_iterator(scratch().path()))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos)
            << "a temporary file was left: " << entry.path();
}

// --- Stopped saves -----------------------------------------------------------

TEST_F(VorbisCommentsTest, ASaveStoppedAnywhereLeavesTheOldFileOrTheNewOne) {
    const std::string picturePath = scratch() / "kill-cover.png";
    // As base64 text the 20000 bytes become 26668 characters.
    writeBytes(picturePath, randomBytes(20000, 3));
    // A picture outgrows the padding, so the whole file is written anew; a
    // title alone fits (FLAC then edits a copy of the file).
    const struct {
        const Format* format;
        bool picture;
    } sweeps[] = {{&flacFormat, true}, {&flacFormat, false}, {&oggFormat, true}};
    for (const auto& sweep : sweeps) {
        const Format* format = sweep.format;
        SCOPED_TRACE(std::string(format->name) + (sweep.picture ? " with a picture" : ""));
        const std::string original = format->make("kill", {"TITLE=Old", "X-KEY=kept"});
        // The copy needs a folder of its own, because killSweep empties the folder of everything
        // but the copy before each round. In the shared folder it would delete the original and
        // the picture.
        ScratchFolder work;
        const std::string copy = work / (format->flac ? "work.flac" : "work.ogg");
        // The 60 byte limits and the four named steps make 64 points. No leftover name is passed,
        // so any stray file beside the copy counts as a failure.
        const killharness::SweepResult result = killharness::killSweep(
            original, copy, 0640,
            [&](const std::string& path) {
                // This runs once in the test process to produce the new version and then in a
                // forked child for each point. The file is restored each time, so every run opens
                // it with a reader of its own.
                std::unique_ptr<TagWriter> t = format->open(path);
                t->setTitle(L"New");
                if (sweep.picture && !t->setCoverArt(utf8Decode(picturePath))) return false;
                return t->savePendingChanges(false) == Tonvale::TagSaved;
            },
            format->sound, 60);
        for (const std::string& failure : result.failures)
            ADD_FAILURE() << failure;
        std::printf("%s%s: %d kill points, %d stopped, %d old, %d new\n", format->name,
                    sweep.picture ? " with a picture" : "", result.points, result.stopped,
                    result.oldFiles, result.newFiles);
        EXPECT_GE(result.points, 50);
        // Guards the sweep itself: if the limits no longer took effect, every save would finish
        // and the comparisons would prove nothing.
        EXPECT_GT(result.stopped, 40);
        // Both outcomes have to occur, which shows that the points lie on both sides of the moment
        // when the new file takes the place of the old one.
        EXPECT_GT(result.oldFiles, 0);
        EXPECT_GT(result.newFiles, 0);
    }
}

} // namespace
