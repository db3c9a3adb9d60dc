// A tag save killed between naming the new version of a song at its hidden
// stand-in name and renaming it over the song: the next run's save of that
// song takes the hidden copy away again.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/services/standin_fixture.h"
#include "tests/tool/tool_child.h"
#include "tests/tool/tool_run.h"

namespace {

// The program's full path from PATH; empty when it is not installed.
std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
}

// Every song is identified by its fingerprint, so every run saves its tags.
std::string identifyEverySong(const ScratchFolder& folder) {
    const std::string path = folder / "scenario.json";
    std::ofstream(path) << "{\"songs\": [{\"match\": {\"any\": true}, \"record\": {\"number\": 77, "
                           "\"processed\": true, \"orbin\": "
                           "\"0123456789abcdef0011223344556677\"}}]}";
    return path;
}

std::vector<std::string> hiddenNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".tv-", 0) == 0) names.push_back(name);
    }
    return names;
}

} // namespace

TEST(LeftoverStandIn, ASaveKilledAtItsRenameLeavesNoHiddenCopyAfterTheNextRun) {
    const std::string strace = onPath("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    if (std::system(("'" + strace + "' -qq -o /dev/null true 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "strace may not trace here";
    ScratchFolder folder;
    const std::string songs = folder / "songs", song = songs + "/tone.wav";
    mkdir(songs.c_str(), 0700);
    ASSERT_EQ(
        std::system(
            ("sox -D -n -r 8000 -c 1 -b 16 '" + song + "' synth 12 sine 300 2>/dev/null").c_str()),
        0);
    const std::string untagged = readFile(song);
    StandinServer server({"--scenario", identifyEverySong(folder)});
    ASSERT_NE(server.port(), 0);
    const std::vector<std::string> run{
        kTestKey, "-host", "127.0.0.1:" + std::to_string(server.port()), "-archive", "-r", songs};

    // The save's rename over the song is the run's only rename.
    ToolChild::Options traced;
    traced.program = strace;
    const std::string renames = "rename,renameat,renameat2";
    std::vector<std::string> killed{"-f",         "-qq",
                                    "-o",         "/dev/null",
                                    "-e",         "trace=" + renames,
                                    "-e",         "inject=" + renames + ":signal=KILL",
                                    ORBISCAN_PATH};
    killed.insert(killed.end(), run.begin(), run.end());
    const ToolRun first = runBounded(killed, 120, traced);
    ASSERT_NE(first.status, -1) << "the run hung";
    EXPECT_NE(first.status, 0) << first.err;
    EXPECT_TRUE(readFile(song) == untagged) << "the kill came after the rename";
    ASSERT_EQ(hiddenNames(songs).size(), 1u) << "the kill came outside the window";

    const ToolRun second = runBounded(run, 120);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(readFile(song) == untagged) << "the second run saved no tags";
    EXPECT_TRUE(hiddenNames(songs).empty()) << hiddenNames(songs)[0];
}
