// The tool's standard output closed by its reader: the run ends as an
// interrupted one does (cache saved, temporary folder removed), quietly,
// with status 141, whether the reader went before the first result or
// part-way through the run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/run_fixtures.h"
#include "tests/tool/tool_child.h"

namespace {

// Waits, a minute at most, until the path exists or the child has ended.
bool waitFor(const std::string& path, ToolChild& child) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!exists(path) && child.running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exists(path);
}

// A later run over the cache alone, and the songs it finds identified there.
int identifiedInCache(const std::string& cache, const std::vector<std::string>& songs,
                      ToolRun* check = nullptr) {
    ToolRun run =
        runBounded({kTestKey, "-host", kNowhere, "-noanalysis", "-tqlib=" + cache, "none.wav"}, 60);
    int count = 0;
    for (const std::string& song : songs)
        if (has(run.out, song + "\n orbin: ")) ++count;
    if (check != nullptr) *check = run;
    return count;
}

// What a quiet end says nothing about.
void expectQuiet(const ToolRun& run) {
    EXPECT_FALSE(has(run.err, "interrupted")) << run.err;
    EXPECT_FALSE(has(run.err, "writing the results")) << run.err;
    EXPECT_FALSE(has(run.err, "pipe")) << run.err;
}

class BrokenOutput : public ::testing::Test {
protected:
    void SetUp() override {
        songs = makeSongs(songFolder, 10);
        ASSERT_EQ(songs.size(), 10u);
        ASSERT_NE(server.port(), 0);
        ASSERT_EQ(pipe(ends), 0);
    }
    void TearDown() override {
        for (int end : ends)
            if (end >= 0) close(end);
    }
    std::vector<std::string> args() const {
        return {kTestKey, "-host",           address(server.port()),
                "-r",     "-tqlib=" + cache, songFolder.path()};
    }

    ScratchFolder folder;
    ScratchFolder songFolder;
    ScratchFolder temporary;
    std::vector<std::string> songs;
    StandinServer server{{"--scenario", identifyByFingerprintScenario(folder)}};
    std::string cache = folder / "lib.tqlib";
    int ends[2] = {-1, -1};
};

} // namespace

TEST_F(BrokenOutput, AReaderGoneBeforeTheFirstResultStopsTheRunBeforeAnyWork) {
    close(ends[0]);
    ends[0] = -1;
    close(ends[1]);
    ends[1] = -1;
    // In XML the results go to a copy of standard output while descriptor 1
    // is standard error.
    for (const char* mode : {"-nopath", "-xml"}) {
        SCOPED_TRACE(mode);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        close(pipeEnds[0]);
        cache = folder / (std::string("lib") + mode + ".tqlib");
        std::vector<std::string> modeArgs = args();
        modeArgs.push_back(mode);
        ToolChild::Options options;
        options.tmpdir = temporary.path();
        options.out = pipeEnds[1];
        ToolChild child(modeArgs, options);
        close(pipeEnds[1]);
        ToolRun run = child.finish(120);
        ASSERT_NE(run.status, -1) << "the run did not end";
        EXPECT_EQ(run.status, 141) << run.err;
        expectQuiet(run);
        EXPECT_TRUE(isEmptyFolder(temporary.path()));
        EXPECT_EQ(countClass(server, "FPLookupRequest"), 0)
            << "the run went on after its reader left";
        // The added songs are in the saved cache, none of them identified.
        ToolRun check;
        EXPECT_EQ(identifiedInCache(cache, songs, &check), 0);
        EXPECT_TRUE(has(check.out, "Songs to be scanned: 10\n")) << check.out;
    }
}

TEST_F(BrokenOutput, HeadClosingPartWayEndsTheRunWithTheCacheSaved) {
    const std::string tool = gatedTool(folder);
    ASSERT_FALSE(tool.empty());
    const std::string headOut = folder / "head.out";
    const pid_t head = fork();
    if (head == 0) {
        dup2(ends[0], 0);
        int out = open(headOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        close(ends[0]);
        close(ends[1]);
        execlp("head", "head", "-2", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(head, 0);
    close(ends[0]);
    ends[0] = -1;
    ToolChild::Options options;
    options.tmpdir = temporary.path();
    options.out = ends[1];
    options.program = tool;
    ToolChild child(args(), options);
    close(ends[1]);
    ends[1] = -1;
    // The first helper runs after the banner went out; head has read its two
    // lines and gone before the gate opens.
    ASSERT_TRUE(waitFor(folder / "started", child)) << "the helper never started";
    int status = 0;
    for (int i = 0; i < 6000 && waitpid(head, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(WIFEXITED(status)) << "head did not end";
    std::ofstream(folder / "go") << "";
    ToolRun run = child.finish(120);
    ASSERT_NE(run.status, -1) << "the run did not end";
    EXPECT_EQ(run.status, 141) << run.err;
    expectQuiet(run);
    EXPECT_TRUE(has(readFile(headOut), "Orbiscan Version 1.1")) << readFile(headOut);
    EXPECT_TRUE(isEmptyFolder(temporary.path()));
    // Nothing wrote to the pipe while the songs were processed: all of them
    // were identified before the run met the closed pipe, and saved.
    EXPECT_EQ(identifiedInCache(cache, songs), 10);
}
