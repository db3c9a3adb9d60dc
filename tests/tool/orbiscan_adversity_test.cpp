// The tool tried as an adversary would: special files where songs and caches
// should be, signals part-way through a run, a failing server, unreadable
// files. Nothing hangs, nothing of the user's work is lost, and every failure
// is told in words on standard error.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/tool/mounted_folder.h"
#include "tests/tool/run_fixtures.h"
#include "tests/tool/tool_child.h"

namespace {

// The tool sha1sum prints 40 hexadecimal digits before the file name, and just those are kept. The
// result is empty when the command cannot be started or prints nothing. The path goes into single
// quotes for the shell, so it must not contain one.
std::string sha1Of(const std::string& path) {
    std::string out;
    FILE* pipe = popen(("sha1sum '" + path + "'").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[128];
    if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out.assign(buffer, 40);
    pclose(pipe);
    return out;
}

// A copy of the tool whose helper, on its first run, turns every other song
// of the folder into a FIFO: the songs were added as files and are FIFOs
// when their turn comes.
std::string fifoMakingTool(const ScratchFolder& folder, const std::string& songs) {
    // The copied tool gets a folder of its own, with the script under the helper's name beside it
    // and a link to the built tool's Contents folder, so the real build stays untouched.
    const std::string bin = folder / "bin";
    mkdir(bin.c_str(), 0700);
    std::string built = ORBISCAN_PATH;
    std::string resources = built.substr(0, built.rfind('/')) + "/Contents";
    // The marker file "turned" makes the conversion happen on the first call only. The song in the
    // second argument is spared, so the call under way still has a regular file to work on. The
    // script then becomes the real helper with the same arguments.
    std::ofstream(bin + "/acoustor")
        << "#!/bin/sh\nif [ ! -e '" << folder / "turned"
        << "' ]; then\n  touch '" << folder / "turned"
        << "'\n  for f in '" << songs
        << "'/*.wav; do\n    if [ \"$f\" != \"$2\" ]; then rm -f \"$f\"; mkfifo \"$f\"; fi\n"
           "  done\nfi\nexec '"
        << ACOUSTOR_PATH << "' \"$@\"\n";
    std::string make = "cp '" + built + "' '" + bin + "/orbiscan' && ln -sfn '" + resources +
                       "' '" + bin + "/Contents' && chmod 700 '" + bin + "/acoustor'";
    // An empty path means the copy could not be made; the caller must check before running it.
    return std::system(make.c_str()) == 0 ? bin + "/orbiscan" : "";
}

const char* signalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// Uses lstat, which looks at the link itself; stat would follow it and fail on both a looping and
// a dangling link.
bool isLink(const std::string& path) {
    struct stat record;
    return lstat(path.c_str(), &record) == 0 && S_ISLNK(record.st_mode);
}

} // namespace

// Opening a FIFO for reading blocks until a writer comes, and none ever does here, so a tool that
// trusted its earlier look at the file would hang until the limit.
TEST(OrbiscanSpecialFiles, ASongThatBecameAFifoFailsAloneAndTheRunEnds) {
    ScratchFolder folder;
    mkdir((folder / "songs").c_str(), 0700);
    writeWave(folder / "songs/a.wav", 8000 * 12);
    // The different length keeps the two songs from being the same file twice.
    writeWave(folder / "songs/b.wav", 8000 * 12 + 5);
    const std::string tool = fifoMakingTool(folder, folder / "songs");
    ASSERT_FALSE(tool.empty());
    StandinServer server;
    ASSERT_NE(server.port(), 0);
    ToolChild::Options options;
    options.program = tool;
    ToolRun run = runBounded(
        {kTestKey, "-host", address(server.port()), "-xml", "-r", folder / "songs"}, 60, options);
    // A status of -1 stands for a run that outlived its limit, so it is ruled out before the
    // status is judged.
    ASSERT_NE(run.status, -1) << "the run hung on a FIFO\n" << run.err;
    // One failed song does not make the run fail, and both songs still count in the document.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(isWellFormedXml(run.out)) << run.out;
    EXPECT_TRUE(has(run.out, "<orbiscan songs=\"2\">")) << run.out;
    EXPECT_TRUE(has(run.err, "it is a FIFO, not a regular file")) << run.err;
}

TEST(OrbiscanSpecialFiles, ACachePathThatIsNoRegularFileIsRefusedAndLeftAsItIs) {
    ScratchFolder folder;
    const std::string song = folder / "a.wav";
    writeWave(song, 800);
    mkfifo((folder / "fifo.tqlib").c_str(), 0600);
    // The link names itself, so following it never ends and the system gives up with ELOOP, whose
    // text the table below expects. The next link's target is never created.
    symlink("loop.tqlib", (folder / "loop.tqlib").c_str());
    symlink("missing.tqlib", (folder / "dangling.tqlib").c_str());
    struct Case {
        const char* name;
        const char* why;
    };
    const Case cases[] = {
        {"fifo.tqlib", "it is a FIFO, not a regular file"},
        {"loop.tqlib", "Too many levels of symbolic links"},
        {"dangling.tqlib", "it is a symbolic link to a missing file"},
    };
    // A cache that cannot be used ends the run with status 1, unlike a bad song, which leaves it
    // at 0. The failure is told twice: the plain statement on standard output and the reason on
    // standard error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cache = folder / c.name;
        ToolRun run =
            runBounded({kTestKey, "-host", kNowhere, "-noanalysis", "-tqlib=" + cache, song}, 20);
        ASSERT_NE(run.status, -1) << "the run hung";
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(has(run.out, "Unable to read cache file: " + cache + "\n")) << run.out;
        EXPECT_TRUE(has(run.err, "orbiscan: " + cache + ": " + c.why)) << run.err;
        struct stat record;
        if (std::string(c.name) == "fifo.tqlib")
            EXPECT_TRUE(stat(cache.c_str(), &record) == 0 && S_ISFIFO(record.st_mode));
        else
            EXPECT_TRUE(isLink(cache));
        // Saving through the dangling link would have created its target, so the target must still
        // be missing.
        EXPECT_FALSE(stat((folder / "missing.tqlib").c_str(), &record) == 0);
    }

    // A link to a cache is followed: the run through it finds the song there.
    const std::string real = folder / "real.tqlib";
    // This run creates the cache that the link then points to.
    ToolRun first =
        runBounded({kTestKey, "-host", kNowhere, "-noanalysis", "-tqlib=" + real, song}, 20);
    EXPECT_EQ(first.status, 0) << first.err;
    symlink("real.tqlib", (folder / "valid.tqlib").c_str());
    // The song argument does not exist, so the one song counted can have come only from the cache
    // behind the link.
    ToolRun second = runBounded({kTestKey, "-host", kNowhere, "-noanalysis",
                                 "-tqlib=" + folder / "valid.tqlib", folder / "none.wav"},
                                20);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(has(second.out, "Songs to be scanned: 1\n")) << second.out;
}

TEST(OrbiscanSpecialFiles, ArgumentsThatGiveNoSongSayWhy) {
    ScratchFolder folder;
    mkfifo((folder / "pipe.wav").c_str(), 0600);
    // Both files hold ordinary WAVE data, so what rules them out is the name: one has no
    // extension, the other an empty one.
    writeWave(folder / "noext", 800);
    writeWave(folder / "dot.", 800);
    struct Case {
        const char* name;
        const char* why;
    };
    const Case cases[] = {
        {"pipe.wav", "it is a FIFO, not a regular file"},
        {"noext", "not an audio file of a known format"},
        {"dot.", "not an audio file of a known format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An argument that gives no song is told but is no failure of the run, which goes on with
        // nothing to scan and ends with 0.
        ToolRun run = runBounded({kTestKey, "-host", kNowhere, folder / c.name}, 20);
        ASSERT_NE(run.status, -1) << "the run hung";
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(has(run.out, "Songs to be scanned: 0\n")) << run.out;
        EXPECT_TRUE(has(run.err, "Unable to add " + folder / c.name + ": " + c.why)) << run.err;
    }
}

// The parameter is the signal's number.
class OrbiscanInterrupted : public ::testing::TestWithParam<int> {};

// The run is signalled once the server has seen some fingerprint requests, and must then end by
// itself with its cache saved. A second run with the same arguments shows what that cache kept.
TEST_P(OrbiscanInterrupted, TheRunStopsPartWayAndKeepsWhatItIdentified) {
    const int signal = GetParam();
    ScratchFolder folder;
    // The tool's temporary files get a folder of their own, apart from the cache and the scenario,
    // so that it can be checked for being empty afterwards.
    ScratchFolder temporary;
    ScratchFolder songFolder;
    // Thirty songs leave plenty of work after the fourth request, so the signal lands in the
    // middle of the run.
    const std::vector<std::string> songs = makeSongs(songFolder, 30);
    ASSERT_EQ(songs.size(), 30u);
    StandinServer server({"--scenario", identifyByFingerprintScenario(folder)});
    ASSERT_NE(server.port(), 0);
    const std::string cache = folder / "lib.tqlib";
    const std::vector<std::string> args{kTestKey, "-host",           address(server.port()),
                                        "-r",     "-tqlib=" + cache, songFolder.path()};
    ToolChild::Options options;
    options.tmpdir = temporary.path();
    ToolChild child(args, options);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Four requests make it likely that some answers have been taken in. The loop also ends when
    // the child does or after a minute, and the assertion after it tells an early end from a
    // timely signal.
    while (countClass(server, "FPLookupRequest") < 4 && child.running() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(child.running()) << "the run ended before the signal";
    // Ctrl-C and a closed terminal reach the whole group, helper included; a
    // service manager's SIGTERM the tool alone.
    if (signal == SIGTERM)
        kill(child.pid(), SIGTERM);
    else
        kill(-child.pid(), signal);
    ToolRun run = child.finish(30);
    ASSERT_NE(run.status, -1) << "the interrupted run did not end";
    // The shell's convention for a signalled process: 130 for SIGINT, 143 for SIGTERM, 129 for
    // SIGHUP.
    EXPECT_EQ(run.status, 128 + signal) << run.err;
    EXPECT_TRUE(has(run.err, std::string("orbiscan: the run was interrupted by ") +
                                 signalName(signal) + "; the cache was saved\n"))
        << run.err;
    EXPECT_TRUE(has(run.out, "Songs to be scanned: 30\n")) << run.out;
    // No private temporary folder is left behind.
    EXPECT_TRUE(isEmptyFolder(temporary.path()));

    // A song counts as identified when the line after its path gives an identifier. At least one
    // must be, or the second run would prove nothing, and not all, or nothing was interrupted.
    std::vector<std::string> identified;
    for (const std::string& song : songs)
        if (has(run.out, song + "\n orbin: ")) identified.push_back(song);
    ASSERT_FALSE(identified.empty()) << run.out;
    EXPECT_LT(identified.size(), songs.size()) << "the signal came after the last song";

    // The second run asks nothing about the songs the first identified.
    const size_t before = server.records().size();
    ToolRun again = runBounded(args, 120);
    EXPECT_EQ(again.status, 0) << again.err;
    std::vector<std::string> records = server.records();
    // The server keeps the requests of both runs in one list, so those of the first are cut off
    // and the search below sees only the second's.
    records.erase(records.begin(), records.begin() + static_cast<long>(before));
    for (const std::string& song : identified) {
        EXPECT_TRUE(has(again.out, song + "\n orbin: ")) << song;
        // The file's digest is what ties a request to its song, so finding it in a new record
        // means the song was asked about again.
        const std::string digest = sha1Of(song);
        for (const std::string& record : records)
            EXPECT_FALSE(has(record, digest)) << song << " was asked about again: " << record;
    }
    // Between them the two runs leave no song out: those cut off by the signal are identified now.
    for (const std::string& song : songs)
        EXPECT_TRUE(has(again.out, song + "\n orbin: ")) << again.out;
}

INSTANTIATE_TEST_SUITE_P(EverySignal, OrbiscanInterrupted,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// The server accepts the request and then stays silent for 60 s, so the tool is blocked in a wait
// when the signal comes.
TEST(OrbiscanInterruptedWait, ASignalDoesNotSitOutASilentServer) {
    ScratchFolder folder;
    const std::vector<std::string> songs = makeSongs(folder, 1);
    ASSERT_EQ(songs.size(), 1u);
    StandinServer server({"--fault", "stall", "--stall-seconds", "60"});
    ASSERT_NE(server.port(), 0);
    ToolChild child(
        {kTestKey, "-host", address(server.port()), "-tqlib=" + folder / "lib.tqlib", songs[0]},
        ToolChild::Options());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A recorded request shows that the tool has sent its question and has only the answer to wait
    // for.
    while (server.records().empty() && child.running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(child.running());
    // A negative number addresses the whole process group led by the child, as Ctrl-C in a
    // terminal would.
    kill(-child.pid(), SIGINT);
    // Well inside the 30 s the socket would wait.
    ToolRun run = child.finish(10);
    ASSERT_NE(run.status, -1) << "the run sat out the silent server";
    // 128 plus 2, the number of SIGINT.
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_TRUE(has(run.err, "orbiscan: the run was interrupted by SIGINT; the cache was saved\n"))
        << run.err;
}

// Each case runs two songs against a server with one fault. Standard output must stay a whole
// document without any of the error text, and standard error must name the server's address and
// the reason.
TEST(OrbiscanServerFaults, EveryFaultIsToldOnceWithTheAddressAndTheDocumentStaysWhole) {
    ScratchFolder folder;
    // Two songs give at least two failures of the same kind: one to be told in full and one to be
    // counted.
    const std::vector<std::string> songs = makeSongs(folder, 2);
    ASSERT_EQ(songs.size(), 2u);
    struct Case {
        const char* what;
        std::vector<std::string> server; // empty: nothing listens (port 9)
        std::string why;
    };
    // The lengths sit at the edges: 2147483647 is the largest signed 32-bit number, -1 the nearest
    // below zero, and 16777217 one more than 2 to the power 24.
    const Case cases[] = {
        {"refused", {}, "no connection: Connection refused"},
        {"close", {"--fault", "close"}, "the server closed the connection before its answer"},
        {"a delay, then close",
         {"--fault", "stall", "--stall-seconds", "1"},
         "the server closed the connection before its answer"},
        {"short-frame",
         {"--fault", "short-frame"},
         "the server closed the connection in the middle of its answer"},
        {"short-body", {"--fault", "short-body"}, "a malformed reply of class SongResponse"},
        {"huge-length", {"--fault", "huge-length"}, "a malformed reply (length 2147483647"},
        {"negative-length", {"--fault", "negative-length"}, "a malformed reply (length -1"},
        {"zero-length", {"--fault", "zero-length"}, "a malformed reply (reply too short)"},
        {"over-cap", {"--fault", "over-cap"}, "a malformed reply (length 16777217"},
        {"wrong-class",
         {"--fault", "wrong-class"},
         "a reply of the wrong class (BogusResponse where SongResponse was expected)"},
        {"wrong-version",
         {"--fault", "wrong-version"},
         "a malformed reply of class SongResponse (unsupported version)"},
        {"error", {"--fault", "error"}, "an error reply (scenario error, code 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stays null in the refused case, where the port remains 9; otherwise it lives until the
        // end of this round, so the server outlasts the run.
        std::unique_ptr<StandinServer> server;
        int port = 9;
        if (!c.server.empty()) {
            server = std::make_unique<StandinServer>(c.server);
            ASSERT_NE(server->port(), 0);
            port = server->port();
        }
        ToolRun run = runBounded(
            {kTestKey, "-host", address(port), "-xml", "-noanalysis", songs[0], songs[1]}, 60);
        ASSERT_NE(run.status, -1) << "the run hung";
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(isWellFormedXml(run.out)) << run.out;
        EXPECT_FALSE(has(run.out, "identification server")) << run.out;
        const std::string line = "orbiscan: identification server " + address(port) + ": " + c.why;
        EXPECT_TRUE(has(run.err, line)) << run.err;
        // The first of its kind only; the others are counted at the end.
        EXPECT_EQ(run.err.find(line), run.err.rfind(line)) << run.err;
        EXPECT_TRUE(has(run.err, "further failure")) << run.err;
    }

    // A name with spaces cannot be resolved, so the failure comes before any connection is tried.
    ToolRun unknown =
        runBounded({kTestKey, "-host", "no such host:9", "-xml", "-noanalysis", songs[0]}, 60);
    EXPECT_EQ(unknown.status, 0);
    EXPECT_TRUE(isWellFormedXml(unknown.out)) << unknown.out;
    EXPECT_TRUE(
        has(unknown.err, "orbiscan: identification server no such host:9: unknown host name"))
        << unknown.err;
}

// The answer would identify the song if it were accepted: it comes after 40 s, while the tool
// waits 30 s.
TEST(OrbiscanServerFaults, AnAnswerLaterThanTheReceiveTimeOutIsNotTaken) {
    ScratchFolder folder;
    const std::vector<std::string> songs = makeSongs(folder, 1);
    ASSERT_EQ(songs.size(), 1u);
    // Only the first answer, the file-digest look-up's, names the song, and
    // it comes 40 s late.
    const std::string scenario =
        identifyingScenario(folder, "SHALookupRequest", ", \"faults\": {\"1\": \"late\"}");
    StandinServer server({"--scenario", scenario, "--stall-seconds", "40"});
    ASSERT_NE(server.port(), 0);
    ToolRun run =
        runBounded({kTestKey, "-host", address(server.port()), "-noanalysis", songs[0]}, 150);
    ASSERT_NE(run.status, -1) << "the run hung";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.err, "orbiscan: identification server " + address(server.port()) +
                                 ": time-out: no answer within 30 s before its answer"))
        << run.err;
    // The song is still listed but without an identifier, which shows that the late answer was
    // dropped and not matched to a later request.
    EXPECT_TRUE(has(run.out, songs[0] + "\n")) << run.out;
    EXPECT_FALSE(has(run.out, "orbin:")) << run.out;
    const std::vector<std::string> records = server.records();
    ASSERT_FALSE(records.empty());
    // Confirms that the delay fell on the one answer that names the song; otherwise the missing
    // identifier would prove nothing.
    EXPECT_EQ(jsonValue(records[0], "class"), "\"SHALookupRequest\"");
    EXPECT_EQ(jsonValue(records[0], "fault"), "\"late\"");
}

// The tool runs as another user because root passes permission checks and would read the closed
// files anyway.
TEST(OrbiscanUnreadable, FilesTheUserMayNotReadAreToldWithTheReason) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody to run the tool as";
    ScratchFolder folder;
    // The other user must be able to enter this folder, or each path would fail here and not at
    // the file or folder under test.
    chmod(folder.path().c_str(), 0755);
    const std::string song = folder / "closed.wav";
    writeWave(song, 8000 * 12);
    chmod(song.c_str(), 0);
    mkdir((folder / "shut").c_str(), 0755);
    writeWave(folder / "shut/inside.wav", 800);
    // Closed only after the file inside was written, since a test run without root could not write
    // there any more.
    chmod((folder / "shut").c_str(), 0);
    ToolChild::Options options = asOtherUser(folder, *nobody);
    options.cwd = folder.path();
    // With digests the file is first read by the tool, without them by the helper.
    const std::pair<const char*, std::string> ways[] = {
        {"-data", "Unable to read " + song + ": Permission denied"},
        {"-nosha", "Unable to process " + song + ": Permission denied"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        ToolRun run =
            runBounded({kTestKey, "-host", kNowhere, way.first, song, folder / "shut/inside.wav"},
                       60, options);
        // Status 125 is taken as a failed change of user, so the test is skipped, not failed.
        if (run.status == 125) GTEST_SKIP() << "the test cannot drop its privileges";
        ASSERT_NE(run.status, -1) << "the run hung";
        EXPECT_EQ(run.status, 0) << run.err;
        // Inside a closed folder the tool cannot even see the file, so standard output calls it
        // missing while standard error gives the real reason.
        EXPECT_TRUE(has(run.out, "No such file: " + folder / "shut/inside.wav\n")) << run.out;
        EXPECT_TRUE(has(run.err, "orbiscan: " + folder / "shut/inside.wav: Permission denied"))
            << run.err;
        EXPECT_TRUE(has(run.err, way.second)) << run.err;
    }
    // Opened again so that the scratch folder's contents can be removed.
    chmod((folder / "shut").c_str(), 0755);
}

TEST(OrbiscanTagSaves, ARefusedSaveSaysWhyWithoutTheLog) {
    ScratchFolder folder;
    const std::string song = folder / "chunky.wav";
    writeWave(song, 8000 * 12);
    // A chunk behind the audio: the tag cannot go to the end of the file.
    std::ofstream(song, std::ios::binary | std::ios::app) << std::string("LIST\4\0\0\0abcd", 12);
    // The copy is taken with the extra chunk in place: a four-letter name, the length 4 in
    // little-endian order and four bytes of data, 12 in all.
    const std::string before = readFile(song);
    StandinServer server({"--scenario", identifyByFingerprintScenario(folder)});
    ASSERT_NE(server.port(), 0);
    ToolRun run = runBounded({kTestKey, "-host", address(server.port()), "-archive", song}, 60);
    // Identification and saving are separate: the song gets its identifier in the output and the
    // run succeeds, though its tags were refused.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.out, song + "\n orbin: ")) << run.out;
    EXPECT_TRUE(has(run.err, "orbiscan: tags not saved in " + song +
                                 ": the WAVE file has chunks behind its audio"))
        << run.err;
    EXPECT_EQ(readFile(song), before);
}

TEST(OrbiscanUnreadable, AFolderTheWalkMayNotReadIsToldAndTheRestIsAdded) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody to run the tool as";
    ScratchFolder folder;
    chmod(folder.path().c_str(), 0755);
    const std::string tree = folder / "tree";
    // Parents come before their children, because mkdir creates one level at a time.
    for (const char* name : {"tree", "tree/open", "tree/shut", "tree/shut2"})
        mkdir((folder / name).c_str(), 0755);
    writeWave(tree + "/open/a.wav", 800);
    writeWave(tree + "/shut/b.wav", 800);
    writeWave(tree + "/shut2/c.wav", 800);
    chmod((tree + "/shut").c_str(), 0);
    chmod((tree + "/shut2").c_str(), 0);
    ToolChild::Options options = asOtherUser(folder, *nobody);
    options.cwd = folder.path();
    ToolRun run =
        runBounded({kTestKey, "-host", kNowhere, "-noanalysis", "-r", tree}, 60, options);
    // The folders are opened again before the possible skip below, so that clean-up can enter them
    // on every way out.
    chmod((tree + "/shut").c_str(), 0755);
    chmod((tree + "/shut2").c_str(), 0755);
    if (run.status == 125) GTEST_SKIP() << "the test cannot drop its privileges";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.out, tree + "/open/a.wav")) << run.out;
    EXPECT_FALSE(has(run.out, "b.wav")) << run.out;
    // The first such folder is named; the others are counted.
    const std::string told = "orbiscan: cannot read the folder " + tree + "/shut";
    // The text ends before any colon, so it matches both shut and shut2. Finding the same position
    // from the front and from the back means just one of them was named, whichever the walk met
    // first.
    EXPECT_EQ(run.err.find(told), run.err.rfind(told)) << run.err;
    EXPECT_TRUE(has(run.err, ": Permission denied\n")) << run.err;
    // Two closed folders less the one named leaves one to count.
    EXPECT_TRUE(has(run.err, "orbiscan: 1 further failure of this kind: unreadable folders"))
        << run.err;
}

TEST(OrbiscanTagSaves, SavesOnAFullDiskSayWhyAndLeaveTheSongsWhole) {
    // One mebibyte is enough for both songs and quickly filled. The scenario and the intermediate
    // tone go to the ordinary folder, because nothing more fits here once it is full.
    MountedFolder full(1 << 20);
    if (!full.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    ScratchFolder folder;
    const std::string wave = full / "song.wav";
    const std::string mp3 = full / "song.mp3";
    writeWave(wave, 8000 * 12);
    const std::string make = "sox -D -n -r 22050 -c 1 -b 16 '" + folder / "tone.wav" +
                             "' synth 12 sine 330 2>/dev/null && lame --quiet '" +
                             folder / "tone.wav" + "' '" + mp3 + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // Must come after both songs are made, since they need the room, and before the run, which has
    // to find none left.
    ASSERT_TRUE(full.fill());
    const std::string waveBefore = readFile(wave);
    const std::string mp3Before = readFile(mp3);
    StandinServer server({"--scenario", identifyByFingerprintScenario(folder)});
    ASSERT_NE(server.port(), 0);

    ToolRun run =
        runBounded({kTestKey, "-host", address(server.port()), "-archive", wave, mp3}, 120);
    EXPECT_EQ(run.status, 0) << run.err;
    // Both formats are tried because each has tags of its own to save, and both must report the
    // same reason.
    for (const std::string& song : {wave, mp3}) {
        EXPECT_TRUE(has(run.out, song + "\n orbin: ")) << run.out;
        EXPECT_TRUE(has(run.err, "orbiscan: cannot write the new version of (" + song +
                                     "): No space left on device\n"))
            << run.err;
    }
    // Byte for byte the same: a save that ran out of room must not have touched the original.
    EXPECT_EQ(readFile(wave), waveBefore);
    EXPECT_EQ(readFile(mp3), mp3Before);
}
