/*
 * Runs the file, path, process and socket helpers against the real system: files in a new
 * temporary folder, child programs and loopback connections. Most tests walk a table of cases,
 * with SCOPED_TRACE naming the one that failed. Copies are driven through a listener that counts
 * how often it is asked and cancels at a chosen call, which pins down where copyFile checks for
 * it. Tests that change process-wide settings save them first, since later tests run in the same
 * process.
 */
#include "foundation/file_utilities.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/cancellation.h"
#include "foundation/log_file.h"
#include "foundation/platform_layer.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own and removes it with its contents afterwards. path() and
// narrow() name the same entry, wide for the functions under test and narrow for the system calls
// that prepare or check it.
class FileUtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/file_utilities_test.XXXXXX";
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and the
        // final name is known only after the call.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::wstring path(const std::string& name) const { return toWideString(folder + "/" + name); }
    std::string narrow(const std::string& name) const { return folder + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const {
        // Opening truncates an existing file but keeps its permission bits, and the stream closes
        // on return, so the bytes are visible to the next call.
        std::ofstream out(narrow(name), std::ios::binary);
        out << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(narrow(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string folder;
};

// Answers true from the given call on (1 = the first call); 0 never cancels.
class CancelAt : public Cancellation {
public:
    explicit CancelAt(int call) : call(call) {}
    bool isCancelled() override {
        // Counted even when it never cancels, so a test can tell how many times a full copy asks.
        ++calls;
        return call != 0 && calls >= call;
    }
    int call;
    int calls = 0;
};

// Test bytes that show a misplaced block. i * 7 alone repeats every 256 bytes; i / 251 shifts the
// later rounds, so byte 0 is 0 and byte 256 is 1792 + 1, which is 1 modulo 256. Bytes 1048576
// apart differ by 81 or 82 modulo 256, so swapped or repeated chunks fail the comparison.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

TEST_F(FileUtilitiesTest, CopyFileOntoTargets) {
    struct Case {
        const char* name;
        std::string source;
        bool targetExists;
        std::string target;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"new target", "hello", false, "", "hello"},
        {"same size with another time is copied", "hello", true, "HELLO", "hello"},
        {"longer target is cut", "hi", true, "a much longer text", "hi"},
        {"shorter target grows", "longer source", true, "x", "longer source"},
        {"empty source", "", false, "", ""},
        {"several chunks", pattern(2 * 1048576 + 123), true, "old", pattern(2 * 1048576 + 123)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("source", c.source);
        // Removes what the previous case left, so a case without a target really starts without
        // one.
        fs::remove(narrow("target"));
        if (c.targetExists) {
            write("target", c.target);
            // Written within one clock tick of the source: give it an older time.
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, narrow("target").c_str(), old, 0), 0);
        }
        EXPECT_TRUE(copyFile(path("source"), path("target"), nullptr));
        EXPECT_EQ(read("target"), c.expected);
    }
}

TEST_F(FileUtilitiesTest, CopyFileSkipsOnlyATargetOfTheSameSizeAndTime) {
    write("source", "hello");
    ASSERT_TRUE(copyFile(path("source"), path("target"), nullptr));
    struct stat sourceInfo, targetInfo;
    ASSERT_EQ(stat(narrow("source").c_str(), &sourceInfo), 0);
    ASSERT_EQ(stat(narrow("target").c_str(), &targetInfo), 0);
    EXPECT_EQ(targetInfo.st_mtim.tv_sec, sourceInfo.st_mtim.tv_sec)
        << "the copy takes the source's time";
    EXPECT_EQ(targetInfo.st_mtim.tv_nsec, sourceInfo.st_mtim.tv_nsec);

    // Same size and time: taken as the earlier copy and left alone.
    write("target", "HELLO");
    // Writing "HELLO" moved the target's time, so the source's time is put back to the nanosecond.
    // Both texts have 5 bytes, and only the unchanged capitals prove that nothing was copied.
    const struct timespec times[2] = {sourceInfo.st_atim, sourceInfo.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, narrow("target").c_str(), times, 0), 0);
    EXPECT_TRUE(copyFile(path("source"), path("target"), nullptr));
    EXPECT_EQ(read("target"), "HELLO");

    // A source re-tagged in place keeps its size but not its time.
    write("source", "howdy");
    // A whole second later, so the times differ even on a file system that stores them coarsely.
    const struct timespec later[2] = {sourceInfo.st_atim, {sourceInfo.st_mtim.tv_sec + 1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, narrow("source").c_str(), later, 0), 0);
    EXPECT_TRUE(copyFile(path("source"), path("target"), nullptr));
    EXPECT_EQ(read("target"), "howdy");
}

TEST_F(FileUtilitiesTest, CopyFileReplacesALinkAndKeepsTheOldTargetOnFailure) {
    write("source", "new bytes");
    write("elsewhere", "must stay");
    fs::create_symlink(narrow("elsewhere"), narrow("link"));
    // Opening the link for writing would have gone through it into "elsewhere"; the link itself
    // has to be replaced.
    ASSERT_TRUE(copyFile(path("source"), path("link"), nullptr));
    EXPECT_FALSE(fs::is_symlink(narrow("link")));
    EXPECT_EQ(read("link"), "new bytes");
    EXPECT_EQ(read("elsewhere"), "must stay") << "the link's target is never written";

    // A cancelled copy over an existing target leaves it whole, with its
    // permission bits, and no temporary file beside it.
    write("source", pattern(2 * 1048576 + 5));
    write("kept", "old target");
    ASSERT_EQ(chmod(narrow("kept").c_str(), 0640), 0);
    // The third question comes when one chunk has already been copied, so the old target survives
    // only if that chunk went somewhere else.
    CancelAt secondChunk(3);
    EXPECT_FALSE(copyFile(path("source"), path("kept"), &secondChunk));
    EXPECT_EQ(read("kept"), "old target");
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".copy-"), std::string::npos)
            << entry.path();
    // The same copy without a listener must succeed, so the cancelled one left nothing that blocks
    // a retry.
    EXPECT_TRUE(copyFile(path("source"), path("kept"), nullptr));
    EXPECT_EQ(read("kept"), pattern(2 * 1048576 + 5));
    struct stat info;
    ASSERT_EQ(stat(narrow("kept").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "a replaced target keeps its permission bits";
}

TEST_F(FileUtilitiesTest, CopyFileMakesNewTargetPrivateAndFolders) {
    write("source", "");
    ASSERT_TRUE(copyFile(path("source"), path("a/b/c/file"), nullptr));
    EXPECT_TRUE(fs::is_directory(narrow("a/b/c")));
    struct stat info;
    ASSERT_EQ(stat(narrow("a/b/c/file").c_str(), &info), 0);
    // A new target is open to its owner alone, unlike a replaced one, which keeps the bits it had.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
}

TEST_F(FileUtilitiesTest, CopyFileFailuresLeaveNoTarget) {
    write("source", pattern(2 * 1048576 + 5)); // three chunks
    CancelAt atOnce(1);
    // The cancel must be noticed before the parent folder is made, not just before the file is.
    EXPECT_FALSE(copyFile(path("source"), path("first/target"), &atOnce));
    EXPECT_FALSE(fs::exists(narrow("first"))) << "a cancel before the start touches nothing";
    struct Case {
        const char* name;
        int cancelAt; // listener call that answers true
        int expectedCalls;
    };
    // Call 1 comes before anything is opened, calls 2.. before each chunk.
    const std::vector<Case> cases = {
        {"cancel before the start", 1, 1},
        {"cancel before the first chunk", 2, 2},
        {"cancel between chunks", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CancelAt listener(c.cancelAt);
        EXPECT_FALSE(copyFile(path("source"), path("out/target"), &listener));
        EXPECT_EQ(listener.calls, c.expectedCalls);
        EXPECT_FALSE(fs::exists(narrow("out/target")));
    }
    CancelAt never(0);
    EXPECT_TRUE(copyFile(path("source"), path("target"), &never));
    // One question before the start and one for each of the three chunks of 1048576, 1048576 and 5
    // bytes; none follows the last chunk.
    EXPECT_EQ(never.calls, 4);

    EXPECT_FALSE(copyFile(path("missing"), path("t2"), nullptr));
    EXPECT_FALSE(fs::exists(narrow("t2")));
    // A folder as source opens but cannot be read: the half-made target goes.
    fs::create_directory(narrow("dir"));
    EXPECT_FALSE(copyFile(path("dir"), path("t3"), nullptr));
    EXPECT_FALSE(fs::exists(narrow("t3")));
    // The target's folder cannot be made where a file stands.
    EXPECT_FALSE(copyFile(path("source"), path("source/t4"), nullptr));
}

TEST_F(FileUtilitiesTest, CopyFdCountsAndShortSources) {
    // Reading or writing descriptor -1 would fail, so success shows that neither was touched.
    EXPECT_TRUE(copyFd(-1, -1, 0, nullptr)) << "count 0 reads nothing";
    EXPECT_TRUE(copyFd(-1, -1, -5, nullptr));
    write("source", "abcdef");
    int in = open(narrow("source").c_str(), O_RDONLY);
    int out = open(narrow("target").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_TRUE(copyFd(in, out, 4, nullptr));
    // Both calls share the descriptors' offsets. The first took "abcd", so this one starts at "e",
    // copies "ef" and then meets the end with 8 bytes still wanted.
    EXPECT_FALSE(copyFd(in, out, 10, nullptr)) << "the source ends before the count";
    close(in);
    close(out);
    EXPECT_EQ(read("target"), "abcdef") << "the output keeps what was copied";
}

TEST_F(FileUtilitiesTest, ReadFullyAndReadBulk) {
    const std::string bytes = pattern(10000);
    write("data", bytes);
    // Both functions have one signature and must keep the same contract, so they run through the
    // same checks. The loop variable hides the fixture's read().
    for (auto* read : {&readFully, &readBulk}) {
        int fd = open(narrow("data").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::vector<char> buffer(20000, 'x');
        EXPECT_TRUE(read(fd, buffer.data(), 0));
        EXPECT_TRUE(read(fd, buffer.data(), 9000));
        EXPECT_EQ(std::string(buffer.data(), 9000), bytes.substr(0, 9000));
        // Only 1000 of the 10000 bytes are left after the 9000 above. The call fails but has put
        // those 1000 at the start of the buffer.
        EXPECT_FALSE(read(fd, buffer.data(), 5000));
        EXPECT_EQ(std::string(buffer.data(), 1000), bytes.substr(9000)) << "bytes read stay";
        close(fd);
        EXPECT_FALSE(read(-1, buffer.data(), 1));
    }
}

TEST_F(FileUtilitiesTest, ReadWholeFileTakesOnlyBoundedRegularFiles) {
    const std::string bytes = pattern(3000);
    write("image.png", bytes);
    write("empty.png", "");
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here, so a reader
    // that does not refuse it would hang the test.
    ASSERT_EQ(mkfifo(narrow("pipe.png").c_str(), 0600), 0);
    // Starts with a byte in it, to show that the result replaces the old content and is not
    // appended to it.
    std::vector<unsigned char> read{'x'};
    // The limit is inclusive: 3000 bytes pass with 3000 and fail with 2999 below.
    ASSERT_TRUE(readWholeFile(path("image.png"), read, 3000));
    EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
    // The vector still holds the 3000 image bytes on the first round, so a failed read has to
    // clear it. The empty name yields the path of the folder itself, which is not a regular file.
    for (const char* name : {"empty.png", "pipe.png", "missing.png", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(readWholeFile(path(name), read, 1 << 20));
        EXPECT_TRUE(read.empty());
    }
    EXPECT_FALSE(readWholeFile(path("image.png"), read, 2999)) << "larger than allowed";
}

TEST_F(FileUtilitiesTest, ReadLineEndsAndCuts) {
    struct Case {
        const char* name;
        std::string bytes;
        int size;
        std::vector<std::string> lines;
    };
    // CR and LF next to each other form one line end in either order, while two equal characters
    // are two ends. The size counts the terminator, so size 4 holds 3 characters: "abcdefg" comes
    // as "abc", "def", "g". For "abc\nd" the buffer is full before the LF is seen, so the next
    // call finds that LF first and returns an empty line.
    const std::vector<Case> cases = {
        {"CRLF and LFCR pairs", "a\r\nb\n\rc", 80, {"a", "b", "c"}},
        {"empty line between LFs", "a\n\nb", 80, {"a", "", "b"}},
        {"empty line between CRs", "a\r\rb\r", 80, {"a", "", "b"}},
        {"CRLF CRLF is one empty line", "a\r\n\r\nb", 80, {"a", "", "b"}},
        {"line of size - 1 then LF", "abc\nd", 4, {"abc", "", "d"}},
        {"long line in pieces", "abcdefg", 4, {"abc", "def", "g"}},
        {"empty file", "", 80, {}},
        {"leading line end", "\nx", 80, {"", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("lines", c.bytes);
        FILE* file = fopen(narrow("lines").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        std::vector<char> buffer(c.size);
        std::vector<std::string> lines;
        // Has to be 0 before the first call and then be passed on unchanged, as it carries state
        // from one call to the next.
        int last = 0;
        while (char* line = readLine(buffer.data(), c.size, file, last))
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(last, -1);
        EXPECT_STREQ(buffer.data(), "");
        // Once the end is reached, asking again gives null again.
        EXPECT_EQ(readLine(buffer.data(), c.size, file, last), nullptr);
        fclose(file);
    }
    int last = 0;
    char one[1];
    EXPECT_EQ(readLine(one, 1, stdin, last), nullptr) << "no room for a character";
}

TEST(PathUtilities, PathComponent) {
    struct Case {
        std::wstring path;
        int level;
        std::wstring expected;
        bool found;
    };
    // Levels count from the end, and level 0 is whatever follows the last slash, which may be
    // empty as in "a/b/". The leading slash of "/Users/x/a.mp3" has an empty component before it,
    // so level 3 is found but empty and level 4 is not found. The flag is the only way to tell
    // these two apart.
    const std::vector<Case> cases = {
        {L"/Users/x/a.mp3", 0, L"a.mp3", true},
        {L"/Users/x/a.mp3", 1, L"x", true},
        {L"/Users/x/a.mp3", 2, L"Users", true},
        {L"/Users/x/a.mp3", 3, L"", true},
        {L"/Users/x/a.mp3", 4, L"", false},
        {L"a.mp3", 0, L"a.mp3", true},
        {L"a.mp3", 1, L"", false},
        {L"a/b/", 0, L"", true},
        {L"a/b/", 1, L"b", true},
        {L"", 0, L"", true},
        {L"a", -1, L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toNarrowString(c.path) + " level " + std::to_string(c.level));
        // Starts as the wrong answer, so the function must set the flag for both outcomes.
        bool found = !c.found;
        EXPECT_EQ(pathComponent(c.path, c.level, found), c.expected);
        EXPECT_EQ(found, c.found);
    }
}

TEST(PathUtilities, ResolveRelativePath) {
    struct Case {
        std::wstring base;
        std::wstring relative;
        std::wstring expected;
        bool wasRelative;
    };
    // The base names a file, so its last component is dropped before joining. From /a/b two ".."
    // reach the root, and a third stays there. With the relative base "a/list.m3u" the ".." is
    // kept in the text, and a "./" is kept as well. An absolute or empty path comes back as it
    // was, with the flag false.
    const std::vector<Case> cases = {
        {L"/a/b/list.m3u", L"c.mp3", L"/a/b/c.mp3", true},
        {L"/a/b/list.m3u", L"../../c.mp3", L"/c.mp3", true},
        {L"/a/b/list.m3u", L"../../../c.mp3", L"/c.mp3", true},
        {L"/a/b/list.m3u", L"/x.mp3", L"/x.mp3", false},
        {L"/a/b/list.m3u", L"", L"", false},
        {L"list.m3u", L"c.mp3", L"c.mp3", true},
        {L"a/list.m3u", L"../c.mp3", L"a/../c.mp3", true},
        {L"/list.m3u", L"./c.mp3", L"/./c.mp3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toNarrowString(c.base) + " + " + toNarrowString(c.relative));
        std::wstring base = c.base;
        // A copy, because the call also writes its result into this argument.
        std::wstring relative = c.relative;
        bool wasRelative = !c.wasRelative;
        EXPECT_EQ(resolveRelativePath(base, relative, wasRelative), c.expected);
        EXPECT_EQ(relative, c.expected);
        EXPECT_EQ(wasRelative, c.wasRelative);
    }
    std::wstring base;
    std::wstring relative = L"x.mp3";
    bool wasRelative = false;
    // An empty base stands for the current folder.
    EXPECT_EQ(resolveRelativePath(base, relative, wasRelative),
              toWideString(fs::current_path().string()) + L"/x.mp3");
    EXPECT_TRUE(wasRelative);
}

TEST(PathUtilities, RelativePath) {
    struct Case {
        std::wstring base;
        std::wstring target;
        bool ignoreCase;
        std::wstring expected;
    };
    // The folders both paths share are cut, and each folder left in the base becomes one "../".
    // From /a/b/ to /a/x/y.mp3 they share /a/, so b gives one "../" before x/y.mp3. With case
    // ignored /A/ and /a/ are shared; otherwise only the root is, which makes two steps up and
    // brings "a" back. Where nothing is shared, or the base is empty, the target is returned
    // whole.
    const std::vector<Case> cases = {
        {L"/a/b/list.m3u", L"/a/x/y.mp3", false, L"../x/y.mp3"},
        {L"/a/b/list.m3u", L"/a/b/y.mp3", false, L"y.mp3"},
        {L"/a/b/c/list.m3u", L"/a/y.mp3", false, L"../../y.mp3"},
        {L"list.m3u", L"y.mp3", false, L"y.mp3"},
        {L"/A/b/l.m3u", L"/a/c.mp3", true, L"../c.mp3"},
        {L"/A/b/l.m3u", L"/a/c.mp3", false, L"../../a/c.mp3"},
        {L"", L"/a/c.mp3", false, L"/a/c.mp3"},
        {L"x/l.m3u", L"y/c.mp3", false, L"y/c.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toNarrowString(c.base) + " -> " + toNarrowString(c.target));
        EXPECT_EQ(relativePath(c.base.c_str(), c.target.c_str(), c.ignoreCase), c.expected);
        const std::string expected = toNarrowString(c.expected);
        // The two narrow variants must agree with the wide one on every case.
        EXPECT_EQ(relativePathString(c.base.c_str(), c.target.c_str(), c.ignoreCase), expected);
        EXPECT_EQ(relativePathNarrow(toNarrowString(c.base).c_str(),
                                     toNarrowString(c.target).c_str(), c.ignoreCase),
                  expected);
    }
    // The one wide character U+00E9 becomes two bytes in UTF-8.
    EXPECT_EQ(relativePathString(L"/m/list.m3u", L"/m/caf\u00e9.mp3", false), "caf\xc3\xa9.mp3");
}

TEST(PathUtilities, StripTrailingSlash) {
    // In these cases one final slash goes only if another slash stands before it: "/a/" loses it,
    // while "/" and "a/" keep theirs. No more than one is removed, so "a//" becomes "a/".
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"/a/b/", L"/a/b"}, {L"/a/", L"/a"}, {L"a/b/", L"a/b"}, {L"/", L"/"},
        {L"a/", L"a/"},      {L"", L""},      {L"/a", L"/a"},    {L"a//", L"a/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stripTrailingSlash(c.first), c.second);
}

TEST_F(FileUtilitiesTest, MakeDirectories) {
    write("file", "x");
    EXPECT_FALSE(makeDirectories(path("file")));
    EXPECT_FALSE(makeDirectories(path("file/sub")));
    // A folder that is already there counts as success, but a file in its place, as above, does
    // not.
    EXPECT_TRUE(makeDirectories(toWideString(folder)));
    EXPECT_TRUE(makeDirectories(path("n1/n2/n3")));
    EXPECT_TRUE(fs::is_directory(narrow("n1/n2/n3")));
    EXPECT_TRUE(makeDirectories(path("t1/t2/"))) << "a trailing slash still counts";
    EXPECT_TRUE(fs::is_directory(narrow("t1/t2")));
    EXPECT_FALSE(makeDirectories(L""));

    // A name without a folder part needs no parent, so there is nothing to make and the call
    // succeeds.
    EXPECT_TRUE(makeParentDirectories(L"plain-name"));
    EXPECT_TRUE(makeParentDirectories(path("p1/p2/song.mp3")));
    EXPECT_TRUE(fs::is_directory(narrow("p1/p2")));
    // The last component is taken as the file's name and must not become a folder.
    EXPECT_FALSE(fs::exists(narrow("p1/p2/song.mp3")));
}

TEST_F(FileUtilitiesTest, MakeTempFileName) {
    const wchar_t* previous = getTempDirectory();
    // Copied before the setter runs, because the pointer may refer to storage that the setter
    // overwrites.
    const std::wstring saved = previous != nullptr ? previous : L"";
    setTempDirectory(toWideString(folder).c_str());

    const std::wstring expected =
        toWideString(folder) + L"/tmp-" + std::to_wstring(static_cast<long>(getpid())) + L"-2.tmp";
    // The offset is the folder's length in bytes applied to a wide string, which fits as long as
    // the folder's path is plain ASCII.
    write(toNarrowString(expected.substr(folder.size() + 1)), "stale");
    EXPECT_EQ(makeTempFileName(), expected);
    EXPECT_FALSE(fileExists(expected)) << "an old file of that name is deleted";
    // The name does not change from call to call, and a file found under it is deleted, so a
    // caller must be finished with one before asking for the next.
    EXPECT_EQ(makeTempFileName(), expected);

    if (previous != nullptr) setTempDirectory(saved.c_str());
}

TEST_F(FileUtilitiesTest, FileTimeRestoresModificationTime) {
    write("song", "v1");
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(narrow("song").c_str(), old), 0);
    // The time is taken at construction, so the object has to be made before the file is
    // rewritten.
    FileTime remembered(path("song"));
    EXPECT_EQ(remembered.time, 1000000000);
    write("song", "v2 rewritten");
    EXPECT_TRUE(remembered.restore());
    struct stat info;
    ASSERT_EQ(stat(narrow("song").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1000000000);

    FileTime missing(path("missing"));
    // A file that cannot be read gives time 0, and restore then reports failure.
    EXPECT_EQ(missing.time, 0);
    EXPECT_FALSE(missing.restore());
}

TEST_F(FileUtilitiesTest, ExistsDeleteAndEntryNames) {
    // The stray byte checks that a name survives the way to wide characters and back, since file
    // names on Linux are bytes and need not be valid text.
    const std::string name = "caf\xc3\xa9 \xff.mp3"; // not valid UTF-8 at the end
    write(name, "x");
    EXPECT_TRUE(fileExists(path(name)));
    EXPECT_FALSE(fileExists(path("missing")));

    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    bool seen = false;
    while (struct dirent* entry = readdir(dir)) {
        // Names on Linux have at most 255 bytes, which leaves room for the terminator. The loop
        // also meets "." and "..", so these must convert too.
        wchar_t buffer[256];
        ASSERT_TRUE(direntName(entry, buffer));
        if (std::wstring(buffer) == path(name).substr(folder.size() + 1)) seen = true;
    }
    closedir(dir);
    EXPECT_TRUE(seen);
    wchar_t buffer[256];
    EXPECT_FALSE(direntName(nullptr, buffer));

    const bool saved = moveToTrash;
    // A global setting, switched off so that the file is deleted in place, and put back at the
    // end.
    moveToTrash = false;
    EXPECT_TRUE(deleteFile(path(name)));
    EXPECT_FALSE(fileExists(path(name)));
    EXPECT_FALSE(deleteFile(path(name)));
    moveToTrash = saved;
}

TEST_F(FileUtilitiesTest, RunProgram) {
    const std::wstring savedLog = logFilePath;
    logFilePath = path("log.txt");
    struct Case {
        std::vector<std::wstring> arguments;
        bool expected;
        bool logsExecFailure;
    };
    // Only exit status 0 counts as success; another status or death by a signal does not. In the
    // "test" case "sh" fills $0 and the last string is $1, so it passes only if an argument with a
    // space arrives in one piece and in the same encoding as the script. A program that cannot be
    // started is told apart from one that failed by the line in the log.
    const std::vector<Case> cases = {
        {{L"/bin/true"}, true, false},
        {{L"/bin/false"}, false, false},
        {{L"/bin/sh", L"-c", L"exit 3"}, false, false},
        {{L"/bin/sh", L"-c", L"kill -9 $$"}, false, false},
        {{L"/bin/sh", L"-c", L"test \"$1\" = 'caf\u00e9 x'", L"sh", L"caf\u00e9 x"}, true, false},
        {{toWideString(folder) + L"/no-such-program"}, false, true},
        {{}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(empty)" : toNarrowString(c.arguments.back()));
        fs::remove(narrow("log.txt"));
        EXPECT_EQ(runProgram(c.arguments), c.expected);
        // A missing log reads as empty, so "" also fits a run that never created the file.
        EXPECT_EQ(read("log.txt"), c.logsExecFailure ? "execv failed\n" : "");
    }
    logFilePath = savedLog;
}

// Owns a TCP socket and closes it at the end of the scope. A test whose socket was closed by the
// function under test must set fd to -1.
class Socket {
public:
    Socket() : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binds to port 0, which lets the system pick a free port, and then asks for the number chosen.
// Tests therefore never clash over a fixed port.
uint16_t boundPort(int fd) {
    sockaddr_in address = loopback(0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    return ntohs(address.sin_port);
}

TEST(SocketConnect, ConnectsToLocalListener) {
    Socket listener;
    const uint16_t port = boundPort(listener.fd);
    // The system completes connections for a listening socket by itself, so the client can connect
    // before accept is called and one thread is enough.
    ASSERT_EQ(listen(listener.fd, 4), 0);

    Socket client;
    sockaddr_in address = loopback(port);
    EXPECT_EQ(
        connectWithTimeout(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address, 5), 0);
    // A connect with a time limit needs the socket non-blocking for a while; the caller must get
    // it back as it was.
    EXPECT_EQ(fcntl(client.fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again";
    int accepted = accept(listener.fd, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    if (accepted >= 0) close(accepted);
}

TEST(SocketConnect, RefusedConnectionClosesSocket) {
    uint16_t port;
    {
        Socket unused;
        // The port was free a moment ago and nobody listens on it, so connecting is refused at
        // once instead of timing out.
        port = boundPort(unused.fd); // bound, never listening, then released
    }
    Socket client;
    sockaddr_in address = loopback(port);
    EXPECT_EQ(
        connectWithTimeout(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address, 5),
        ECONNREFUSED);
    EXPECT_EQ(fcntl(client.fd, F_GETFD), -1) << "the descriptor has been closed";
    // Keeps the destructor from closing the number a second time, when it might already belong to
    // another descriptor.
    client.fd = -1;
}

TEST(SocketConnect, SetNonBlocking) {
    Socket s;
    EXPECT_EQ(setNonBlocking(s.fd, true), 0);
    EXPECT_NE(fcntl(s.fd, F_GETFL) & O_NONBLOCK, 0);
    // Setting the mode it already has must succeed as well.
    EXPECT_EQ(setNonBlocking(s.fd, true), 0);
    EXPECT_EQ(setNonBlocking(s.fd, false), 0);
    EXPECT_EQ(fcntl(s.fd, F_GETFL) & O_NONBLOCK, 0);
    // The error code itself is returned, not -1 with errno.
    EXPECT_EQ(setNonBlocking(-1, true), EBADF);
}

} // namespace
