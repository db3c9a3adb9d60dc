/*
 * Runs moveToTrash against a throwaway Trash: each test that moves something points XDG_DATA_HOME
 * into its own ScratchFolder, so the user's real Trash stays out of it. The tests then read the
 * moved files and their .trashinfo records back from disk, building the expected Path lines with
 * trashInfoEscape, which has a table test of its own. The ScratchFolder is declared before the
 * ScopedEnv, so the variable is put back before the folder is removed.
 */
#include "platform/trash.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/platform/scratch_folder.h"

namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// lstat does not follow links, so a dangling symbolic link still counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(Trash, EscapesInfoPaths) {
    // Escaping works byte by byte with upper-case hex digits: the two UTF-8 bytes C3 A9 become
    // %C3%A9, and a lone FF, which is not valid UTF-8, becomes %FF. Slashes and parentheses stay
    // as they are.
    struct Case {
        std::string path;
        std::string escaped;
    } cases[] = {
        {"/home/ana/song.mp3", "/home/ana/song.mp3"},
        {"/music/My Song (live).mp3", "/music/My%20Song%20(live).mp3"},
        {"/caf\xC3\xA9/%#?", "/caf%C3%A9/%25%23%3F"},
        {"/raw\xFF", "/raw%FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trashInfoEscape(c.path), c.escaped) << c.path;
}

TEST(Trash, MovesFilesWithTheirRecordsUnderFreeNames) {
    ScratchFolder scratch;
    ScopedEnv dataHome("XDG_DATA_HOME", (scratch / "data").c_str());
    std::string music = scratch / "My Music";
    ASSERT_EQ(mkdir(music.c_str(), 0700), 0);

    // Two files of the same name, one after the other, and a folder.
    writeFile(music + "/song.mp3", "first");
    ASSERT_TRUE(moveToTrash(music + "/song.mp3"));
    // The first move freed this path, but its name is now taken in the Trash, so the second file
    // must get the suffix .2 there.
    writeFile(music + "/song.mp3", "second");
    ASSERT_TRUE(moveToTrash(music + "/song.mp3"));
    ASSERT_EQ(mkdir((music + "/album").c_str(), 0700), 0);
    // The trailing slash must not reach the record, which is expected to end in /album.
    ASSERT_TRUE(moveToTrash(music + "/album/"));

    std::string trash = scratch / "data/Trash";
    EXPECT_FALSE(exists(music + "/song.mp3"));
    EXPECT_FALSE(exists(music + "/album"));
    EXPECT_EQ(readFile(trash + "/files/song.mp3"), "first");
    EXPECT_EQ(readFile(trash + "/files/song.mp3.2"), "second");
    struct stat st;
    ASSERT_EQ(stat((trash + "/files/album").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // Both song records must name the same original path; the .2 shows only in the names inside
    // the Trash. regex_match has to cover the whole text, so an extra line would fail too.
    std::regex record("\\[Trash Info\\]\nPath=" + trashInfoEscape(music) +
                      "/song\\.mp3\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    EXPECT_TRUE(std::regex_match(readFile(trash + "/info/song.mp3.trashinfo"), record));
    EXPECT_TRUE(std::regex_match(readFile(trash + "/info/song.mp3.2.trashinfo"), record));
    EXPECT_NE(readFile(trash + "/info/album.trashinfo")
                  .find("Path=" + trashInfoEscape(music) + "/album\n"),
              std::string::npos);
}

TEST(Trash, RelativePathsAreRecordedAbsolute) {
    ScratchFolder scratch;
    ScopedEnv dataHome("XDG_DATA_HOME", (scratch / "data").c_str());
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    writeFile("loose.txt", "x");
    bool moved = moveToTrash("loose.txt");
    // The result is checked only after going back, because a failing ASSERT leaves the test at
    // once and the process would stay in a folder that is about to be removed.
    ASSERT_EQ(chdir(old), 0);
    ASSERT_TRUE(moved);
    EXPECT_NE(readFile(scratch / "data/Trash/info/loose.txt.trashinfo")
                  .find("Path=" + trashInfoEscape(scratch.path()) + "/loose.txt\n"),
              std::string::npos);
}

TEST(Trash, RefusesWhatCannotBeMoved) {
    ScratchFolder scratch;
    ScopedEnv dataHome("XDG_DATA_HOME", (scratch / "data").c_str());
    EXPECT_FALSE(moveToTrash(""));
    EXPECT_FALSE(moveToTrash(scratch / "missing"));
    EXPECT_FALSE(moveToTrash("/"));
    EXPECT_FALSE(moveToTrash(scratch.path() + "/."));
    // Nothing half-done is left behind in the Trash.
    EXPECT_FALSE(exists(scratch / "data/Trash/info/missing.trashinfo"));

    // A Trash that cannot be made: its parent is a file.
    writeFile(scratch / "blocked", "");
    // This saves the value set by the first ScopedEnv. Destructors run in reverse order, so that
    // value returns first and the original one last.
    ScopedEnv blocked("XDG_DATA_HOME", (scratch / "blocked").c_str());
    writeFile(scratch / "keep", "k");
    EXPECT_FALSE(moveToTrash(scratch / "keep"));
    // A refused move must leave the source where it was, with its contents.
    EXPECT_EQ(readFile(scratch / "keep"), "k");
}
