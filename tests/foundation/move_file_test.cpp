// Moving files without replacing or losing any, within one file system and
// across two, with a child killed at many points of a move across.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/move_file.h"
#include "foundation/platform_layer.h"
#include "tests/foundation/file_test_helpers.h"

namespace fs = std::filesystem;
using namespace filetest;

namespace {

// A temporary folder that is removed with its object. If it could not be made, path stays empty,
// which callers can test and the destructor respects.
class Folder {
public:
    explicit Folder(const std::string& base) {
        std::string pattern = base + "/move-test-XXXXXX";
        // mkdtemp needs a writable text ending in zero, which the added character provides.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) path = buffer.data();
    }
    ~Folder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

} // namespace

TEST(MoveFile, WithinOneFileSystemMovesAndRefusesToReplace) {
    Folder folder(tempBase());
    const std::string a = folder / "a.mp3", b = folder / "b.mp3", c = folder / "c.mp3";
    writeFile(a, "song a");
    writeFile(b, "song b");

    MoveResult refused = moveFile(wide(a), wide(b));
    EXPECT_EQ(refused.status, MoveStatus::TargetExists);
    EXPECT_FALSE(refused.message.empty());
    EXPECT_EQ(readFile(a), "song a");
    EXPECT_EQ(readFile(b), "song b");

    EXPECT_EQ(moveFile(wide(a), wide(c)).status, MoveStatus::Moved);
    EXPECT_FALSE(exists(a));
    EXPECT_EQ(readFile(c), "song a");
}

TEST(MoveFile, OneFileUnderTwoNamesIsNeitherCopiedNorUnlinked) {
    Folder folder(tempBase());
    const std::string a = folder / "a.mp3", link = folder / "link.mp3";
    writeFile(a, "only copy");
    // A hard link gives the one file a second name, so the second row has different paths but the
    // same file behind them. Comparing path texts would catch only the first row, and unlinking
    // the source after a supposed copy would take away a name the user still had.
    ASSERT_EQ(::link(a.c_str(), link.c_str()), 0);
    struct {
        std::string from, to;
    } cases[] = {{a, a}, {a, link}};
    for (const auto& row : cases) {
        EXPECT_EQ(moveFile(wide(row.from), wide(row.to)).status, MoveStatus::SameFile) << row.to;
        EXPECT_EQ(readFile(a), "only copy");
        EXPECT_EQ(readFile(link), "only copy");
    }
}

TEST(MoveFile, RefusesWhatIsNoRegularFileAndMissingSources) {
    Folder folder(tempBase());
    const std::string target = folder / "t.mp3";
    EXPECT_EQ(moveFile(wide(folder / "missing.mp3"), wide(target)).status, MoveStatus::Failed);
    fs::create_directory(folder / "sub");
    EXPECT_EQ(moveFile(wide(folder / "sub"), wide(target)).status, MoveStatus::Failed);
    // Opening a pipe for reading waits for a writer, and none exists here, so the move has to look
    // at the file type before it opens the source.
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(moveFile(wide(folder / "fifo"), wide(target)).status, MoveStatus::Failed);
    EXPECT_FALSE(exists(target));
}

namespace {

// A folder on a file system other than the build folder's, or empty.
std::string otherFileSystem(const std::string& than) {
    struct stat here;
    if (stat(than.c_str(), &here) != 0) return std::string();
    for (const char* candidate : {"/dev/shm", "/run/shm", "/tmp"}) {
        struct stat there;
        // Different device numbers are what make a plain rename impossible; the folder must also
        // be writable, as the fixture creates its source folder there.
        if (stat(candidate, &there) == 0 && S_ISDIR(there.st_mode) && there.st_dev != here.st_dev &&
            access(candidate, W_OK) == 0)
            return candidate;
    }
    return std::string();
}

} // namespace

// Sources lie on the second file system and targets in the build folder, so a move has to copy.
// Both folders are made anew for each test.
class MoveAcrossFileSystems : public ::testing::Test {
protected:
    void SetUp() override {
        other = otherFileSystem(TEST_BINARY_DIR);
        // Skipping in SetUp also keeps the test body from running, so the bodies can rely on both
        // folders.
        if (other.empty()) GTEST_SKIP() << "no second file system beside the build folder";
        sourceFolder = std::make_unique<Folder>(other);
        targetFolder = std::make_unique<Folder>(TEST_BINARY_DIR);
        ASSERT_FALSE(sourceFolder->path.empty());
        ASSERT_FALSE(targetFolder->path.empty());
    }
    std::string other;
    std::unique_ptr<Folder> sourceFolder, targetFolder;
};

TEST_F(MoveAcrossFileSystems, KeepsModeAndTimesAndRefusesAnExistingTarget) {
    const std::string source = *sourceFolder / "song.flac";
    const std::string target = *targetFolder / "song.flac";
    const std::string bytes = songBytes(3 << 20);
    writeFile(source, bytes);
    ASSERT_EQ(chmod(source.c_str(), 0640), 0);
    // The first entry is the access time, the second the modification time, and only the second is
    // compared later. The times are set after the file is written, since writing would change
    // them.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    writeFile(target, "someone else");
    EXPECT_EQ(moveFile(wide(source), wide(target)).status, MoveStatus::TargetExists);
    EXPECT_EQ(readFile(target), "someone else");
    EXPECT_EQ(readFile(source), bytes);
    // The refused move has left the other file in place, so it must go before the same move can
    // succeed.
    ASSERT_EQ(unlink(target.c_str()), 0);

    ASSERT_EQ(moveFile(wide(source), wide(target)).status, MoveStatus::Moved);
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(readFile(target), bytes);
    struct stat record;
    ASSERT_EQ(stat(target.c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 07777, 0640u);
    EXPECT_EQ(record.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(record.st_mtim.tv_nsec, 500);
    // Nothing but the song may be in the target folder, so a temporary that outlived a successful
    // move would show here.
    EXPECT_EQ(namesIn(targetFolder->path), std::vector<std::string>{"song.flac"});
}

namespace {

// The step hook is a plain function and cannot capture anything, so the path reaches it through
// this global.
std::string* appendWhileCopying = nullptr;

void appendAtCopied(const char* step) {
    // The extra byte arrives after the content has been copied but before the move is complete, so
    // the copy holds 8 bytes while the source has grown to 9.
    if (std::string(step) == "copied") std::ofstream(*appendWhileCopying, std::ios::app) << "!";
}

} // namespace

TEST_F(MoveAcrossFileSystems, AFileChangedDuringTheCopyStaysWhereItWas) {
    std::string source = *sourceFolder / "song.mp3";
    const std::string target = *targetFolder / "song.mp3";
    writeFile(source, "original");
    appendWhileCopying = &source;
    setMoveFileStepHook(appendAtCopied);
    const MoveResult result = moveFile(wide(source), wide(target));
    // The hook is process-wide and would otherwise append during later moves as well.
    setMoveFileStepHook(nullptr);
    EXPECT_EQ(result.status, MoveStatus::Failed);
    EXPECT_EQ(readFile(source), "original!");
    EXPECT_TRUE(namesIn(targetFolder->path).empty()) << "no temporary is left";
}

namespace {

std::string& stopStep() {
    static std::string step;
    return step;
}

void stopAt(const char* step) {
    // _exit runs no destructors and no exit handlers, so the move gets no chance to tidy up, much
    // as if the process had been killed at this step.
    if (stopStep() == step) _exit(99);
}

// Runs the move in a child that dies once a written file reaches bytes
// (bytes >= 0) or leaves at the named step.
bool runStoppedMove(const std::string& from, const std::string& to, long long bytes,
                    const std::string& step) {
    // Pending output is written before the fork, so that the child does not inherit a copy of it.
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // The default action of SIGXFSZ dumps core; a zero limit keeps the many deliberate deaths
        // from leaving such files.
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // With the signal ignored, a write past the limit would merely fail with an error and the
        // move could clean up. The default action ends the child in the middle of it.
        signal(SIGXFSZ, SIG_DFL);
        if (bytes >= 0) {
            struct rlimit limit = {rlim_t(bytes), rlim_t(bytes)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        stopStep() = step;
        setMoveFileStepHook(step.empty() ? nullptr : stopAt);
        _exit(moveFile(wide(from), wide(to)).ok() ? 0 : 1);
    }
    int status = 0;
    // An interrupted wait is repeated. The child's status is not passed on: true says only that
    // the child was started and waited for, and the caller judges by the files.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

} // namespace

TEST_F(MoveAcrossFileSystems, AChildKilledAnywhereLeavesTheSongWholeAtOnePlace) {
    const std::string name = "track.wav";
    const std::string source = *sourceFolder / name;
    const std::string target = *targetFolder / name;
    const std::string bytes = songBytes((3 << 20) + 12345);

    struct Point {
        long long bytes;
        std::string step;
    };
    std::vector<Point> points;
    const int byteKills = 24;
    for (int i = 0; i < byteKills; ++i)
        points.push_back({(long long)(bytes.size()) * i / (byteKills - 1), std::string()});
    for (const char* step : {"created", "copied", "synced", "placed", "unlinked"})
        points.push_back({-1, step});

    int atOld = 0, atNew = 0, both = 0;
    for (const Point& point : points) {
        SCOPED_TRACE(point.step.empty() ? "after " + std::to_string(point.bytes) + " bytes"
                                        : "at step " + point.step);
        writeFile(source, bytes);
        ASSERT_TRUE(runStoppedMove(source, target, point.bytes, point.step));

        const bool old = exists(source), moved = exists(target);
        ASSERT_TRUE(old || moved) << "the song is gone";
        if (old) {
            EXPECT_EQ(readFile(source), bytes) << "the original is damaged";
        }
        if (moved) {
            EXPECT_EQ(readFile(target), bytes) << "the moved file is not whole";
        }
        // Two whole copies only in the moment between placing and unlinking.
        if (old && moved) {
            EXPECT_EQ(point.step, "placed");
            ++both;
        }
        // Each flag adds 0 or 1. With 29 points and one of them leaving both files, the two counts
        // add up to 30.
        atOld += old;
        atNew += moved;
        // Anything else left behind is only ever the temporary.
        for (const std::string& left : namesIn(targetFolder->path)) {
            if (left != name) {
                // Searching backwards from position 0 tests for a prefix: the temporary is a
                // hidden file beside the target, named after it.
                EXPECT_EQ(left.rfind("." + name + ".move-", 0), 0u) << left;
            }
        }
        for (const std::string& left : namesIn(sourceFolder->path))
            EXPECT_EQ(left, name);

        std::error_code ignored;
        // The target folder is emptied by removing and remaking it under the same path, so its
        // owner can still delete it at the end. The source goes too, and the next point starts
        // from a clean state.
        fs::remove_all(targetFolder->path, ignored);
        fs::create_directory(targetFolder->path);
        fs::remove(source, ignored);
    }
    // Both outcomes must occur, or the points would all lie on one side of the switch and prove
    // little.
    EXPECT_GT(atOld, 0);
    EXPECT_GT(atNew, 0);
    EXPECT_EQ(both, 1);
    std::cout << "kill points: " << points.size() << ", song left at the old path " << atOld
              << ", at the new path " << atNew << ", at both " << both << "\n";
}
