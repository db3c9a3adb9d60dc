// One run at a time owns a cache: a second run on the same cache, however it
// spells the path, refuses at start in words and changes nothing, while the
// first run keeps every song it was given; another cache in the same folder
// is free. A run that may not make the lock file still reads its cache.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/run_fixtures.h"
#include "tests/tool/tool_child.h"

TEST(CacheLock, ASecondRunOnTheSameCacheIsRefusedAndTheFirstKeepsAllItsSongs) {
    ScratchFolder folder;
    ScratchFolder first;
    ScratchFolder second;
    const std::vector<std::string> firstSongs = makeSongs(first, 4);
    const std::vector<std::string> secondSongs = makeSongs(second, 4);
    ASSERT_EQ(firstSongs.size(), 4u);
    ASSERT_EQ(secondSongs.size(), 4u);
    StandinServer server({"--scenario", identifyByFingerprintScenario(folder)});
    ASSERT_NE(server.port(), 0);
    const std::string cache = folder / "lib.tqlib";
    const std::string earlier = folder / "earlier.wav";
    writeWave(earlier, 800);
    ASSERT_EQ(
        runBounded({kTestKey, "-host", kNowhere, "-noanalysis", "-tqlib=" + cache, earlier}, 60)
            .status,
        0);
    symlink(folder.path().c_str(), (folder / "folder-link").c_str());
    symlink("lib.tqlib", (folder / "alias.tqlib").c_str());

    const std::string tool = gatedTool(folder);
    ASSERT_FALSE(tool.empty());
    ToolChild::Options gated;
    gated.program = tool;
    ToolChild holder(
        {kTestKey, "-host", address(server.port()), "-r", "-tqlib=" + cache, first.path()}, gated);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!exists(folder / "started") && holder.running() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(exists(folder / "started")) << "the first run never reached its songs";

    const std::string holderPid = std::to_string(holder.pid());
    const std::string before = readFile(cache);
    const std::string spellings[] = {cache, "./lib.tqlib", folder / "folder-link/lib.tqlib",
                                     "alias.tqlib"};
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        ToolChild::Options options;
        options.cwd = folder.path();
        ToolRun run = runBounded(
            {kTestKey, "-host", address(server.port()), "-r", "-tqlib=" + spelling, second.path()},
            60, options);
        ASSERT_NE(run.status, -1) << "the second run hung";
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(has(run.err, "orbiscan: the cache " + spelling +
                                     " is in use by another run (process " + holderPid +
                                     "); nothing was changed\n"))
            << run.err;
        EXPECT_FALSE(has(run.out, "Songs to be scanned")) << run.out;
        EXPECT_EQ(readFile(cache), before);
    }
    // Another cache beside it is another lock.
    ToolRun other = runBounded({kTestKey, "-host", address(server.port()), "-r",
                                "-tqlib=" + folder / "other.tqlib", second.path()},
                               120);
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_TRUE(has(other.out, "Songs to be scanned: 4\n")) << other.out;

    std::ofstream(folder / "go") << "";
    ToolRun held = holder.finish(120);
    EXPECT_EQ(held.status, 0) << held.err;

    // The cache holds the earlier song and every song of the first run, none
    // of the refused runs'; the lock went with the first run.
    ToolRun check =
        runBounded({kTestKey, "-host", kNowhere, "-noanalysis", "-tqlib=" + cache, "none.wav"}, 60);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(has(check.out, "Songs to be scanned: 5\n")) << check.out;
    for (const std::string& song : firstSongs)
        EXPECT_TRUE(has(check.out, song + "\n orbin: ")) << check.out;
    for (const std::string& song : secondSongs)
        EXPECT_FALSE(has(check.out, song)) << check.out;
}

TEST(CacheLock, ARunThatMayNotWriteTheCachesFolderStillReadsTheCache) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody to run the tool as";
    ScratchFolder folder;
    chmod(folder.path().c_str(), 0755);
    const std::string song = folder / "a.wav";
    writeWave(song, 8000 * 12);
    const std::string cache = folder / "lib.tqlib";
    const std::vector<std::string> args{kTestKey,      "-host",           kNowhere,
                                        "-noanalysis", "-tqlib=" + cache, song};
    ASSERT_EQ(runBounded(args, 60).status, 0);
    chmod(cache.c_str(), 0644);
    const ToolChild::Options options = asOtherUser(folder, *nobody);
    const std::string lock = cache + ".lock";
    // A lock file made by an earlier run is locked through a read-only
    // descriptor; without one the run goes on unlocked and says so.
    for (const bool lockFileMade : {true, false}) {
        SCOPED_TRACE(lockFileMade ? "with a lock file" : "without a lock file");
        if (!lockFileMade) unlink(lock.c_str());
        const std::string before = readFile(cache);
        ToolRun run = runBounded(args, 60, options);
        if (run.status == 125) GTEST_SKIP() << "the test cannot drop its privileges";
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(has(run.out, "Songs to be scanned: 1\n")) << run.out;
        EXPECT_EQ(has(run.err, "orbiscan: the cache " + cache +
                                   " is not locked against other runs: its lock file " + lock +
                                   " cannot be made: Permission denied\n"),
                  !lockFileMade)
            << run.err;
        EXPECT_EQ(readFile(cache), before);
        EXPECT_EQ(exists(lock), lockFileMade);
    }
}
