/*
 * Checks the layer between wide-character program text and a byte-oriented POSIX system.
 * Conversions come first, above all that bytes which are not UTF-8 survive the way to wide text
 * and back, because the file, exec and trash calls tested later depend on it to reach the exact
 * names on disk. Several tests change process-wide state such as the locale, the environment or
 * the temporary folder. Some conversion results belong to the innermost autorelease pool, so tests
 * that use them open one first.
 */
#include "foundation/platform_layer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "foundation/threads.h"
#include "platform/autorelease_pool.h"
#include "platform/file_spec.h"
#include "platform/private_temp_folder.h"
#include "tests/platform/scratch_folder.h"

namespace {

bool closeOnExec(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// Returns the raw wait status, which callers must take apart with WIFEXITED and WEXITSTATUS. A
// wait interrupted by a signal is started again.
int waitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

TEST(PlatformLayer, ArbitraryBytesSurviveTheTripToWideAndBack) {
    // Independent of the locale: the programs' narrow text is always UTF-8.
    ScopedEnv lang("LANG", nullptr);
    ScopedEnv all("LC_ALL", nullptr);
    setlocale(LC_ALL, "C");
    AutoreleasePool pool;
    // The fixed seed gives the same 500 texts on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 500; ++round) {
        std::string bytes(random() % 40, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(1 + random() % 255);
        std::wstring wide = toWideString(bytes.c_str());
        EXPECT_EQ(toNarrowString(wide.c_str()), bytes);
        EXPECT_STREQ(toCString(wide.c_str()), bytes.c_str());
        bool owned = false;
        // The flag reports that the array belongs to the caller, and the array form of unique_ptr
        // releases it with delete[].
        std::unique_ptr<wchar_t[]> array(toWideArray(bytes.c_str(), owned));
        EXPECT_TRUE(owned);
        EXPECT_EQ(std::wstring(array.get()), wide);
    }
}

TEST(PlatformLayer, ConvertsTextBothWays) {
    AutoreleasePool pool;
    struct Case {
        std::string narrow;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"caf\xC3\xA9", L"caf\u00E9"},
        {"\xE2\x82\xAC 5", L"\u20AC 5"},
        {"\xF0\x9F\x8E\xB5", std::wstring(1, wchar_t(0x1F3B5))},
        {"bad \xE9 byte", L"bad \xDCE9 byte"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toWideString(c.narrow.c_str()), c.wide) << c.narrow;
        EXPECT_EQ(cToWideString(c.narrow.c_str()), c.wide);
        EXPECT_EQ(toNarrowString(c.wide.c_str()), c.narrow);
        EXPECT_EQ(toNarrowStringOrEmpty(c.wide.c_str()), c.narrow);
        EXPECT_STREQ(toCString(c.wide.c_str()), c.narrow.c_str());
    }
    // Null is accepted by these conversions and treated as empty text.
    EXPECT_STREQ(toCString(nullptr), "");
    EXPECT_EQ(toNarrowStringOrEmpty(nullptr), "");
    EXPECT_EQ(toWideString(static_cast<const char*>(nullptr)), L"");
}

TEST(PlatformLayer, PlatformStringsAreAlwaysValidUtf8) {
    AutoreleasePool pool;
    struct Case {
        std::wstring wide;
        std::string platform;
    } cases[] = {
        {L"caf\u00E9", "caf\xC3\xA9"},
        {L"", ""},
        // Not UTF-8 in narrow form: the bytes are read as Latin-1.
        {L"caf\xDCE9", "caf\xC3\xA9"},
        {L"\xDCFF\xDC80", "\xC3\xBF\xC2\x80"},
        // A lone surrogate has no narrow form of its own.
        {L"a\xD800z", "a\xEF\xBF\xBDz"},
    };
    // In the third row DCE9 first becomes the lone byte E9. That is not UTF-8, so it is read as
    // Latin-1, where E9 is an accented e, and written as C3 A9. The original byte is lost this
    // way, so platform strings are no substitute for the narrow form when a file has to be named
    // exactly.
    for (const auto& c : cases) {
        EXPECT_EQ(toNSString(c.wide.c_str()), c.platform);
        EXPECT_EQ(wstringToNSString(c.wide), c.platform);
    }
    EXPECT_EQ(toNSStringOrEmpty(nullptr), "");
    EXPECT_STREQ(fromNSString("caf\xC3\xA9"), L"caf\u00E9");
    EXPECT_STREQ(fromNSString(""), L"");
}

TEST(PlatformLayer, AsciiAndUtf16Texts) {
    EXPECT_EQ(asciiToWideString("Track 01"), L"Track 01");
    // One character outside ASCII rejects the whole text; nothing is converted up to that point.
    EXPECT_EQ(asciiToWideString("caf\xC3\xA9"), L"");
    EXPECT_EQ(asciiToWideString(nullptr), L"");

    // A pair of surrogates joins into one wide character: D83C and DFB5 give 1F3B5. A half without
    // its partner becomes the replacement character, and the text after it is kept.
    struct Case {
        std::u16string utf16;
        std::wstring wide;
    } cases[] = {
        {u"", L""},
        {u"caf\u00E9", L"caf\u00E9"},
        {u"\U0001F3B5!", std::wstring(1, wchar_t(0x1F3B5)) + L"!"},
        {std::u16string(1, char16_t(0xD834)) + u"x", L"\xFFFDx"}, // unpaired high half
        {std::u16string(1, char16_t(0xDD1E)), L"\xFFFD"},         // unpaired low half
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16ToWideString(c.utf16.c_str()), c.wide);
        EXPECT_EQ(utf16ToNarrowString(c.utf16.c_str()), utf8Encode(c.wide));
    }
    EXPECT_EQ(utf16ToWideString(nullptr), L"");
}

TEST(PlatformLayer, NumbersAndCopies) {
    // Leading blanks and a sign are accepted, and reading stops at the first character that is no
    // digit. Text without a number gives 0, so callers cannot tell it from a real zero.
    struct Case {
        const wchar_t* text;
        long value;
    } cases[] = {{L"42", 42}, {L"  -17 apples", -17}, {L"+8", 8}, {L"x1", 0}, {L"", 0},
                 {nullptr, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(wtoi(c.text), c.value);
        EXPECT_EQ(wtol(c.text), c.value);
    }
    // The copies are released with delete[], unlike those of the C library functions with similar
    // names, which need free().
    std::unique_ptr<wchar_t[]> wide(wstrdup(L"caf\u00E9"));
    EXPECT_STREQ(wide.get(), L"caf\u00E9");
    std::unique_ptr<char[]> narrow(cstrdup("abc"));
    EXPECT_STREQ(narrow.get(), "abc");
    EXPECT_EQ(wstrdup(nullptr), nullptr);
    EXPECT_EQ(cstrdup(nullptr), nullptr);
}

TEST(PlatformLayer, ComparesIgnoringCase) {
    // The whole column compares complete texts, the prefix column at most n characters: "Hello
    // world" and "HELLO there" share their first 6, but w sorts after t. With n at 0 any two texts
    // are equal, and null on the left counts as empty.
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int whole;
        size_t n;
        int prefix;
    } cases[] = {
        {L"Hello", L"hELLO", 0, 3, 0}, {L"abc", L"abd", -1, 2, 0},
        {L"abd", L"ABC", 1, 3, 1},     {L"Hello world", L"HELLO there", 1, 6, 0},
        {L"Hel", L"hello", -1, 5, -1}, // shorter than n: compared whole
        {L"hello", L"Hel", 1, 3, 0},   {L"", L"", 0, 4, 0},
        {L"", L"a", -1, 0, 0},         {nullptr, L"", 0, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wcsCaseCompare(c.a, c.b), c.whole) << (c.a ? c.a : L"(null)") << " " << c.b;
        EXPECT_EQ(wcsCaseCompareN(c.a, c.b, c.n), c.prefix)
            << (c.a ? c.a : L"(null)") << " " << c.b;
    }
}

TEST(PlatformLayer, CaseFollowsTheCharacterSetTheProgramsSet) {
    // The name is copied into a string, because the next setlocale call may overwrite the text it
    // returned.
    std::string saved = setlocale(LC_CTYPE, nullptr);
    if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_EQ(wcsCaseCompare(L"\u00C9COLE", L"\u00E9cole"), 0);
    // Only the first three characters count, so the differing digits at the end do not matter.
    EXPECT_EQ(wcsCaseCompareN(L"\u00C9t\u00E9 2", L"\u00E9T\u00C9 1", 3), 0);
    setlocale(LC_CTYPE, saved.c_str());
}

TEST(PlatformLayer, ConsoleLinesEndWithOneLineBreak) {
    testing::internal::CaptureStderr();
    logToConsole("plain");
    logToConsole("ends\n");
    logToConsole(nullptr);
    logWideToConsole(L"caf\u00E9");
    logWideToConsole(nullptr);
    // A break is added only where the text lacks one, and null still produces an empty line. Wide
    // text comes out as UTF-8.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "plain\nends\n\ncaf\xC3\xA9\n\n");
}

TEST(PlatformLayer, FileCallsReachTheExactBytesOfWidePaths) {
    ScratchFolder scratch;
    // A name with an accent and a byte that is not UTF-8.
    std::string folder = scratch / "caf\xC3\xA9 \xFF";
    // The stray byte travels inside the wide path as DCFF. The checks that use the narrow path
    // show that the calls reach this very folder and not one with a replaced character.
    std::wstring wideFolder = toWideString(folder.c_str());
    std::wstring file = wideFolder + L"/song.mp3";
    std::wstring moved = wideFolder + L"/moved.mp3";

    ASSERT_EQ(wmkdir(wideFolder.c_str(), 0700), 0);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);

    int fd = wopenMode(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Descriptors must not stay open in programs started later, so each way of opening is checked
    // for this flag.
    EXPECT_TRUE(closeOnExec(fd));
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    fd = wopen(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closeOnExec(fd));
    close(fd);

    FILE* f = wfopen(file.c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(closeOnExec(fileno(f)));
    fclose(f);
    // A missing mode gives null even though the file exists.
    EXPECT_EQ(wfopen(file.c_str(), nullptr), nullptr);

    ASSERT_EQ(wstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    ASSERT_EQ(wrename(file.c_str(), moved.c_str()), 0);
    EXPECT_EQ(readFile(folder + "/moved.mp3"), "abc");

    DIR* dir = wopendir(wideFolder.c_str());
    ASSERT_NE(dir, nullptr);
    closedir(dir);

    EXPECT_EQ(wrmdir(wideFolder.c_str()), -1); // not empty
    // errno is looked at directly after the failed call, before another call can change it.
    EXPECT_EQ(errno, ENOTEMPTY);
    ASSERT_EQ(wunlink(moved.c_str()), 0);
    ASSERT_EQ(wrmdir(wideFolder.c_str()), 0);
    EXPECT_NE(stat(folder.c_str(), &st), 0);
}

TEST(PlatformLayer, FileCallsReportFailureAsPosixDoes) {
    ScratchFolder scratch;
    std::wstring missing = toWideString((scratch / "missing").c_str());
    struct stat st;
    errno = 0;
    EXPECT_EQ(wstat(missing.c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(wopen(missing.c_str(), O_RDONLY), -1);
    EXPECT_EQ(wfopen(missing.c_str(), L"r"), nullptr);
    EXPECT_EQ(wopendir(missing.c_str()), nullptr);
    EXPECT_EQ(wunlink(missing.c_str()), -1);
    EXPECT_EQ(wrmdir(missing.c_str()), -1);
    EXPECT_EQ(wrename(missing.c_str(), missing.c_str()), -1);
    // The parent folder does not exist, and the call creates just one level, so it fails.
    EXPECT_EQ(wmkdir(toWideString((scratch / "a/b").c_str()).c_str(), 0700), -1);
}

TEST(PlatformLayer, NarrowArgvKeepsEveryByte) {
    std::vector<std::wstring> words = {L"prog", L"caf\u00E9", L"raw \xDCFF", L""};
    NarrowArgv fromVector(words);
    // The list only borrows the characters of words, so words has to outlive it. The null at the
    // end marks its length.
    std::vector<const wchar_t*> list;
    for (const auto& w : words)
        list.push_back(w.c_str());
    list.push_back(nullptr);
    NarrowArgv fromList(list.data());
    const char* expected[] = {"prog", "caf\xC3\xA9", "raw \xFF", ""};
    for (const NarrowArgv* argv : {&fromVector, &fromList}) {
        ASSERT_EQ(argv->size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_STREQ(argv->argv()[i], expected[i]);
        // The array needs a null after its last word, as exec expects. An empty word is still a
        // word and does not end the list.
        EXPECT_EQ(argv->argv()[4], nullptr);
    }
    // The cast selects the constructor that takes a pointer list. Even with no words, argv() gives
    // an array holding the closing null.
    NarrowArgv empty(static_cast<const wchar_t* const*>(nullptr));
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.argv()[0], nullptr);
}

TEST(PlatformLayer, ExecReturnsOnlyWhenTheProgramCannotStart) {
    ScratchFolder scratch;
    const wchar_t* none[] = {L"missing", nullptr};
    errno = 0;
    EXPECT_EQ(wexecv(toWideString((scratch / "missing").c_str()).c_str(), none), -1);
    EXPECT_EQ(errno, ENOENT);

    // A started program replaces the child: its status is the program's, and
    // it got every argument byte for byte.
    std::wstring out = toWideString((scratch / "out").c_str());
    // The word after the script becomes $0, so the accented text is $1 and the output path $2. The
    // script writes its argument to a file, where the bytes can be compared.
    const wchar_t* arguments[] = {
        L"sh",       L"-c",  L"printf %s \"$1\" > \"$2\"; exit 7", L"sh", L"caf\u00E9 \xDCFF",
        out.c_str(), nullptr};
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        wexecv(L"/bin/sh", arguments);
        // Reached only if exec failed. Without it the child would go on running the tests as a
        // second copy; 127 cannot be mistaken for the script's 7.
        _exit(127);
    }
    int status = waitFor(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(readFile(scratch / "out"), "caf\xC3\xA9 \xFF");
}

TEST(PlatformLayer, TemporaryFolderIsPrivateAndKept) {
    const wchar_t* before = getTempDirectory();
    const wchar_t* folder = initTempDirectory();
    ASSERT_NE(folder, nullptr);
    // The pointers themselves are compared: initializing also makes the new folder the current
    // one.
    EXPECT_EQ(getTempDirectory(), folder);
    struct stat st;
    ASSERT_EQ(wstat(folder, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the permission and special bits, so 0700 means access for the owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(std::wstring(initTempDirectory()), folder); // one folder per process

    std::wstring chosen = L"/somewhere/else";
    const wchar_t* stored = setTempDirectory(chosen.c_str());
    EXPECT_NE(stored, chosen.c_str()); // a copy
    EXPECT_STREQ(getTempDirectory(), L"/somewhere/else");
    EXPECT_STREQ(folder, utf8Decode(privateTempFolder()).c_str()); // earlier results stay valid
    // The setting is process-wide, so the earlier value goes back. The temporary string lives
    // until the call ends, which is enough because the setter keeps a copy.
    setTempDirectory(before ? std::wstring(before).c_str() : nullptr);
}

TEST(PlatformLayer, DesktopFolders) {
    std::wstring resources = getResourcesDirectory();
    const std::wstring suffix = L"/Contents/Resources";
    // The lengths are unsigned, so on a shorter path the subtraction below would wrap round; the
    // test stops here instead.
    ASSERT_GT(resources.size(), suffix.size());
    EXPECT_EQ(resources.substr(resources.size() - suffix.size()), suffix);

    ScopedEnv dataHome("XDG_DATA_HOME", "/data/caf\xC3\xA9");
    EXPECT_EQ(getApplicationSupportDirectory(), L"/data/caf\u00E9/Tonvale");
}

TEST(PlatformLayer, HostNameRule) {
    // The capacity includes the terminator, so 5 leaves room for "aver". The name is cut first and
    // the suffix removed afterwards: "ab.localhost" at 9 becomes "ab.local" and then "ab". The
    // suffix has to end the text, so "studio.localnet" keeps it.
    struct Case {
        std::wstring name;
        size_t capacity;
        std::wstring expected;
    } cases[] = {
        {L"studio.local", 64, L"studio"},
        {L"studio", 64, L"studio"},
        {L"studio.localnet", 64, L"studio.localnet"},
        {L".local", 64, L""},
        {L"averylongname", 5, L"aver"}, // cut to fit, terminator included
        {L"ab.localhost", 9, L"ab"},    // the cut copy ends in ".local"
        {L"x", 1, L""},
    };
    for (const auto& c : cases) {
        wchar_t buffer[64];
        // The filler makes any character visible that the call failed to write.
        wmemset(buffer, L'#', 64);
        copyHostName(c.name, buffer, c.capacity);
        EXPECT_EQ(std::wstring(buffer), c.expected) << c.name << " " << c.capacity;
    }
    wchar_t untouched[2] = {L'#', L'\0'};
    // With no room at all not even a terminator is written, and a null buffer is left alone.
    copyHostName(L"studio", untouched, 0);
    EXPECT_EQ(untouched[0], L'#');
    copyHostName(L"studio", nullptr, 10);

    wchar_t buffer[256];
    getHostName(buffer, 256);
    EXPECT_LT(wcslen(buffer), 256u);
}

TEST(PlatformLayer, VolumeSizesAndFileSpecs) {
    ScratchFolder scratch;
    std::wstring missing = toWideString((scratch / "missing").c_str());
    // Starting from 1 shows that a failure sets both sizes to 0 and does not just leave them.
    uint64_t total = 1, available = 1;
    EXPECT_FALSE(getVolumeSizes(missing.c_str(), total, available));
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(available, 0u);
    total = available = 1;
    EXPECT_FALSE(getVolumeSizes(nullptr, total, available));
    EXPECT_EQ(total + available, 0u);
    EXPECT_TRUE(getVolumeSizes(toWideString(scratch.path().c_str()).c_str(), total, available));
    EXPECT_GT(total, 0u);
    EXPECT_TRUE(getVolumeSizes(L"~", total, available));

    FSSpec spec;
    EXPECT_NE(pathToFSSpec((scratch / "missing").c_str(), &spec), 0);
    EXPECT_EQ(pathToFSSpec(scratch.path().c_str(), &spec), 0);

    // Media are added behind the entries already in the list. How many are found depends on the
    // machine, so only the first entry is checked.
    std::vector<std::wstring> media = {L"kept"};
    getRemovableMedia(media);
    EXPECT_EQ(media[0], L"kept");
}

TEST(PlatformLayer, TrashTakesWidePaths) {
    ScratchFolder scratch;
    // The trash lies below the data folder, so pointing that at the scratch folder keeps the test
    // out of the user's own trash.
    ScopedEnv dataHome("XDG_DATA_HOME", (scratch / "data").c_str());
    std::string file = scratch / "caf\xC3\xA9.mp3";
    std::ofstream(file) << "x";
    EXPECT_TRUE(moveFileToTrash(toWideString(file.c_str()).c_str()));
    EXPECT_EQ(readFile(scratch / "data/Trash/files/caf\xC3\xA9.mp3"), "x");
    EXPECT_FALSE(moveFileToTrash(nullptr));
    EXPECT_FALSE(moveFileToTrash(L""));
}

TEST(PlatformLayer, PoolTextsLiveUntilTheirPoolIsReleased) {
    AutoreleasePool* pool = createAutoreleasePool();
    // Counted after the pool was created, so it includes this pool and must be one lower once the
    // pool is released.
    size_t open = AutoreleasePool::openCount();
    const char* narrow = toCString(L"caf\u00E9");
    const wchar_t* wide = fromNSString("caf\xC3\xA9");
    EXPECT_STREQ(narrow, "caf\xC3\xA9");
    EXPECT_STREQ(wide, L"caf\u00E9");
    // Each conversion has placed one block in the innermost pool. Both texts become invalid with
    // the release below, so they are compared before it.
    EXPECT_EQ(pool->blockCount(), 2u);
    releaseAutoreleasePool(pool);
    EXPECT_EQ(AutoreleasePool::openCount(), open - 1);
}
