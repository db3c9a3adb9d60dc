// MP4 tags through the tag helper: the exchange text, the reader against a
// scripted stand-in helper (command lines, permission, safe save), and the
// real helper on real files checked with mutagen and decoded audio.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "audiofiles/quicktime_decoder.h"
#include "audiofiles/quicktime_format.h"
#include "audiofiles/tag_helper_output.h"
#include "foundation/platform_layer.h"
#include "id3_test_fixtures.h"
#include "tag_write_kill_harness.h"

using namespace Tonvale;
using namespace id3fixtures;

namespace {

// The path comes from a build-time macro, so it names a folder inside the build tree.
// haveRealTools looks there for Tessalin before a test relies on it.
const std::string realHelperFolder = std::string(TEST_BINARY_DIR) + "/bin/Contents/Resources";

// Points the QuickTime format at a helper folder for one scope, with plain
// saves and no permission question unless the test asks for them: the
// tool's registration, which another test of the program may have run,
// turns safe saves on.
class HelperFolder {
public:
    // was_ takes the old folder in the initializer list, before the body replaces it, so the
    // destructor has the right value to put back.
    explicit HelperFolder(const std::string& folder)
        : was_(QuickTimeFormat::instance().tagHelperFolder()) {
        QuickTimeFormat::instance().setTagHelperFolder(utf8Decode(folder));
        setAACSafeSave(false);
        setAACTagWritePermission(nullptr);
    }
    // The folder goes back to its earlier value, while safe saves and the permission question are
    // reset to off and none, whatever they were. A test that wants either must set it after
    // constructing this object, since the constructor resets them too.
    ~HelperFolder() {
        QuickTimeFormat::instance().setTagHelperFolder(was_);
        setAACSafeSave(false);
        setAACTagWritePermission(nullptr);
    }

private:
    std::wstring was_;
};

// A stand-in helper: logs its arguments one per line to "calls", answers a
// read with the file "answer", fetches "picture" for -image, exits with the
// number in "status" (0 when missing).
struct FakeHelper {
    ScratchFolder folder;
    // The script finds its own folder from $0, so its log, answers and status files all sit in the
    // scratch folder. "write-status" is looked at for -writetags alone, which lets a test fail the
    // writes while reads still succeed. "---" closes each call in the log.
    FakeHelper() {
        const std::string script = folder / "Tessalin";
        writeBytes(script, "#!/bin/sh\n"
                           "dir=$(dirname \"$0\")\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$dir/calls\"; done\n"
                           "echo --- >> \"$dir/calls\"\n"
                           "[ \"$1\" = -out ] && cp \"$dir/answer\" \"$2\"\n"
                           "[ \"$1\" = -image ] && cp \"$dir/picture\" \"$3\"\n"
                           "[ \"$1\" = -writetags ] && [ -f \"$dir/write-status\" ] && exit $(cat "
                           "\"$dir/write-status\")\n"
                           "exit $(cat \"$dir/status\" 2>/dev/null || echo 0)\n");
        chmod(script.c_str(), 0755);
    }
    // The log grows with each call, reads included. Tests empty "calls" after constructing a
    // reader when they want to see just what follows.
    std::string calls() const { return readBytes(folder / "calls"); }
    void answer(const std::string& text) { writeBytes(folder / "answer", text); }
};

// The hidden copy a safe save of path writes.
std::string savingOf(const std::string& path) {
    return toNarrowString(mp4SavingPath(utf8Decode(path)));
}

// The literal is split after \x18 because 'f' is a hex digit: joined, the escape would run on into
// "ftyp". The box type "ftyp" at byte 4 is what sets this file apart from the "moov" one that gets
// no helper call.
std::string movieFile(const std::string& name) {
    return file(name, B("\0\0\0\x18"
                        "ftypM4A ") +
                          Bytes(16, '\0'));
}

} // namespace

TEST(TagHelperOutputTest, ValuesKeepEveryByteAndNeverStartALine) {
    // The nul value needs its explicit length of 8; built from the pointer alone it would end at
    // "nul".
    const std::string values[] = {"plain",
                                  "two\nlines",
                                  "cr\r\nlf",
                                  "back\\slash\\n",
                                  std::string("nul\0byte", 8),
                                  "trailing blanks  ",
                                  "",
                                  "\\"};
    std::string out;
    for (const std::string& value : values)
        ASSERT_TRUE(appendTagHelperLine(out, "key", value));
    // Eight values must give eight entries: a line feed left unescaped in a value would split it
    // and raise the count. The empty value survives as well, unlike the bare key in the text
    // parsed below.
    const auto entries = parseTagHelperOutput(out);
    ASSERT_EQ(entries.size(), std::size(values));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].first, "key");
        EXPECT_EQ(entries[i].second, values[i]);
    }
    // A key ends at the first space and an entry at the line feed, so a key holding either could
    // not be read back and is refused.
    EXPECT_FALSE(appendTagHelperLine(out, "bad key", "x"));
    EXPECT_FALSE(appendTagHelperLine(out, "bad\nkey", "x"));

    // Three entries come out of five lines: "genre" has no value and is dropped, as is the empty
    // line. The carriage return after 215 is cut off, and the last line counts without a line
    // feed.
    const auto parsed =
        parseTagHelperOutput("name Hello World\ngenre\n\nseconds 215\r\nreadonly yes");
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0], (TagHelperEntry{"name", "Hello World"}));
    EXPECT_EQ(parsed[1], (TagHelperEntry{"seconds", "215"}));
    EXPECT_EQ(parsed[2], (TagHelperEntry{"readonly", "yes"}));
    // An unknown escape and a lone backslash at the end stay as they are, so text that was not
    // escaped by the writer loses nothing.
    EXPECT_EQ(unescapeTagHelperValue("\\q\\"), "\\q\\");
}

TEST(MP4TagsTest, ReadsTheHelperAnswerAndRunsNoHelperForOtherFiles) {
    FakeHelper helper;
    HelperFolder use(helper.folder.path());
    // The C++ text "A\\nB" puts a backslash and an n into the answer, which the reader must turn
    // into a line feed. The key custom:analysis comes twice, and "3/12" has to be read as track 3.
    helper.answer(
        "name Hello World\nseconds 215\nreadonly yes\ngenre\nartist A\\nB\n"
        "custom:analysis QUJD\ncustom:analysis REVG\nimage yes\nbitrate 128000\ntrack 3/12\n");
    const std::string path = movieFile("read.m4a");
    QuickTimeDecoder reader(utf8Decode(path));
    EXPECT_TRUE(reader.tagsRead());
    EXPECT_EQ(reader.getTitle(), L"Hello World");
    EXPECT_EQ(reader.getArtist(), L"A\nB");
    EXPECT_EQ(reader.getGenre(), L"");
    EXPECT_EQ(reader.getDuration(), 215);
    EXPECT_EQ(reader.getBitrate(), 128000);
    EXPECT_EQ(reader.getTrack(), 3);
    EXPECT_TRUE(reader.isReadOnly());
    EXPECT_TRUE(reader.hasCoverArt());
    const unsigned char* bytes = nullptr;
    int length = 0;
    // Starts at 9 so that the 0 expected below shows that the call set it.
    uint8_t skip = 9;
    ASSERT_TRUE(reader.getAnalysisData(bytes, length, skip));
    // Of the two analysis entries the later one wins, and its text is handed out just as it stood
    // in the answer.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size_t(length)), "REVG");
    EXPECT_EQ(skip, 0);
    // The helper returns its answer through a file: -out and the file's name come first, then
    // -readtags and the movie's path.
    EXPECT_NE(helper.calls().find("-out\n"), std::string::npos);
    EXPECT_NE(helper.calls().find("-readtags\n" + path + "\n"), std::string::npos);

    // The picture is fetched once.
    writeBytes(helper.folder / "picture", "JPEGDATA");
    for (int i = 0; i < 2; ++i) {
        std::string mime = "untouched";
        // The caller owns the returned array, hence the unique_ptr. The second round must get a
        // fresh array although the helper is not asked again.
        std::unique_ptr<unsigned char[]> art(reader.getCoverArt(length, mime));
        ASSERT_TRUE(art);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(art.get()), size_t(length)), "JPEGDATA");
        EXPECT_EQ(mime, "untouched");
    }
    const std::string calls = helper.calls();
    // The first and last match coincide when there is one call. Two missing matches would be equal
    // too, but the picture bytes checked above can have come from the helper alone.
    EXPECT_EQ(calls.find("-image"), calls.rfind("-image"));

    // Lyrics are not kept; comments stay in the reader.
    EXPECT_FALSE(reader.setLyrics(L"la"));
    EXPECT_EQ(reader.getLyrics(), L"");
    EXPECT_FALSE(reader.setComments(L"note"));
    EXPECT_EQ(reader.getComments(), L"note");

    // Same layout as movieFile but with "moov" where "ftyp" should be, so the file is not taken
    // for a movie.
    const std::string other = file("moov.m4a", B("\0\0\0\x18moovM4A ") + Bytes(16, '\0'));
    writeBytes(helper.folder / "calls", "");
    QuickTimeDecoder notMovie(utf8Decode(other));
    EXPECT_EQ(notMovie.getDuration(), 0);
    EXPECT_EQ(helper.calls(), "");
    // A file whose tags were not read cannot be saved either.
    EXPECT_EQ(notMovie.saveTo(L"", false), TagSaveReadFailed);
}

TEST(MP4TagsTest, SavesSendTheTenTextsAndTheOptionsAsAsked) {
    FakeHelper helper;
    HelperFolder use(helper.folder.path());
    helper.answer("name Old\nseconds 10\n");
    const std::string path = movieFile("-dash.m4a");
    QuickTimeDecoder reader(utf8Decode(path));
    reader.setTitle(L"New\nLine");
    reader.setArtist(L"-ts");
    // strcpy returns the new array, which has room for four characters and the closing NUL; the
    // length passed leaves the NUL out. The test does not free the array after handing it over.
    reader.setFingerprintData(reinterpret_cast<unsigned char*>(std::strcpy(new char[5], "QUJD")),
                              4);
    writeBytes(helper.folder / "calls", "");
    ASSERT_EQ(reader.saveTo(L"", true), TagSaved);
    const std::string calls = helper.calls();
    // The line feed in the title stays inside one argument and shows as two lines in the log. The
    // artist "-ts" follows "artist=", so it cannot pass for the option. Unset texts are sent as
    // empty ones, which is why a save needs a successful read first.
    EXPECT_EQ(calls,
              "-writetags\n-ts\n" + path +
                  "\nartist=-ts\nname=New\nLine\ncomposer=\nconductor=\norchestra=\n"
                  "lyricist=\nalbum=\ngenre=\ntrack=\nyear=\ncustom:fingerprint=QUJD\n---\n");

    // With a target: no -ts, the copy is written, the file stays.
    writeBytes(helper.folder / "calls", "");
    const std::string target = folder() / "copies/out.m4a";
    ASSERT_EQ(reader.saveTo(utf8Decode(target), true), TagSaved);
    EXPECT_EQ(helper.calls().find("\n-ts\n"), std::string::npos);
    EXPECT_NE(helper.calls().find("-writetags\n" + savingOf(target) + "\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(savingOf(target)));
    EXPECT_EQ(readBytes(target), readBytes(path));

    // A relative path that looks like an option reaches the helper as a path.
    const std::string here = std::filesystem::current_path().string();
    // The name has no folder, so it resolves to the movie made above just while this is the
    // current folder. The constructor does the reading, so the old folder can be restored straight
    // after it.
    std::filesystem::current_path(folder().path());
    writeBytes(helper.folder / "calls", "");
    QuickTimeDecoder relative(L"-dash.m4a");
    std::filesystem::current_path(here);
    EXPECT_NE(helper.calls().find("-readtags\n./-dash.m4a\n"), std::string::npos);

    // A failing helper is a failed save.
    writeBytes(helper.folder / "write-status", "1\n");
    EXPECT_EQ(reader.saveTo(L"", false), TagSaveWriteFailed);
}

TEST(MP4TagsTest, PermissionAndFailedReadsRefuseTheSave) {
    FakeHelper helper;
    HelperFolder use(helper.folder.path());
    helper.answer("name Old\n");
    const std::string path = movieFile("refused.m4a");
    {
        QuickTimeDecoder reader(utf8Decode(path));
        // Set after the reader has read its tags: the question is asked at the save. The same
        // reader saves once the answer turns to yes, so a refusal does not stick.
        setAACTagWritePermission([] { return false; });
        writeBytes(helper.folder / "calls", "");
        EXPECT_EQ(reader.saveTo(L"", false), TagSaveRefused);
        EXPECT_EQ(helper.calls(), "");
        setAACTagWritePermission([] { return true; });
        EXPECT_EQ(reader.saveTo(L"", false), TagSaved);
    }
    writeBytes(helper.folder / "status", "3\n");
    QuickTimeDecoder failed(utf8Decode(path));
    EXPECT_FALSE(failed.tagsRead());
    writeBytes(helper.folder / "calls", "");
    // Permission is still granted here, so the refusal comes from the failed read. Neither this
    // call nor clearCoverArt may start the helper.
    EXPECT_EQ(failed.saveTo(L"", false), TagSaveReadFailed) << "empty texts would erase every tag";
    EXPECT_FALSE(failed.clearCoverArt());
    EXPECT_EQ(helper.calls(), "");
}

// --- The real helper ------------------------------------------------------------

namespace {

// mutagen's view of one MP4 item, as text.
std::string mutagenItem(const std::string& path, const std::string& key) {
    // repr shows line feeds and the value's type as text, and keeps a missing item (no output)
    // apart from an empty string (two quotes). An item with several values yields its first.
    return capture(
        mutagenPython() + " -c " +
        shellQuoted("import sys\nfrom mutagen.mp4 import MP4\nt = MP4(sys.argv[1]).tags\n"
                    "v = t.get(sys.argv[2]) if t else None\n"
                    "sys.stdout.write('' if v is None else repr(v[0]))") +
        " " + shellQuoted(path) + " " + shellQuoted(key));
}

bool haveRealTools() {
    return haveTool("ffmpeg") && !mutagenPython().empty() &&
           std::filesystem::exists(realHelperFolder + "/Tessalin");
}

// ffmpeg drops the source metadata, so the tags are the ones mutagen adds. The doubled backslashes
// leave the \xa9 escapes for Python to decode. The last numbers are the sample rate, the channels
// and the seconds.
std::string taggedMovie() {
    return encoded("tagged.m4a",
                   "ffmpeg -v error -y -i {in} -c:a aac -b:a 64k -map_metadata -1 -fflags "
                   "+bitexact {out} && " +
                       mutagenPython() + " -c " +
                       shellQuoted("import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
                                   "f['\\xa9nam'] = ['Caf\\xe9']\nf['\\xa9ART'] = ['Artist']\n"
                                   "f['\\xa9alb'] = ['Album']\nf['\\xa9day'] = ['2001']\n"
                                   "f['\\xa9gen'] = ['Jazz']\nf['trkn'] = [(3, 12)]\nf.save()") +
                       " {out}",
                   44100, 2, 3);
}

} // namespace

TEST(MP4TagsTest, RealHelperReadsWritesAndKeepsTheAudio) {
    if (!haveRealTools()) GTEST_SKIP() << "ffmpeg, mutagen or the helper missing";
    HelperFolder use(realHelperFolder);
    const std::string source = taggedMovie();
    ASSERT_FALSE(source.empty());
    for (bool safe : {false, true}) {
        SCOPED_TRACE(safe);
        // Must come after the HelperFolder, whose constructor turns safe saves off.
        setAACSafeSave(safe);
        const std::string path = copyOf(source, safe ? "safe.m4a" : "plain.m4a");
        // An unusual mode, so that a file replaced during the save and left with default
        // permissions would show up below.
        chmod(path.c_str(), 0604);
        // The sum is taken over the audio, as the bytes of the file change with its tags.
        const std::string before = audioMd5(path);
        {
            QuickTimeDecoder reader(utf8Decode(path));
            ASSERT_TRUE(reader.tagsRead());
            EXPECT_EQ(reader.getTitle(), L"Caf\u00e9");
            EXPECT_EQ(reader.getArtist(), L"Artist");
            EXPECT_EQ(reader.getYear(), 2001);
            EXPECT_EQ(reader.getTrack(), 3);
            EXPECT_EQ(reader.getDuration(), 3);
            EXPECT_GT(reader.getBitrate(), 0);
            // 64 KiB of UTF-8 text.
            reader.setTitle(L"Line one\nname injected");
            // Each of these characters takes two bytes in UTF-8: 32 * 1024 * 2 = 65536.
            reader.setAlbum(std::wstring(32 * 1024, L'\u00e9'));
            reader.setAnalysisData(
                reinterpret_cast<unsigned char*>(std::strcpy(new char[5], "QUJD")), 4);
            ASSERT_EQ(reader.savePendingChanges(false), TagSaved);
        }
        EXPECT_EQ(mutagenItem(path, "\xc2\xa9nam"), "'Line one\\nname injected'");
        // The literal is split because 'A' is a hex digit and would be drawn into the \xa9 escape.
        EXPECT_EQ(mutagenItem(path, "\xc2\xa9"
                                    "ART"),
                  "'Artist'");
        EXPECT_EQ(mutagenItem(path, "----:com.apple.iTunes:ANALYSIS"),
                  "MP4FreeForm(b'QUJD', <AtomDataType.UTF8: 1>)");
        EXPECT_EQ(audioMd5(path), before);
        struct stat record {};
        ASSERT_EQ(stat(path.c_str(), &record), 0);
        EXPECT_EQ(record.st_mode & 07777, 0604u);
        EXPECT_FALSE(std::filesystem::exists(savingOf(path)));

        QuickTimeDecoder again(utf8Decode(path));
        // The title's second line looks like a line of the helper's answer. Unescaped, it would
        // parse as an entry of its own, "name" with the value "injected".
        EXPECT_EQ(again.getTitle(), L"Line one\nname injected");
        EXPECT_EQ(again.getAlbum(), std::wstring(32 * 1024, L'\u00e9'));
        EXPECT_TRUE(again.hasAnalysisData());
        // A 1 MiB picture, then none; then shrink the texts again.
        const std::string picture =
            file("big.jpg", Bytes("\xFF\xD8\xFF\xE0") + Bytes(1 << 20, '\x7E'));
        // The picture is written at once: the next reader finds it without savePendingChanges.
        // clearCoverArt below works the same way.
        ASSERT_TRUE(again.setCoverArt(utf8Decode(picture)));
        EXPECT_EQ(audioMd5(path), before);
        QuickTimeDecoder pictured(utf8Decode(path));
        EXPECT_TRUE(pictured.hasCoverArt());
        int length = 0;
        std::string mime;
        std::unique_ptr<unsigned char[]> art(pictured.getCoverArt(length, mime));
        ASSERT_TRUE(art);
        // The four leading JPEG bytes plus 1048576 filler bytes make 1048580.
        EXPECT_EQ(length, (1 << 20) + 4);
        pictured.setAlbum(L"Short");
        ASSERT_EQ(pictured.savePendingChanges(false), TagSaved);
        ASSERT_TRUE(pictured.clearCoverArt());
        QuickTimeDecoder last(utf8Decode(path));
        EXPECT_FALSE(last.hasCoverArt());
        EXPECT_EQ(last.getAlbum(), L"Short");
        EXPECT_EQ(audioMd5(path), before);
        EXPECT_TRUE(plays(path));
    }
}

TEST(MP4TagsTest, SafeSaveKeepsTheFileWhenTheCopyDoesNotValidate) {
    if (!haveRealTools()) GTEST_SKIP() << "ffmpeg, mutagen or the helper missing";
    // A helper that writes a broken copy.
    ScratchFolder helperFolder;
    // For -writetags the script cuts the file to 2000 bytes and still exits with 0, so the exit
    // status gives no hint and the check of the copy has to catch it. Other commands go on to the
    // real helper, so the read succeeds.
    writeBytes(helperFolder / "Tessalin",
               "#!/bin/sh\nif [ \"$1\" = -writetags ]; then head -c 2000 \"$2\" > \"$2.cut\" && mv "
               "\"$2.cut\" \"$2\"; exit 0; fi\n"
               "exec " +
                   shellQuoted(realHelperFolder + "/Tessalin") + " \"$@\"\n");
    chmod((helperFolder / "Tessalin").c_str(), 0755);
    HelperFolder use(helperFolder.path());
    const std::string path = copyOf(taggedMovie(), "validated.m4a");
    const Bytes before = readBytes(path);
    QuickTimeDecoder reader(utf8Decode(path));
    ASSERT_TRUE(reader.tagsRead());
    reader.setTitle(L"Never written");
    setAACSafeSave(true);
    EXPECT_EQ(reader.saveTo(L"", false), TagSaveWriteFailed);
    // The broken write hit the hidden copy, so the song must be the same byte for byte, and the
    // copy must be gone.
    EXPECT_EQ(readBytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(savingOf(path)));
    // An existing target is not lost either.
    const std::string target = file("validated-copy.m4a", "the old target");
    EXPECT_EQ(reader.saveTo(utf8Decode(target), false), TagSaveWriteFailed);
    EXPECT_EQ(readBytes(target), "the old target");
    EXPECT_FALSE(std::filesystem::exists(savingOf(target)));
    EXPECT_EQ(readBytes(path), before);
}

TEST(MP4TagsTest, TheSafeCopyIsHiddenShortAndClearedByTheNextSave) {
    if (!haveRealTools()) GTEST_SKIP() << "ffmpeg, mutagen or the helper missing";
    HelperFolder use(realHelperFolder);
    setAACSafeSave(true);
    // 251 + 4 = 255 characters, the usual limit for a file name. A hidden name made by adding to
    // this one could not be created.
    const std::string longest = std::string(251, 'm') + ".m4a";
    for (const std::string& name : {std::string("left.m4a"), longest}) {
        SCOPED_TRACE(name.size());
        const std::string path = copyOf(taggedMovie(), name);
        const std::string saving = savingOf(path);
        const std::string savingName = std::filesystem::path(saving).filename().string();
        // Staying in the same folder keeps both names on one file system, where a rename can
        // replace the song in one step.
        EXPECT_EQ(std::filesystem::path(saving).parent_path(),
                  std::filesystem::path(path).parent_path());
        EXPECT_EQ(savingName[0], '.') << "a folder walk would add it as a second song";
        // The length is the same for the 8-character name and the 255-character one, so it does
        // not depend on the song's name.
        EXPECT_EQ(savingName.size(), 31u);
        // What a save killed before its rename leaves.
        writeBytes(saving, readBytes(path));
        QuickTimeDecoder reader(utf8Decode(path));
        ASSERT_TRUE(reader.tagsRead());
        reader.setTitle(L"Saved again");
        // The leftover copy must neither block this save nor remain after it.
        ASSERT_EQ(reader.savePendingChanges(false), TagSaved);
        EXPECT_EQ(QuickTimeDecoder(utf8Decode(path)).getTitle(), L"Saved again");
        EXPECT_FALSE(std::filesystem::exists(saving));
        std::filesystem::remove(path);
    }
}

TEST(MP4TagsTest, StoppedSavesLeaveTheOldOrTheNewFile) {
    if (!haveRealTools()) GTEST_SKIP() << "ffmpeg, mutagen or the helper missing";
    HelperFolder use(realHelperFolder);
    const std::string source = taggedMovie();
    for (bool safe : {false, true}) {
        SCOPED_TRACE(safe);
        setAACSafeSave(safe);
        ScratchFolder work;
        // Works on whatever path it is given and reports whether the save went through. The long
        // composer text gives the helper more to write.
        auto saveTags = [](const std::string& at) {
            QuickTimeDecoder reader(utf8Decode(at));
            reader.setTitle(L"Stopped half-way");
            reader.setComposer(std::wstring(3000, L'k'));
            return reader.savePendingChanges(false) == TagSaved;
        };
        // The hidden copy's file name is passed along because a stopped safe save can leave that
        // file behind.
        const auto result = killharness::killSweep(
            source, work / "song.m4a", 0640, saveTags, plays, 50,
            std::filesystem::path(savingOf(work / "song.m4a")).filename().string());
        killharness::expectSoundSweep(result, safe ? "sweep safe" : "sweep plain");
        EXPECT_GE(result.points, 50);
        // Both outcomes must occur: if each stop fell before the change, or each after it, the
        // sweep would say nothing about the moment between.
        EXPECT_GT(result.oldFiles, 0);
        EXPECT_GT(result.newFiles, 0);
    }
}
