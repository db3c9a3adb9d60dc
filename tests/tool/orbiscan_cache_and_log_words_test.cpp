// The cache file and the log as the tool meets them when they fail: a cache
// that cannot be read, a save the file system refuses, a log that cannot be
// made. Each is told with its reason on a line of its own on standard error,
// beside the tool's own lines, and the files are left as they were.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/tool/mounted_folder.h"
#include "tests/tool/tool_run.h"

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The search resumes one character past each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". The part must not be empty, since an empty one matches at every position.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A cache of one song, as the tool saves it.
std::string savedCache(const ScratchFolder& folder) {
    writeWave(folder / "first.wav", 800);
    const std::string cache = folder / "saved.tqlib";
    ToolRun run = runOrbiscan(
        {kTestKey, "-host", kNowhere, "-noanalysis", "-tqlib=" + cache, folder / "first.wav"});
    // A failed run gives an empty string, which the caller's size check turns into a test failure.
    return run.status == 0 ? readFile(cache) : std::string();
}

TEST(OrbiscanCacheWords, ACacheThatCannotBeReadSaysWhyAndIsLeftAsItIs) {
    ScratchFolder folder;
    writeWave(folder / "a.wav", 800);
    const std::string saved = savedCache(folder);
    // The cases below cut this cache up: half of it, its first three bytes, and all but its first
    // byte. The size check makes sure each piece is a real one, and substr(1) would throw on an
    // empty string.
    ASSERT_GT(saved.size(), 40u);
    const std::string half = saved.substr(0, saved.size() / 2);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> why;
    } cases[] = {
        {"cut", half, {"cut short", std::to_string(half.size())}},
        {"cut-early", saved.substr(0, 3), {"cut short", "3 bytes"}},
        {"text", "this is no cache", {"not a cache file", "first byte is 116"}},
        {"zeros", std::string(16, '\0'), {"not a cache file", "first byte is 0"}},
        {"newer", std::string(1, '\x22') + saved.substr(1), {"unknown version", "34"}},
        {"empty", "", {"it is empty"}},
    };
    // The numbers in the expected words come from the bytes written: the "t" that opens the text
    // is 116 in ASCII, and the 0x22 put in place of the first byte is 34.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cache = folder / (std::string(c.name) + ".tqlib");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the tool opens the file.
        std::ofstream(cache, std::ios::binary) << c.bytes;
        ToolRun run = runOrbiscan(
            {kTestKey, "-host", kNowhere, "-noanalysis", "-tqlib=" + cache, folder / "a.wav"});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(has(run.out, "Unable to read cache file: " + cache + "\n")) << run.out;
        for (const std::string& part : c.why)
            EXPECT_TRUE(has(run.err, "orbiscan: " + cache + ": ") && has(run.err, part))
                << part << "\n"
                << run.err;
        // Comparing the bytes catches a run that reports the bad cache but then replaces it with a
        // new one.
        EXPECT_EQ(readFile(cache), c.bytes);
    }
}

TEST(OrbiscanCacheWords, ASaveInAReadOnlyFolderSaysWhichStepFailed) {
    MountedFolder place(1 << 20);
    if (!place.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    ScratchFolder songs;
    writeWave(songs / "a.wav", 800);
    writeWave(songs / "b.wav", 900);
    const std::string cache = place / "library.tqlib";
    // The library has to exist before the folder turns read-only, so this first run saves it while
    // writing is still possible.
    ASSERT_EQ(runOrbiscan(
                  {kTestKey, "-host", kNowhere, "-noanalysis", "-tqlib=" + cache, songs / "a.wav"})
                  .status,
              0);
    const std::string before = readFile(cache);
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(place.makeReadOnly());

    // The second song is not in the saved library, so this run has something new to save.
    ToolRun run = runOrbiscan(
        {kTestKey, "-host", kNowhere, "-noanalysis", "-tqlib=" + cache, songs / "b.wav"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(has(run.err, "Unable to save cache file: " + cache + "\n")) << run.err;
    EXPECT_TRUE(has(run.err, "orbiscan: " + cache + ": cannot create the new cache file in " +
                                 place.path() + ": Read-only file system"))
        << run.err;
    EXPECT_EQ(readFile(cache), before);
}

TEST(OrbiscanLogWords, ALogThatCannotBeMadeIsToldOnce) {
    MountedFolder place(1 << 20);
    if (!place.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    ASSERT_TRUE(place.makeReadOnly());
    ScratchFolder songs;
    writeWave(songs / "a.wav", 800);
    writeWave(songs / "b.wav", 900);

    ToolRun run = runOrbiscan(
        {kTestKey, "-host", kNowhere, "-noanalysis", "-logex", songs / "a.wav", songs / "b.wav"},
        place.path());
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole line with its line break is counted, and two songs are passed, so a message
    // repeated for each song would give 2 and fail.
    const std::string line =
        "orbiscan: log.txt: the log file cannot be opened, so nothing is logged: Read-only "
        "file system\n";
    EXPECT_EQ(occurrences(run.err, line), 1u) << run.err;
    // access returns -1 when the path cannot be reached, which shows that no log was left in the
    // read-only folder.
    EXPECT_EQ(access((place / "log.txt").c_str(), F_OK), -1);
}

} // namespace
