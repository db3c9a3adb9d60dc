/*
 * Checks that the private temporary folder stays the same within a process, is closed to other
 * users and disappears when the process ends. The last point needs a second process: the test
 * forks and runs this program again with only ChildPart selected, and the child writes its
 * folder's name into a report file for the parent to check.
 */
#include "platform/private_temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/platform/scratch_folder.h"

namespace {

// lstat looks at the link itself, so a dangling link still counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(PrivateTempFolder, IsOneFolderOnlyItsOwnerCanEnter) {
    std::string folder = privateTempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(privateTempFolder(), folder);
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
}

// Run in a child process by the test below: makes the folder, fills it and
// names it in the file given, then ends normally.
TEST(PrivateTempFolder, ChildPart) {
    const char* report = getenv("PRIVATE_TEMP_REPORT");
    if (!report) GTEST_SKIP() << "runs only as the child of RemovedWhenTheProcessEnds";
    std::string folder = privateTempFolder();
    ASSERT_FALSE(folder.empty());
    mkdir((folder + "/inner").c_str(), 0700);
    std::ofstream(folder + "/inner/file") << "x";
    symlink(report, (folder + "/link-out").c_str()); // must not be followed
    std::ofstream(report) << folder;
}

TEST(PrivateTempFolder, RemovedWhenTheProcessEndsUnderTmpdir) {
    ScratchFolder scratch;
    std::string report = scratch / "report";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("PRIVATE_TEMP_REPORT", report.c_str(), 1);
        setenv("TMPDIR", scratch.path().c_str(), 1);
        // Starting the program afresh keeps the child from inheriting a folder this process has
        // already made.
        execl("/proc/self/exe", "test", "--gtest_filter=PrivateTempFolder.ChildPart", nullptr);
        // Reached only if execl fails. _exit skips the exit handlers copied from the parent, and
        // 127 fails the status check below.
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string folder = readFile(report);
    ASSERT_EQ(folder.compare(0, scratch.path().size() + 1, scratch.path() + "/"), 0) << folder;
    EXPECT_FALSE(exists(folder));
    // The child's folder held a link to this file, so its survival shows that removal did not
    // follow the link.
    EXPECT_TRUE(exists(report));
}

TEST(PrivateTempFolder, RemoveFolderTreeRefusesAnEmptyPath) {
    EXPECT_FALSE(removeFolderTree(""));
    ScratchFolder scratch;
    // A folder that is already missing counts as removed.
    EXPECT_TRUE(removeFolderTree(scratch / "missing"));
}
