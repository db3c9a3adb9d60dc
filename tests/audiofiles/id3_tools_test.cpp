// Tags written by independent tools (id3v2 over id3lib, mutagen's mid3v2
// and its Python interface) read back into the same fields.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "audiofiles/id3_reader.h"
#include "id3_test_fixtures.h"

using namespace Tonvale;
using namespace id3fixtures;

namespace {

// id3lib converts its arguments through the locale.
const std::string id3v2Tool = "LC_ALL=C.UTF-8 id3v2";

// A member left at its default is still a claim: expectFields compares nearly all of them, so an
// empty string or zero demands that the reader report nothing for that field. Fill in exactly what
// the tool writes.
struct Expected {
    int version = 0;
    bool id3v1 = false;
    // Track and set numbers are kept as text because the total belongs to them, as in "3/12".
    std::wstring title, artist, album, year, track, genre, comments, composer, lyricist, orchestra,
        conductor, publisher, partOfSet, lyrics;
    // The tools write the gain as the text "-6.50 dB"; the reader is expected to hand back the
    // number -6.5.
    double trackGain = 0;
    std::string pictureMime, picture;
    std::string analysisPrefix; // the payload begins with it
    bool titleChanged = false;  // a 2.3 frame in UTF-16 is marked for rewriting
};

// Uses EXPECT checks throughout, so one run lists every field that differs instead of stopping at
// the first.
void expectFields(ID3Reader& reader, const Expected& e) {
    EXPECT_EQ(reader.getVersion(), e.version);
    EXPECT_EQ(reader.hasID3v1(), e.id3v1);
    EXPECT_EQ(reader.getTitle(), e.title);
    EXPECT_EQ(reader.getArtist(), e.artist);
    EXPECT_EQ(reader.getAlbum(), e.album);
    EXPECT_EQ(reader.getYearText(), e.year);
    EXPECT_EQ(reader.getTrackText(), e.track);
    EXPECT_EQ(reader.getGenre(), e.genre);
    EXPECT_EQ(reader.getComments(), e.comments);
    EXPECT_EQ(reader.getComposer(), e.composer);
    EXPECT_EQ(reader.getLyricist(), e.lyricist);
    EXPECT_EQ(reader.getOrchestra(), e.orchestra);
    EXPECT_EQ(reader.getConductor(), e.conductor);
    EXPECT_EQ(reader.getPublisher(), e.publisher);
    EXPECT_EQ(reader.getPartOfSet(), e.partOfSet);
    EXPECT_EQ(reader.getLyrics(), e.lyrics);
    EXPECT_DOUBLE_EQ(reader.getTrackGain(), e.trackGain);
    EXPECT_EQ(reader.isFrameChanged(ID3Title), e.titleChanged);

    int length = 0;
    std::string mime;
    // The returned array belongs to the caller, hence the unique_ptr. A null result stands for no
    // picture and compares as an empty string, so length is used only when there is data.
    std::unique_ptr<unsigned char[]> picture(reader.getCoverArt(length, mime));
    EXPECT_EQ(picture ? std::string(reinterpret_cast<char*>(picture.get()), size_t(length)) : "",
              e.picture);
    if (picture) {
        EXPECT_EQ(mime, e.pictureMime);
    }

    // Unlike the picture, these bytes are not freed here; they are copied into a string while the
    // reader is still alive. The skip value is received but not compared.
    const unsigned char* bytes = nullptr;
    uint8_t skip = 0;
    const bool hasPayload = reader.getAnalysisData(bytes, length, skip);
    // An empty analysisPrefix means that no payload may be found at all, not that its content is
    // ignored.
    EXPECT_EQ(hasPayload, !e.analysisPrefix.empty());
    if (hasPayload) {
        const std::string held(reinterpret_cast<const char*>(bytes), size_t(length));
        // If the payload is shorter than the prefix, substr returns what there is and the
        // comparison fails without throwing.
        EXPECT_EQ(held.substr(0, e.analysisPrefix.size()), e.analysisPrefix);
    }
}

// Both parts pass through shellQuoted because the scripts contain single quotes themselves.
// Whatever the caller appends after the result becomes sys.argv[1] onwards. Needs a non-empty
// mutagenPython(), so the tests check that and skip first.
std::string python(const std::string& script) {
    return shellQuoted(mutagenPython()) + " -c " + shellQuoted(script);
}

} // namespace

TEST(ID3ToolsTest, ReadsTagsWrittenByOtherTools) {
    // An empty path means that sox or lame failed, which skips the test just as a missing tagger
    // does.
    const std::string mp3 = encoded("plain.mp3", "lame --quiet -b 128 {in} {out}");
    if (mp3.empty() || !haveTool("id3v2") || !haveTool("mid3v2") || mutagenPython().empty())
        GTEST_SKIP() << "lame, id3v2, mid3v2 or python3-mutagen missing";
    // Not a real image: the content only has to come back byte for byte.
    const std::string png = file("cover.png", "PNGDATA");

    Expected byId3lib;
    byId3lib.version = 3;
    byId3lib.id3v1 = true;
    byId3lib.title = L"Title";
    byId3lib.artist = L"\u00C4rtist"; // ISO-8859-1 in the tag
    byId3lib.album = L"Album";
    byId3lib.year = L"1999";
    byId3lib.track = L"3/12";
    byId3lib.genre = L"Rock";
    byId3lib.comments = L"Comment";
    byId3lib.composer = L"Composer";
    byId3lib.lyricist = L"Lyricist";
    byId3lib.orchestra = L"Orchestra";
    byId3lib.conductor = L"Conductor";
    byId3lib.publisher = L"Publisher";
    byId3lib.partOfSet = L"1/2";
    byId3lib.lyrics = L"Some lyrics";
    byId3lib.trackGain = -6.5;
    // The comment argument holds description, text and language, of which only the text is
    // expected back. The string starts and ends with a space so that it can stand between the tool
    // name and {file}.
    const std::string id3libFields =
        " -a \u00C4rtist -A Album -t Title -y 1999 -T 3/12 -g Rock -c desc:Comment:eng"
        " --TCOM Composer --TEXT Lyricist --TPE2 Orchestra --TPE3 Conductor --TPUB Publisher"
        " --TPOS 1/2 --USLT 'Some lyrics' --TXXX 'replaygain_track_gain:-6.50 dB' ";

    // ID3v1 alone: 30-byte fields, a genre byte and a track byte.
    Expected v1Only;
    // The version stays 0, the value expected when there is no ID3v2 tag. The fields that ID3v1
    // has no room for, such as composer or gain, stay empty too.
    v1Only.id3v1 = true;
    v1Only.title = L"Title";
    v1Only.artist = L"\u00C4rtist";
    v1Only.album = L"Album";
    v1Only.year = L"1999";
    v1Only.track = L"3";
    v1Only.genre = L"Rock";
    v1Only.comments = L"Comment";

    // A 2.4 tag keeps its date in TDRC, read as the year.
    Expected byMid3v2 = byId3lib;
    byMid3v2.version = 4;
    byMid3v2.id3v1 = false;
    byMid3v2.artist = L"\u00C4rtist \u2603";
    byMid3v2.year = L"1999";
    byMid3v2.pictureMime = "image/png";
    byMid3v2.picture = "PNGDATA";
    // The explicit length keeps the embedded zero, at which a plain literal would end: 12
    // characters of description, the zero and 4 of value make 17.
    byMid3v2.analysisPrefix = std::string("Tonvale Data\0QUJD", 17);
    const std::string mid3v2Fields =
        " -a '\u00C4rtist \u2603' -A Album -t Title -y 1999 -T 3/12 -g Rock -c desc:Comment:eng"
        " --TCOM Composer --TEXT Lyricist --TPE2 Orchestra --TPE3 Conductor --TPUB Publisher"
        " --TPOS 1/2 --USLT 'Some lyrics' --TXXX 'replaygain_track_gain:-6.50 dB'"
        " --TXXX 'Tonvale Data:QUJD' -p " +
        shellQuoted(png + ":cover:3:image/png") + " ";

    // Through mutagen's own interface, saved as 2.3 (UTF-8 texts become
    // UTF-16, the date is a year frame) and as 2.4 (UTF-8 stays, the date is
    // a recording-time frame, read as the year).
    Expected byMutagen23 = byMid3v2;
    // Picture, payload, gain and the absence of ID3v1 are inherited from byMid3v2, so a change
    // there reaches both mutagen cases.
    byMutagen23.version = 3;
    byMutagen23.year = L"1999";
    byMutagen23.title = L"T\u00EFtle \u2603";
    // The script stores the artist with encoding 0, ISO-8859-1, which has no snowman; the title
    // carries it instead.
    byMutagen23.artist = L"\u00C4rtist";
    byMutagen23.titleChanged = true;
    Expected byMutagen24 = byMutagen23;
    byMutagen24.version = 4;
    byMutagen24.year = L"1999";
    byMutagen24.titleChanged = false;
    // Takes the file and the major version as arguments. The frames deliberately mix encodings 0
    // (ISO-8859-1), 1 (UTF-16) and 3 (UTF-8), so one tag exercises several text decoders, and the
    // genre is given as the reference (17), to be read as Rock.
    const std::string mutagen =
        "import sys\n"
        "from mutagen import id3\n"
        "version = int(sys.argv[2])\n"
        "t = id3.ID3()\n"
        "t.add(id3.TIT2(encoding=3, text='T\u00EFtle \u2603'))\n"
        "t.add(id3.TPE1(encoding=0, text='\u00C4rtist'))\n"
        "t.add(id3.TALB(encoding=1, text='Album'))\n"
        "t.add((id3.TYER if version == 3 else id3.TDRC)(encoding=0, text='1999'))\n"
        "t.add(id3.TRCK(encoding=0, text='3/12'))\n"
        "t.add(id3.TCON(encoding=0, text='(17)'))\n"
        "t.add(id3.COMM(encoding=1, lang='eng', desc='desc', text='Comment'))\n"
        "t.add(id3.TCOM(encoding=3, text='Composer'))\n"
        "t.add(id3.TEXT(encoding=0, text='Lyricist'))\n"
        "t.add(id3.TPE2(encoding=0, text='Orchestra'))\n"
        "t.add(id3.TPE3(encoding=0, text='Conductor'))\n"
        "t.add(id3.TPUB(encoding=0, text='Publisher'))\n"
        "t.add(id3.TPOS(encoding=0, text='1/2'))\n"
        "t.add(id3.USLT(encoding=1, lang='eng', desc='', text='Some lyrics'))\n"
        "t.add(id3.TXXX(encoding=0, desc='replaygain_track_gain', text='-6.50 dB'))\n"
        "t.add(id3.TXXX(encoding=0, desc='Tonvale Data', text='QUJD'))\n"
        "t.add(id3.APIC(encoding=1, mime='image/png', type=3, desc='cover', data=b'PNGDATA'))\n"
        "t.save(sys.argv[1], v2_version=version)\n";

    struct Writer {
        const char* name;
        std::string command; // {file} is the copy to tag
        // Points at the locals above, which outlive the loop.
        const Expected* expected;
    };
    const Writer writers[] = {
        {"id3v2, version 2.3 and ID3v1", id3v2Tool + id3libFields + "{file}", &byId3lib},
        {"id3v2, ID3v1 only",
         id3v2Tool + " -1 -a \u00C4rtist -A Album -t Title -y 1999 -T 3 -g 17 -c Comment {file}",
         &v1Only},
        {"mid3v2, version 2.4", "mid3v2" + mid3v2Fields + "{file}", &byMid3v2},
        {"mutagen, version 2.3", python(mutagen) + " {file} 3", &byMutagen23},
        {"mutagen, version 2.4", python(mutagen) + " {file} 4", &byMutagen24},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        // Each round starts again from the untagged file, overwriting the last copy. Otherwise the
        // ID3v2 tag of the first writer would still be there when the ID3v1-only case expects
        // version 0.
        const std::string copy = copyOf(mp3, "tagged.mp3");
        std::string command = w.command;
        // Replaces a single occurrence, so each command must contain {file} exactly once; without
        // it, replace would throw on npos.
        command.replace(command.find("{file}"), 6, shellQuoted(copy));
        ASSERT_TRUE(run(command)) << command;
        auto reader = open(copy, false);
        expectFields(*reader, *w.expected);

        // The tag in front does not disturb the stream's measurement.
        auto plain = open(mp3, false);
        EXPECT_EQ(reader->getSampleRate(), 44100);
        EXPECT_NEAR(reader->getDurationMs(), plain->getDurationMs(), 1);
        EXPECT_EQ(reader->getBitrate(), plain->getBitrate());
    }
}

// The same bytes go through two readers: mutagen first confirms that the hand-built tag means what
// is intended, then ID3Reader must agree.
TEST(ID3ToolsTest, AHandBuiltVersion22TagReadsAsMutagenReadsIt) {
    if (mutagenPython().empty()) GTEST_SKIP() << "python3-mutagen missing";
    // Each content begins with its encoding byte: latin1() adds a zero, while the artist has 1
    // before its UTF-16 text. COM continues with a language and an empty description ended by a
    // zero; PIC with a three-letter format, the picture type, a description and the data. The PIC
    // literal is split after \x03 because the c of "cover" is a hex digit and would be drawn into
    // the escape.
    const Bytes frames = frame(2, "TT2", latin1("Title")) +
                         frame(2, "TP1", B("\x01") + utf16("Artist")) +
                         frame(2, "TCO", latin1("(13)")) + frame(2, "TYE", latin1("1987")) +
                         frame(2, "COM", B("\0eng\0Comment")) +
                         frame(2, "PIC",
                               B("\0JPG\x03"
                                 "cover\0IMAGEBYTES"));
    // The 64 padding bytes count towards the tag size, so the reader has to pass over them to
    // reach the 40 audio frames.
    const std::string path = file("v22.mp3", tag(2, frames, 64) + cbrFrames(40));

    const std::string script = "import sys\n"
                               "from mutagen.id3 import ID3\n"
                               "t = ID3(sys.argv[1], translate=False)  # 2.2 frames, 2.3 names\n"
                               "p = t.getall('APIC')[0]\n"
                               "print(t.version[1], t['TIT2'].text[0], t['TPE1'].text[0], "
                               "t['TYER'].text[0], t.getall('COMM')[0].text[0], p.mime, "
                               "int(p.type), p.data.decode(), sep='|')\n";
    // capture returns an empty string if python fails, which shows up as a mismatch below. The
    // newline that print adds is part of the expected text.
    const std::string seen = capture(python(script) + " " + shellQuoted(path));
    EXPECT_EQ(seen, "2|Title|Artist|1987|Comment|JPG|3|IMAGEBYTES\n");

    auto reader = open(path, false);
    EXPECT_EQ(reader->getVersion(), 2);
    EXPECT_EQ(reader->getTitle(), L"Title");
    EXPECT_EQ(reader->getArtist(), L"Artist");
    // The frame holds only the reference "(13)", which the reader must turn into a genre name.
    EXPECT_EQ(reader->getGenre(), L"Pop");
    EXPECT_EQ(reader->getYearText(), L"1987");
    EXPECT_EQ(reader->getComments(), L"Comment");
    int length = 0;
    std::string mime;
    std::unique_ptr<unsigned char[]> picture(reader->getCoverArt(length, mime));
    // Must be fatal, as the next check reads through the pointer.
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(picture.get()), size_t(length)), "IMAGEBYTES");
    // A 2.2 picture names a three-letter format instead of a MIME type. Mutagen reports it raw as
    // JPG, while the reader puts "image/" in front and keeps the case.
    EXPECT_EQ(mime, "image/JPG");
    EXPECT_EQ(reader->values().pictureType, 3);
}

TEST(ID3ToolsTest, FindsToolTagsBehindAWaveFilesData) {
    const std::string source = encoded("source.wav", "cp {in} {out}");
    if (source.empty() || mutagenPython().empty() || !haveTool("ffmpeg"))
        GTEST_SKIP() << "sox, ffmpeg or python3-mutagen missing";
    const std::string mutagen = "import sys\n"
                                "from mutagen.wave import WAVE\n"
                                "from mutagen.id3 import TIT2, TPE1\n"
                                "w = WAVE(sys.argv[1])\n"
                                "w.add_tags()\n"
                                "w.tags.add(TIT2(encoding=3, text='Wave title'))\n"
                                "w.tags.add(TPE1(encoding=0, text='Wave artist'))\n"
                                "w.save(v2_version=int(sys.argv[2]))\n";
    struct Writer {
        const char* name;
        // Both placeholders may occur several times, since a command first makes {out} and then
        // tags it.
        std::string command; // {in} the untagged file, {out} the tagged one
        int version;
    };
    // ffmpeg puts bext and LIST chunks between fmt and data.
    const Writer writers[] = {
        {"mutagen, version 2.3", "cp {in} {out} && " + python(mutagen) + " {out} 3", 3},
        {"mutagen, version 2.4", "cp {in} {out} && " + python(mutagen) + " {out} 4", 4},
        {"ffmpeg, then mutagen",
         "ffmpeg -v error -y -i {in} -write_bext 1 -metadata title=Other {out} && " +
             python(mutagen) + " {out} 3",
         3},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        // The path is reused in each round; cp and ffmpeg's -y overwrite what the previous writer
        // left.
        const std::string path = folder() / "tagged.wav";
        std::string command = w.command;
        for (auto at = command.find("{in}"); at != std::string::npos; at = command.find("{in}"))
            command.replace(at, 4, shellQuoted(source));
        for (auto at = command.find("{out}"); at != std::string::npos; at = command.find("{out}"))
            command.replace(at, 5, shellQuoted(path));
        ASSERT_TRUE(run(command)) << command;
        auto reader = open(path, false);
        EXPECT_EQ(reader->getVersion(), w.version);
        // In the ffmpeg case the file also carries the title "Other" from -metadata, so this shows
        // that the ID3 title is the one returned.
        EXPECT_EQ(reader->getTitle(), L"Wave title");
        EXPECT_EQ(reader->getArtist(), L"Wave artist");
        // 6 s of 16-bit stereo at 44100 Hz: 1058400 bytes at 176 bytes a millisecond.
        EXPECT_EQ(reader->getBitrate(), 1411200);
        EXPECT_TRUE(reader->isStereo());
        EXPECT_EQ(reader->getSampleRate(), 44100);
        // The division is by whole bytes per millisecond, 176 rather than 176.4, so the expected
        // value is 6013 and not 6000.
        EXPECT_EQ(reader->getDurationMs(), 1058400 / 176);
    }
}
