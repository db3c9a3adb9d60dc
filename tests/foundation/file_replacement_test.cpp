/*
 * Checks that a new version of a file is built apart from the old one and takes its place only at
 * the commit. The tests work in scratch folders and drive a replacement in the order open, write
 * or copyFrom, commit; without the commit the old bytes must stay. Results are read back through
 * the file system: content, permission bits and the number of folder entries, which betrays a
 * temporary file left behind.
 */
#include "foundation/file_replacement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/platform/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The temporary file opens by its path and lies on the target's file system.
bool inFolderOf(const FileReplacement& replacement, const std::string& target) {
    struct stat opened {
    }, made{}, there{};
    const int fd = open(replacement.temporaryPath().c_str(), O_RDONLY);
    if (fd < 0) return false;
    // Equal inode numbers show that the path and the replacement's own descriptor reach one file.
    // The device must match the target's because a rename or hard link cannot cross file systems.
    const bool ok = fstat(fd, &opened) == 0 && fstat(replacement.descriptor(), &made) == 0 &&
                    stat(target.c_str(), &there) == 0 && opened.st_ino == made.st_ino &&
                    made.st_dev == there.st_dev;
    close(fd);
    return ok;
}

// The iterator skips "." and ".." but not other dot names, so a hidden temporary file would raise
// the count.
int entriesIn(const std::string& folder) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST(FileReplacementTest, ReplacesKeepingPermissionBitsAndLeavesNoTemporaryFile) {
    ScratchFolder folder;
    const std::string target = folder / "song.mp3";
    writeText(target, "old bytes");
    chmod(target.c_str(), 0640);
    const std::string other = folder / "source.txt";
    writeText(other, "source");
    // The input gets other bits than the target, so 0640 at the end can only come from the
    // replaced file.
    chmod(other.c_str(), 0604);
    const int input = open(other.c_str(), O_RDONLY);
    ASSERT_GE(input, 0);

    FileReplacement replacement(target);
    ASSERT_TRUE(replacement.open()) << replacement.error();
    EXPECT_TRUE(inFolderOf(replacement, target));
    EXPECT_EQ(entriesIn(folder.path()), 2) << "the new version has no name before the commit";
    ASSERT_TRUE(replacement.write("new "));
    // Takes 5 bytes from offset 1 of "source", which is "ource", and appends them to "new ".
    ASSERT_TRUE(replacement.copyFrom(input, 1, 5));
    EXPECT_EQ(readFile(target), "old bytes") << "the original stays until the commit";
    ASSERT_TRUE(replacement.commit()) << replacement.error();
    close(input);

    EXPECT_EQ(readFile(target), "new ource");
    struct stat record {};
    ASSERT_EQ(stat(target.c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 07777, 0640u);
    EXPECT_EQ(entriesIn(folder.path()), 2);
}

TEST(FileReplacementTest, TakesTheModeOfAnotherFileForANewTarget) {
    ScratchFolder folder;
    const std::string source = folder / "a.mp3";
    writeText(source, "a");
    chmod(source.c_str(), 0600);
    const std::string target = folder / "copy.mp3";
    // The target does not exist yet and has no bits to keep, so the second path supplies them.
    FileReplacement replacement(target, source);
    ASSERT_TRUE(replacement.open());
    ASSERT_TRUE(replacement.write("b"));
    ASSERT_TRUE(replacement.commit());
    struct stat record {};
    ASSERT_EQ(stat(target.c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 07777, 0600u);
}

TEST(FileReplacementTest, ALinkStaysALinkAndTheFileItNamesGetsTheNewVersion) {
    ScratchFolder folder;
    fs::create_directory(folder / "music");
    const std::string real = folder / "music/song.mp3";
    writeText(real, "old");
    chmod(real.c_str(), 0640);
    const std::string link = folder / "song-link.mp3";
    fs::create_symlink(real, link);

    FileReplacement replacement(link);
    ASSERT_TRUE(replacement.open()) << replacement.error();
    EXPECT_TRUE(inFolderOf(replacement, real));
    ASSERT_TRUE(replacement.write("new"));
    ASSERT_TRUE(replacement.commit()) << replacement.error();

    // A rename onto the link's own path would have put a regular file here and left the real song
    // old.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(real), "new");
    struct stat record {};
    ASSERT_EQ(stat(real.c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 07777, 0640u);
}

TEST(FileReplacementTest, FailuresAndAbandonLeaveTheOriginalAlone) {
    ScratchFolder folder;
    const std::string target = folder / "song.mp3";
    writeText(target, "old");
    {
        FileReplacement replacement(target);
        ASSERT_TRUE(replacement.open());
        ASSERT_TRUE(replacement.write("partial"));
    } // destroyed without a commit
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(entriesIn(folder.path()), 1);

    const int input = open(target.c_str(), O_RDONLY);
    FileReplacement shortCopy(target);
    ASSERT_TRUE(shortCopy.open());
    // The input holds 3 bytes and 100 are asked for.
    EXPECT_FALSE(shortCopy.copyFrom(input, 0, 100)) << "the input ends early";
    EXPECT_FALSE(shortCopy.error().empty());
    // Abandoned by hand, because the object lives to the end of the test and its destructor would
    // run after the check below.
    shortCopy.abandon();
    close(input);
    EXPECT_EQ(readFile(target), "old");

    FileReplacement missingFolder(folder / "gone/song.mp3");
    EXPECT_FALSE(missingFolder.open());
    EXPECT_NE(missingFolder.error().find("gone/song.mp3"), std::string::npos);
    // After a failed open the later steps must report failure too.
    EXPECT_FALSE(missingFolder.write("x"));
    EXPECT_FALSE(missingFolder.commit());
}

} // namespace
