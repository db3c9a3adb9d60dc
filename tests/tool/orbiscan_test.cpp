// The built tool end to end: options, key, adding, output, cache and exit
// statuses.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "audiofiles/library_format_lookup.h"
#include "audiofiles/wave_format.h"
#include "library/files/engine_adding.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "tests/tool/library_fixtures.h"
#include "tests/tool/tool_run.h"

namespace {

// The trailing newline belongs to the constant, so a comparison over kBanner.size() characters
// covers the whole first line. Text output starts with it; the XML runs below expect output
// without it.
const std::string kBanner = "Orbiscan Version 1.1 - 18 July 2007\n";

// An empty part is found at position 0, so the result is then true for any text. The tables below
// rely on this: "" in a field leaves that stream unchecked.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// Each row is one run of the tool. Usage and -v end with status 0, while a bad key or option ends
// with 1. The message goes to standard output in text mode and to standard error once -xml is
// given.
TEST(OrbiscanCommandLine, StatusesAndMessagesOfTheOptions) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        // "" here checks nothing; in particular it does not demand that standard output be empty.
        std::string outStart; // standard output begins with it
        std::string outPart;  // and holds it
        std::string errPart;
    };
    const std::string usage = "Usage: orbiscan vdx-key [options] [file1] [file2] [...]\n";
    // kTestKey has 32 characters in mixed case, so substr(1) leaves 31 and the appended "0" makes
    // 33. The row with g keeps the length at 32, which leaves the one bad digit as the only reason
    // to refuse it.
    const Case cases[] = {
        {"no arguments", {}, 0, kBanner, usage, ""},
        {"a key and no file", {kTestKey}, 0, kBanner, usage, ""},
        {"-v anywhere, before the key check", {"bad", "x", "-v"}, 0, "1.1\n", "", ""},
        {"31 characters",
         {std::string(kTestKey).substr(1)},
         1,
         kBanner,
         "Incorrect Velidex key: [redacted]",
         ""},
        {"33 characters", {std::string(kTestKey) + "0"}, 1, kBanner, "Incorrect Velidex key", ""},
        {"a letter g",
         {"g123456789abcdef0123456789abcdef"},
         1,
         kBanner,
         "Incorrect Velidex key",
         ""},
        {"-xml alone is taken as the key", {"-xml"}, 1, "", "", "Incorrect Velidex key"},
        {"an unknown option", {kTestKey, "-bogus"}, 1, kBanner, "Unknown option: -bogus\n", ""},
        {"-aac=on is known", {kTestKey, "-aac=on"}, 0, kBanner, usage, ""},
        {"-host takes its address", {kTestKey, "-host", kNowhere}, 0, kBanner, usage, ""},
        {"unknown option in XML mode",
         {kTestKey, "-xml", "-bogus"},
         1,
         "",
         "",
         "Unknown option: -bogus\n"},
        {"-rmd= means XML output without a banner",
         {kTestKey, "-rmd=1", "/"},
         0,
         "<orbiscan songs=\"0\">\n</orbiscan>\n",
         "",
         "Pass -r to recursively add all songs in a folder\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolRun run = runOrbiscan(c.args);
        EXPECT_EQ(run.status, c.status);
        // substr cuts at the end of the text, so output shorter than outStart compares unequal
        // instead of throwing.
        EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart);
        EXPECT_TRUE(contains(run.out, c.outPart)) << run.out;
        EXPECT_TRUE(contains(run.err, c.errPart)) << run.err;
        // A key, right or wrong, is never echoed.
        if (!c.args.empty() && c.args[0] != "-xml" && c.args[0].size() > 8) {
            // The size condition passes over short first arguments such as "bad", which ordinary
            // message text could hold by chance. Joining the streams makes an echo on either one
            // fail.
            EXPECT_FALSE(contains(run.out + run.err, c.args[0])) << c.what;
        }
    }
}

TEST(OrbiscanCommandLine, AHostWhosePortIsNoPortIsRefusedBeforeAnythingRuns) {
    ScratchFolder folder;
    writeWave(folder / "a.wav", 800);
    // One value for each way to fail: above 65535, zero, not a number, empty, digits followed by a
    // letter, and negative. The two large ones also catch a cut to 16 bits, which would turn 65536
    // into 0 and 99999 into the usable port 34463.
    const char* const refused[] = {"127.0.0.1:99999", "127.0.0.1:65536", "127.0.0.1:0",
                                   "127.0.0.1:x",     "127.0.0.1:",      "127.0.0.1:80x",
                                   "127.0.0.1:-5"};
    for (const char* address : refused) {
        SCOPED_TRACE(address);
        // The / of ScratchFolder binds tighter than +, so the path is joined first and the option
        // prefix is put before the result. Both outputs are named so that a refusal that came too
        // late would leave a file behind.
        ToolRun run = runOrbiscan({kTestKey, "-host", address, "-tqlib=" + folder / "lib.tqlib",
                                   "-tqxml=" + folder / "lib.xml", "-data", folder / "a.wav"});
        EXPECT_EQ(run.status, 1);
        // Not even the banner may appear.
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(contains(run.err, std::string("orbiscan: -host ") + address + ": ")) << run.err;
        struct stat record;
        // stat has to fail here: a result of 0 would mean that the run had created the file.
        EXPECT_NE(stat((folder / "lib.tqlib").c_str(), &record), 0);
        EXPECT_NE(stat((folder / "lib.xml").c_str(), &record), 0);
    }
    // The last port there is, and a host without one, are taken.
    for (const char* address : {"127.0.0.1:65535", "127.0.0.1"}) {
        // No file is given, so the run ends at the usage text and the test needs no server on
        // these addresses.
        ToolRun run = runOrbiscan({kTestKey, "-host", address});
        EXPECT_EQ(run.status, 0) << address << run.err;
        EXPECT_EQ(run.out.substr(0, kBanner.size()), kBanner);
    }
}

// The same arguments run first as text and then as XML, to show the messages moving from one
// stream to the other. Skipped arguments leave the status at 0.
TEST(OrbiscanCommandLine, MissingFilesAndFoldersAreSkippedWithTheirMessage) {
    ScratchFolder folder;
    mkdir((folder / "music").c_str(), 0700);
    writeWave(folder / "music/a.wav", 800);
    const std::vector<std::string> base{kTestKey, "-host", kNowhere, "-noanalysis"};

    std::vector<std::string> args = base;
    args.insert(args.end(), {folder / "gone.mp3", folder / "music"});
    ToolRun text = runOrbiscan(args);
    EXPECT_EQ(text.status, 0);
    EXPECT_TRUE(contains(text.out, "No such file: " + folder / "gone.mp3" + "\n"));
    EXPECT_TRUE(contains(text.out, "Pass -r to recursively add all songs in a folder\n"));
    EXPECT_TRUE(contains(text.out, "Songs to be scanned: 0\n"));

    // Only the form changes. The messages now have to leave standard output, which the exact
    // comparison below holds to the XML document alone.
    args.push_back("-xml");
    ToolRun xml = runOrbiscan(args);
    EXPECT_EQ(xml.status, 0);
    EXPECT_EQ(xml.out, "<orbiscan songs=\"0\">\n</orbiscan>\n");
    EXPECT_TRUE(contains(xml.err, "No such file: "));
    EXPECT_TRUE(contains(xml.err, "Pass -r"));

    // Starting again from base drops both the missing file and -xml.
    args = base;
    args.insert(args.end(), {"-r", folder / "music"});
    ToolRun recursive = runOrbiscan(args);
    EXPECT_EQ(recursive.status, 0);
    // The expected position is that of the first "Checking" after the banner, so equality proves
    // that the count line follows it directly. If the word is missing, the right side wraps round
    // to 35 (banner size 36 plus npos) while the left stays npos, and the check still fails.
    EXPECT_EQ(recursive.out.find("Checking files to be processed...\nSongs to be scanned: 1\n"),
              kBanner.size() + recursive.out.substr(kBanner.size()).find("Checking"));
    EXPECT_TRUE(contains(recursive.out, folder / "music/a.wav\n"));
}

TEST(OrbiscanCommandLine, AFileThatGivesNoSongSaysWhy) {
    ScratchFolder folder;
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the tool starts.
    std::ofstream(folder / "notes.txt") << "not audio\n";
    ToolRun run = runOrbiscan({kTestKey, "-host", kNowhere, folder / "notes.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.err, "Unable to add " + folder / "notes.txt" +
                                      ": not an audio file of a known format"))
        << run.err;
}

// The host answers nothing, so an identifier in the output can only have come from the cache file.
TEST(OrbiscanCache, IdentifiedSongsComeFromTheCacheInEveryOutputForm) {
    ScratchFolder folder;
    // The name holds &, < and >, which text output must print as they are and XML output must
    // escape.
    const std::string known = folder / "R&B <one>.wav";
    writeWave(known, 800);
    const std::string cache = folder / "lib.tqlib";
    writeCacheWithIdentifiedSong(cache, {known});

    ToolRun text = runOrbiscan({kTestKey, "-host", kNowhere, "-tqlib=" + cache, known});
    EXPECT_EQ(text.status, 0) << text.err;
    // Cutting at the first "Songs" skips the banner and the progress line, and the rest is
    // compared to its very end, so an extra line fails too. Without that word substr throws, which
    // also fails the test.
    EXPECT_EQ(text.out.substr(text.out.find("Songs")),
              "Songs to be scanned: 1\n" + known + "\n orbin: " + kOrbin + "\n");

    // The newline before the name in the expected text proves that no folder is left in front of
    // it.
    ToolRun bare = runOrbiscan({kTestKey, "-host", kNowhere, "-tqlib=" + cache, "-nopath", known});
    EXPECT_TRUE(contains(bare.out, "\nR&B <one>.wav\n orbin: " + kOrbin + "\n")) << bare.out;

    ToolRun xml = runOrbiscan({kTestKey, "-host", kNowhere, "-tqlib=" + cache, "-xml", known});
    // folder.path() enters the expected text unescaped, so the scratch path itself must hold no
    // character that XML escapes.
    EXPECT_EQ(xml.out, "<orbiscan songs=\"1\">\n  <track file=\"" + folder.path() +
                           "/R&amp;B &lt;one&gt;.wav\" orbin=\"" + kOrbin + "\" />\n</orbiscan>\n");
    EXPECT_TRUE(isWellFormedXml(xml.out));

    // Write data alone opens the element; the song has no analysis payload.
    ToolRun data =
        runOrbiscan({kTestKey, "-host", kNowhere, "-tqlib=" + cache, "-xml", "-data", known});
    // The line of four spaces is the empty metadata line of a song printed from the cache. Songs
    // printed after processing must not have it, as result_output_test.cpp checks.
    EXPECT_EQ(data.out, "<orbiscan songs=\"1\">\n  <track file=\"" + folder.path() +
                            "/R&amp;B &lt;one&gt;.wav\" orbin=\"" + kOrbin +
                            "\">\n    \n  </track>\n</orbiscan>\n");
    EXPECT_TRUE(isWellFormedXml(data.out));
}

TEST(OrbiscanCache, UnreadableMissingAndUnsavableCaches) {
    ScratchFolder folder;
    writeWave(folder / "a.wav", 800);
    std::ofstream(folder / "bad.tqlib") << "this is no cache";

    // A cache that exists but cannot be read stops the run, and its bytes must survive: saving
    // over it would destroy a file that may not be a cache at all.
    ToolRun bad = runOrbiscan({kTestKey, "-host", kNowhere, "-noanalysis",
                               "-tqlib=" + folder / "bad.tqlib", folder / "a.wav"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.out, "Unable to read cache file: " + folder / "bad.tqlib" + "\n"));
    EXPECT_EQ(readFile(folder / "bad.tqlib"), "this is no cache");

    // A cache path that names nothing is no error; the run starts without one and creates it.
    ToolRun fresh = runOrbiscan({kTestKey, "-host", kNowhere, "-noanalysis",
                                 "-tqlib=" + folder / "new.tqlib", folder / "a.wav"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    struct stat record;
    EXPECT_EQ(stat((folder / "new.tqlib").c_str(), &record), 0);

    // The parent folders do not exist, so the file cannot be created and the failure has to show
    // in the status.
    ToolRun unsavable =
        runOrbiscan({kTestKey, "-host", kNowhere, "-noanalysis",
                     "-tqlib=" + folder / "no/such/folder.tqlib", folder / "a.wav"});
    EXPECT_EQ(unsavable.status, 1);
    EXPECT_TRUE(
        contains(unsavable.err, "Unable to save cache file: " + folder / "no/such/folder.tqlib"))
        << unsavable.err;
}

TEST(OrbiscanPaths, RelativeArgumentsResolveInACurrentFolderOfAnyLength) {
    ScratchFolder folder;
    std::string deep = folder.path();
    // Each step adds 61 characters and makes one level, so the parent always exists and each name
    // stays within the usual limit of 255. A scratch path of 40 characters needs 24 steps and ends
    // at 1504.
    while (deep.size() < 1500) {
        deep += "/" + std::string(60, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    writeWave(deep + "/song.wav", 800);
    // "./song.wav" names the same song.
    ToolRun run =
        runOrbiscan({kTestKey, "-host", kNowhere, "-noanalysis", "song.wav", "./song.wav"}, deep);
    EXPECT_EQ(run.status, 0) << run.err;
    // Two spellings were given, yet the count is 1: the paths are resolved before duplicates are
    // dropped.
    EXPECT_TRUE(contains(run.out, "Songs to be scanned: 1\n" + deep + "/song.wav\n")) << run.out;
}

TEST(OrbiscanXml, StandardOutputIsOneWellFormedDocumentWhateverTheNames) {
    ScratchFolder folder;
    mkdir((folder / "music").c_str(), 0700);
    // Bytes that are no UTF-8 and a control character in a name.
    writeWave(folder / "music/bad\xff\x01 & <x>.wav", 800);
    writeWave(folder / "music/good.wav", 800);
    ToolRun run = runOrbiscan({kTestKey, "-host", kNowhere, "-noanalysis", "-xml", "-logex", "-r",
                               folder / "music", folder / "gone.wav"},
                              folder.path());
    EXPECT_EQ(run.status, 0) << run.err;
    // The parser rejects a raw 0xFF byte as well as the control character 0x01, so either one
    // reaching the output would fail here.
    EXPECT_TRUE(isWellFormedXml(run.out)) << run.out;
    // Both songs come from the folder; the missing file is not counted.
    EXPECT_TRUE(contains(run.out, "<orbiscan songs=\"2\">\n"));
    // The byte that is no UTF-8 reads as Latin-1; the control character is dropped.
    EXPECT_TRUE(contains(run.out, "/music/bad\xc3\xbf &amp; &lt;x&gt;.wav\">")) << run.out;
    EXPECT_TRUE(contains(run.err, "No such file: " + folder / "gone.wav"));
    // A tenth of a second gives no fingerprint: the file and the reason, in words.
    EXPECT_TRUE(contains(run.out, "good.wav\">unanalyzable</track>")) << run.out;
    // The XML carries only the status word, so the reason has to be found on standard error.
    EXPECT_TRUE(contains(run.err, "Unable to process " + folder / "music/good.wav" +
                                      ": it holds too little sound to fingerprint"))
        << run.err;
}

// Writes to /dev/full fail with "no space left". With output this short, a buffered stream may
// report that only when it is flushed, so a tool that ignored the flush would wrongly end with 0.
TEST(OrbiscanOutput, AFailedWriteOfTheResultsEndsWithStatusOne) {
    ScratchFolder folder;
    writeWave(folder / "a.wav", 800);
    // -nopath stands for the text form here.
    for (const char* form : {"-nopath", "-xml"}) {
        SCOPED_TRACE(form);
        ToolRun run = runOrbiscan(
            {kTestKey, "-host", kNowhere, "-noanalysis", form, folder / "a.wav"}, "", "/dev/full");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, "writing the results to standard output failed")) << run.err;
    }
}
