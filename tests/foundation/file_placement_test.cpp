// Every writer of a user's file through one placement: names up to the file
// system's limit, names that are no UTF-8, a folder that is a link, a full
// file system, a source changed or replaced while it is moved, and a child
// killed while it moves a large file that another thread appends to.

#include "foundation/file_placement.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/cancellation.h"
#include "foundation/file_replacement.h"
#include "foundation/file_utilities.h"
#include "foundation/move_file.h"
#include "foundation/platform_layer.h"
#include "tests/foundation/file_test_helpers.h"

namespace fs = std::filesystem;
using namespace filetest;

namespace {

// mkdtemp fills in the X's in place, so it needs a writable buffer with its own terminator. On
// failure the result is empty, which callers can test for.
std::string makeFolder(const std::string& base, const char* stem) {
    std::string pattern = base + "/" + stem + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

// A private folder; with a size, a tmpfs of that size is mounted on it (root
// only) and unmounted again, whatever the test did.
class Place {
public:
    // A failed mount is not an error here: the folder remains usable as a plain one and mounted
    // stays false, which callers check when they need the size limit.
    explicit Place(const std::string& base, long long tmpfsBytes = 0) {
        path = makeFolder(base, "placement");
        if (path.empty() || tmpfsBytes <= 0) return;
        const std::string options = "size=" + std::to_string(tmpfsBytes) + ",mode=0700";
        mounted =
            ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    // The order matters: empty the tmpfs while it is still mounted, detach it, and only then
    // remove the folder it covered. The first remove_all cannot delete the mount point itself, and
    // that error is ignored.
    ~Place() {
        std::error_code ignored;
        if (mounted) {
            fs::remove_all(path, ignored);
            ::umount2(path.c_str(), MNT_DETACH);
        }
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    // A copy would unmount and delete the same folder a second time.
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
    bool mounted = false;
};

// Returns 0 when the path cannot be examined, which otherFileSystem treats as not available.
dev_t deviceOf(const std::string& path) {
    struct stat record {};
    return ::stat(path.c_str(), &record) == 0 ? record.st_dev : 0;
}

// A folder on a file system other than the build folder's: a small tmpfs
// when this process may mount one, else /dev/shm or /tmp when they differ.
std::unique_ptr<Place> otherFileSystem(long long bytes) {
    // If the mount fails, this folder is removed again on return and an existing file system is
    // tried, where the requested size is no limit.
    auto mounted = std::make_unique<Place>(tempBase(), bytes);
    if (mounted->mounted) return mounted;
    for (const char* candidate : {"/dev/shm", "/tmp"}) {
        if (deviceOf(candidate) != 0 && deviceOf(candidate) != deviceOf(TEST_BINARY_DIR) &&
            access(candidate, W_OK) == 0) {
            auto place = std::make_unique<Place>(candidate);
            if (!place->path.empty()) return place;
        }
    }
    // Null means no second file system; callers skip the test or leave out the part that crosses
    // over.
    return nullptr;
}

// The same tests with unnamed files and with the stand-in names a file
// system without them gets.
class Placement : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { setNamedTemporariesForced(GetParam()); }
    // The switch outlives a single test, so it is put back for tests that do not use this fixture.
    void TearDown() override { setNamedTemporariesForced(false); }
};

INSTANTIATE_TEST_SUITE_P(Unnamed, Placement, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(StandIn, Placement, ::testing::Values(true));

// Each step runs only if the one before succeeded, so a failed write is never committed.
bool replaceWith(const std::string& path, const std::string& bytes) {
    FileReplacement replacement(path);
    return replacement.open() && replacement.write(bytes) && replacement.commit();
}

} // namespace

TEST_P(Placement, LongAndNonUtf8NamesAndALinkedFolderMoveCopyAndSave) {
    Place here(TEST_BINARY_DIR);
    std::unique_ptr<Place> there = otherFileSystem(64 << 20);
    ASSERT_FALSE(here.path.empty());
    fs::create_directory(here / "real");
    fs::create_symlink(here / "real", here / "linked");
    // 251 + 4 = 255 bytes, the longest name Linux file systems commonly accept. A temporary name
    // made by adding a suffix to it would be refused.
    const std::string longest = std::string(251, 'n') + ".mp3";
    ASSERT_EQ(longest.size(), 255u);
    // E9 and FF do not form valid UTF-8 here, so the name survives only if the conversion to a
    // wide string and back keeps raw bytes.
    const std::string latin1 = "caf\xe9 \xff.flac";
    for (const std::string& name : {longest, latin1}) {
        SCOPED_TRACE(name.size());
        const std::string bytes = songBytes(100000 + name.size());
        const std::string source = here / name;
        writeFile(source, bytes);
        // Save, copy and move into the folder through its link.
        ASSERT_TRUE(replaceWith(source, bytes)) << "a save beside a 255-byte name";
        const std::string copied = here / ("linked/" + name);
        ASSERT_TRUE(copyFile(wide(source), wide(copied), nullptr));
        EXPECT_EQ(readFile(here / ("real/" + name)), bytes);
        // The move must find the target name free.
        ASSERT_EQ(unlink(copied.c_str()), 0);
        ASSERT_TRUE(moveFile(wide(source), wide(copied)).ok());
        EXPECT_EQ(readFile(here / ("real/" + name)), bytes);
        EXPECT_TRUE(fs::is_symlink(here / "linked")) << "the folder's link stays a link";
        // Without a second file system the rest of the test still runs, unlike the tests below
        // that need one.
        if (there) {
            const std::string far = *there / name;
            const MoveResult across = moveFile(wide(copied), wide(far));
            ASSERT_TRUE(across.ok()) << across.message;
            EXPECT_EQ(readFile(far), bytes);
            ASSERT_TRUE(moveFile(wide(far), wide(copied)).ok());
            // After the way back nothing may remain on the far side, neither the song nor a
            // temporary file.
            EXPECT_TRUE(namesIn(there->path).empty());
        }
        EXPECT_EQ(namesIn(here / "real"), std::vector<std::string>{name});
        ASSERT_EQ(unlink(copied.c_str()), 0);
    }
    EXPECT_EQ(namesIn(here.path), (std::vector<std::string>{"linked", "real"}));
}

TEST_P(Placement, AFullFileSystemRefusesAndLeavesTheSourceAndNothingElse) {
    Place here(TEST_BINARY_DIR);
    // 1 MiB of space against a song of 3 MiB, so the data cannot fit however it is written.
    Place full(tempBase(), 1 << 20);
    if (!full.mounted) GTEST_SKIP() << "no small tmpfs can be mounted here (needs root)";
    const std::string bytes = songBytes(3 << 20);
    const std::string source = here / "big.wav";
    writeFile(source, bytes);
    writeFile(full / "kept.wav", "kept");

    const MoveResult moved = moveFile(wide(source), wide(full / "big.wav"));
    EXPECT_EQ(moved.status, MoveStatus::Failed);
    EXPECT_NE(moved.message.find("big.wav"), std::string::npos) << moved.message;
    EXPECT_FALSE(copyFile(wide(source), wide(full / "big.wav"), nullptr));
    FileReplacement replacement(full / "kept.wav");
    EXPECT_TRUE(replacement.open());
    // The lack of space may show up in the write or only in the commit; either counts as the
    // refusal.
    EXPECT_FALSE(replacement.write(bytes) && replacement.commit());
    EXPECT_FALSE(replacement.error().empty());
    // Gives up the unfinished replacement before the folder is listed, so that its own temporary
    // file cannot show up there.
    replacement.abandon();

    EXPECT_EQ(readFile(source), bytes);
    EXPECT_EQ(readFile(full / "kept.wav"), "kept");
    EXPECT_EQ(namesIn(full.path), std::vector<std::string>{"kept.wav"});
    EXPECT_EQ(namesIn(here.path), std::vector<std::string>{"big.wav"});
}

namespace {

// The hook is told only the name of the step, so the path it acts on is handed over through this
// pointer.
std::string* changedSource = nullptr;
void renameANewFileOverTheSource(const char* step) {
    // At "placed" the copy already has its final name and the source is not yet unlinked, the last
    // moment at which a change to the source can be noticed.
    if (std::string(step) != "placed") return;
    writeFile(*changedSource + ".saved", "saved by another program");
    // The rename puts a different file under the same name, so a check on the still open original
    // alone would miss it.
    std::rename((*changedSource + ".saved").c_str(), changedSource->c_str());
}
void appendToTheSource(const char* step) {
    // The temporary stream is closed at the end of the statement, so the byte is in the file
    // before the move goes on. Here the file stays the same one and only its content changes.
    if (std::string(step) == "placed") std::ofstream(*changedSource, std::ios::app) << "!";
}

} // namespace

TEST_P(Placement, ASourceChangedOrReplacedBeforeTheUnlinkStaysAndTheCopyGoes) {
    Place here(TEST_BINARY_DIR);
    std::unique_ptr<Place> there = otherFileSystem(16 << 20);
    if (!there) GTEST_SKIP() << "no second file system beside the build folder";
    std::string source = here / "song.mp3";
    const std::string target = *there / "song.mp3";
    changedSource = &source;
    struct Case {
        MoveFileStepHook hook;
        // What the source must hold afterwards: the other program's version, not the "original"
        // the move had read.
        std::string left;
    } cases[] = {{renameANewFileOverTheSource, "saved by another program"},
                 {appendToTheSource, "original!"}};
    for (const Case& row : cases) {
        writeFile(source, "original");
        setMoveFileStepHook(row.hook);
        const MoveResult result = moveFile(wide(source), wide(target));
        // Cleared at once, so that the writes and moves that follow run without it.
        setMoveFileStepHook(nullptr);
        EXPECT_EQ(result.status, MoveStatus::Failed);
        EXPECT_FALSE(result.message.empty());
        EXPECT_EQ(readFile(source), row.left);
        EXPECT_TRUE(namesIn(there->path).empty()) << "the placed copy is taken back";
        EXPECT_EQ(namesIn(here.path), std::vector<std::string>{"song.mp3"});
    }
}

namespace {

// Shared with the killed child: how many appends had completed.
struct AppendCount {
    std::atomic<int> completed;
};

// A fixed size puts append n at song size + n * 64, so a cut, lost or misplaced append can be
// found by arithmetic.
constexpr size_t recordSize = 64;
std::string record(int n) {
    std::string text = "append " + std::to_string(n);
    text.resize(recordSize, '.');
    return text;
}

// -1 matches no chunk, since chunksSeen starts at 0 and only grows; likewise an empty stopStep
// matches no named step. The parent leaves these variables untouched, so every forked child starts
// from the same values.
int stopAfterChunks = -1;
std::string stopStep;
int chunksSeen = 0;
// Guards appendsEnd and is held during a whole append, so setting the flag also waits for the
// append in progress.
std::mutex appendLock;
bool appendsEnd = false;

void killAt(const char* step) {
    const std::string name = step;
    // Only "copying" advances the counter. SIGKILL cannot be caught, so no destructor or handler
    // of the child tidies up.
    if (name == "copying" && ++chunksSeen == stopAfterChunks) ::kill(getpid(), SIGKILL);
    // Appends end where the move's last look before placing comes: after
    // that, no check could tell a change from none.
    if (name == "synced") {
        std::lock_guard<std::mutex> hold(appendLock);
        appendsEnd = true;
    }
    if (name == stopStep) ::kill(getpid(), SIGKILL);
}

} // namespace

TEST_P(Placement, AMoveKilledAnywhereWhileTheSourceGrowsKeepsEveryByteAtOnePlace) {
    // A stand-in name is the one thing a kill can leave where a file system
    // makes no unnamed files.
    const bool standIn = GetParam();
    auto namesLeft = [standIn](const std::string& folder) {
        std::vector<std::string> names = namesIn(folder);
        if (standIn)
            names.erase(std::remove(names.begin(), names.end(), standInName("long.wav")),
                        names.end());
        return names;
    };
    Place here(TEST_BINARY_DIR);
    // The song starts on the other file system and moves to the build folder, so every move has to
    // copy and then unlink.
    std::unique_ptr<Place> there = otherFileSystem(160 << 20);
    if (!there) GTEST_SKIP() << "no second file system beside the build folder";
    const std::string name = "long.wav";
    const std::string source = *there / name, target = here / name;
    const std::string bytes = songBytes(50 << 20);
    auto* shared = static_cast<AppendCount*>(mmap(
        nullptr, sizeof(AppendCount), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);

    // A point stops the child by chunk number or by step name, the other being -1 or empty. With
    // neither set, the move runs to its end.
    struct Point {
        int chunks;
        std::string step;
        bool appending;
    };
    std::vector<Point> points;
    // Chunks 1, 5, 9 up to 49 give 13 points; the remainder modulo 8 alternates between 1 and 5,
    // so every second one has appends.
    for (int chunks = 1; chunks <= 50; chunks += 4)
        points.push_back({chunks, "", chunks % 8 == 1});
    // Six steps, each with and without appends, add 12 points, 25 in all.
    for (const char* step : {"created", "copied", "synced", "placed", "unlinked", ""})
        for (bool appending : {true, false})
            points.push_back({-1, step, appending});
    ASSERT_GE(points.size(), 20u);

    int atOld = 0, atNew = 0;
    for (const Point& point : points) {
        SCOPED_TRACE((point.step.empty() ? "after chunk " + std::to_string(point.chunks)
                                         : "at step " + point.step) +
                     (point.appending ? ", appending" : ""));
        writeFile(source, bytes);
        shared->completed = 0;
        // Empties the stdio buffers so that the child does not inherit pending output that could
        // be printed twice.
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            // Set after the fork, so these values and the hook exist only in the child.
            stopAfterChunks = point.chunks;
            stopStep = point.step;
            setMoveFileStepHook(killAt);
            std::thread appender;
            if (point.appending) {
                appender = std::thread([&] {
                    // The descriptor stays with the file itself whatever happens to its name, and
                    // O_APPEND puts each record at the current end.
                    const int fd = ::open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                    for (int n = 0; fd >= 0; ++n) {
                        std::lock_guard<std::mutex> hold(appendLock);
                        if (appendsEnd) break;
                        const std::string text = record(n);
                        if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) break;
                        // Counted only after the write is complete. A kill between the two leaves
                        // one record more than the count, never one less.
                        shared->completed = n + 1;
                        usleep(200);
                    }
                    if (fd >= 0) ::close(fd);
                });
            }
            const bool moved = moveFile(wide(source), wide(target)).ok();
            {
                // The move can return without reaching "synced", for example when it fails early;
                // without this the appender would never end and the join would hang.
                std::lock_guard<std::mutex> hold(appendLock);
                appendsEnd = true;
            }
            if (appender.joinable()) appender.join();
            // Leaves without unwinding: a return from here would run the destructors of both
            // places and delete the folders the parent is about to inspect.
            _exit(moved ? 0 : 1);
        }
        int status = 0;
        // A signal can interrupt the wait, which is then simply repeated.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }

        const bool old = exists(source), moved = exists(target);
        // Two file systems cannot trade a name at once: between the placing
        // and the unlink both hold the whole song.
        ASSERT_TRUE(old || moved) << "the song is gone";
        if (old && moved) {
            EXPECT_EQ(point.step, "placed") << "the song must be at exactly one of the two paths";
            EXPECT_TRUE(readFile(source) == readFile(target)) << "a stale copy was placed";
        }
        const std::string left = readFile(old ? source : target);
        const int completed = shared->completed;
        // A lower bound because of the possible uncounted record: with 10 counted, the file needs
        // at least 52428800 + 640 bytes.
        ASSERT_GE(left.size(), bytes.size() + size_t(completed) * recordSize);
        EXPECT_EQ(left.compare(0, bytes.size(), bytes), 0) << "the song's bytes are damaged";
        EXPECT_EQ((left.size() - bytes.size()) % recordSize, 0u) << "an append is cut";
        // Comparing each record with its own number also catches appends that are swapped or
        // repeated.
        for (size_t n = 0; bytes.size() + (n + 1) * recordSize <= left.size(); ++n)
            EXPECT_EQ(left.compare(bytes.size() + n * recordSize, recordSize, record(int(n))), 0)
                << "append " << n;
        EXPECT_EQ(namesLeft(here.path),
                  moved ? std::vector<std::string>{name} : std::vector<std::string>{});
        EXPECT_EQ(namesLeft(there->path),
                  old ? std::vector<std::string>{name} : std::vector<std::string>{});
        // A song found at both paths counts for neither side.
        atOld += old && !moved;
        atNew += moved && !old;
        for (const std::string& folder : {here.path, there->path})
            for (const auto& entry : fs::directory_iterator(folder))
                fs::remove(entry.path());
    }
    munmap(shared, sizeof(AppendCount));
    // Both outcomes must occur, otherwise the kill points would all lie on one side of the switch.
    EXPECT_GT(atOld, 0);
    EXPECT_GT(atNew, 0);
    std::cout << "kill points: " << points.size() << ", song left at the old path " << atOld
              << ", at the new path " << atNew << "\n";
}

// The name depends only on the target's name, so a later placement finds and reuses what an
// earlier one left. Its length stays at 36 even for a 255-byte name, which keeps it within the
// limit.
TEST(StandInName, IsFixedPerNameHiddenShortAndNotSharedInAFolder) {
    const std::string longest = std::string(251, 'n') + ".mp3";
    EXPECT_EQ(standInName(longest), standInName(longest));
    EXPECT_EQ(standInName(longest).size(), 36u);
    EXPECT_EQ(standInName("a.mp3").size(), 36u);
    // rfind with position 0 can match only at the start, so this tests for the prefix; the leading
    // dot hides the file.
    EXPECT_EQ(standInName("a.mp3").rfind(".tv-", 0), 0u);
    EXPECT_NE(standInName("a.mp3"), standInName("b.mp3"));
    EXPECT_NE(standInName("a.mp3"), standInName("A.mp3"));
}

TEST_P(Placement, WhatAKilledPlacementLeftAtTheStandInIsReplacedAndNeverFollowed) {
    Place here(TEST_BINARY_DIR);
    ASSERT_FALSE(here.path.empty());
    fs::create_directory(here / "elsewhere");
    const std::string kept = here / "elsewhere/kept.mp3";
    const std::string name = "song.mp3", target = here / name;
    const std::string standIn = here / standInName(name);
    struct Leftover {
        const char* kind;
        std::function<void()> make;
    } leftovers[] = {
        {"a whole copy", [&] { writeFile(standIn, songBytes(200000)); }},
        {"a link to another file", [&] { fs::create_symlink(kept, standIn); }},
        {"a link to nothing", [&] { fs::create_symlink(here / "nothing", standIn); }},
    };
    // A save renames over the name; a move or a picture takes a free one,
    // through the stand-in only where the file system makes no unnamed files.
    struct Way {
        const char* what;
        bool over;
    } ways[] = {{"save", true}, {"new file", false}};
    for (const Way& way : ways) {
        if (!way.over && !GetParam()) continue;
        for (const Leftover& leftover : leftovers) {
            SCOPED_TRACE(std::string(way.what) + " beside " + leftover.kind);
            // Written afresh on each pass, so that data written through a link would show up as a
            // changed content.
            writeFile(kept, "someone else's");
            if (way.over) writeFile(target, "old version");
            leftover.make();
            const std::string bytes = songBytes(1000);
            if (way.over) {
                EXPECT_TRUE(replaceWith(target, bytes));
            } else {
                FilePlacement placement(target);
                // placeNew takes the name only if it is free, hence no old version is written for
                // this way.
                EXPECT_TRUE(placement.create(0644) && placement.write(bytes.data(), bytes.size()) &&
                            placement.placeNew())
                    << std::strerror(placement.error());
            }
            EXPECT_TRUE(readFile(target) == bytes);
            EXPECT_EQ(readFile(kept), "someone else's") << "the link was followed";
            EXPECT_EQ(namesIn(here.path), (std::vector<std::string>{"elsewhere", name}));
            std::error_code ignored;
            fs::remove(standIn, ignored);
            fs::remove(target, ignored);
        }
    }
    // A folder at the stand-in name is no leftover of ours: the save fails
    // and changes nothing.
    writeFile(target, "old version");
    fs::create_directory(standIn);
    // With a file inside, the folder cannot be removed by a plain unlink or rmdir, and the check
    // at the end shows it was not emptied either.
    writeFile(standIn + "/inside", "inside");
    EXPECT_FALSE(replaceWith(target, songBytes(1000)));
    EXPECT_EQ(readFile(target), "old version");
    EXPECT_EQ(readFile(standIn + "/inside"), "inside");
}

namespace {

// Swaps the target's folder for a link to another one that holds a file of
// the target's name once the copy has begun: the copy asks whether to stop
// before it starts and then before every chunk.
class FolderSwapper : public Cancellation {
public:
    explicit FolderSwapper(std::function<void()> swap) : swap_(std::move(swap)) {}
    bool isCancelled() override {
        // The count equals 2 exactly once, so the folders are swapped a single time however many
        // chunks follow.
        if (++asked_ == 2) swap_();
        // It never asks to stop, so a failing copy cannot be put down to cancellation.
        return false;
    }

private:
    std::function<void()> swap_;
    int asked_ = 0;
};

} // namespace

TEST_P(Placement, ACopyIntoAFolderSwappedForALinkIsTakenBack) {
    Place here(TEST_BINARY_DIR);
    ASSERT_FALSE(here.path.empty());
    const std::string source = here / "song.mp3";
    const std::string bytes = songBytes(100000);
    writeFile(source, bytes);
    fs::create_directory(here / "copies");
    fs::create_directory(here / "decoy");
    writeFile(here / "decoy/song.mp3", "someone else's");
    // The real folder is renamed first to free its name for the link. From then on the target path
    // leads to decoy/song.mp3, while the copy in progress belongs to the folder now called away.
    FolderSwapper swapper([&] {
        fs::rename(here / "copies", here / "away");
        fs::create_directory_symlink(here / "decoy", here / "copies");
    });
    // Success would be a false report, since the caller's path no longer leads to the copied song.
    EXPECT_FALSE(copyFile(wide(source), wide(here / "copies/song.mp3"), &swapper));
    EXPECT_EQ(readFile(here / "decoy/song.mp3"), "someone else's");
    EXPECT_TRUE(namesIn(here / "away").empty()) << "the placed copy is taken back";
    EXPECT_TRUE(readFile(source) == bytes);
}
