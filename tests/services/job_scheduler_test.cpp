// The scheduler's queue rules and the whole road of a song through the jobs:
// file digests, the helper's fingerprint and analysis, and the server.

#include "services/job_scheduler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "audiofiles/flac_format.h"
#include "audiofiles/library_format_lookup.h"
#include "audiofiles/ogg_format.h"
#include "audiofiles/quicktime_format.h"
#include "audiofiles/wave_format.h"
#include "captured_notices.h"
#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "library/files/engine_adding.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "services/helper_failures.h"
#include "services/helper_process.h"
#include "services/job.h"
#include "services/song_lookups.h"
#include "services/worker_thread.h"
#include "song_fixtures.h"
#include "standin_fixture.h"

using Tonvale::Song;

namespace {

// The single quotes keep the shell from expanding anything in the text. A quote inside it closes
// the string, adds an escaped quote and opens the string again, so it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The shell's exit status must be 0. A missing tool, a failing command and a shell that cannot be
// started all count as false, and since the output is thrown away, the caller learns no more than
// that.
bool run(const std::string& command) {
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The bytes are read as unsigned char because a plain char may be negative and would then index in
// front of the digits. The byte 0xAF gives "af", high half first.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// tail counts bytes from 1, hence skip + 1: a skip of 0 hashes the whole file and a skip of 267
// starts at byte 268. sha1sum prints 40 hex digits and then a file name, so the first 40
// characters are the digest.
std::string sha1Of(const std::string& path, size_t skip = 0) {
    const std::string command =
        "tail -c +" + std::to_string(skip + 1) + " " + shellQuote(path) + " | sha1sum";
    FILE* pipe = popen(command.c_str(), "r");
    char line[128] = {};
    // When the pipe cannot be opened or gives no line, the buffer is cleared and the result is
    // empty, which matches no digest.
    if (!pipe || !fgets(line, sizeof line, pipe)) line[0] = 0;
    if (pipe) pclose(pipe);
    return std::string(line).substr(0, 40);
}

// The size of a leading ID3v2 tag, 0 without one.
size_t id3Size(const std::string& bytes) {
    // The tag header is ten bytes long, so anything shorter cannot hold one.
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) return 0;
    size_t size = 0;
    // The last four header bytes carry seven bits each, highest first. The bytes 0, 0, 2, 1 give 2
    // * 128 + 1 = 257, and with the header itself the audio starts at byte 267.
    for (int i = 6; i < 10; ++i)
        size = (size << 7) | (static_cast<unsigned char>(bytes[i]) & 0x7f);
    return 10 + size;
}

std::string acoustorFolder() {
    const std::string path = ACOUSTOR_PATH;
    return path.substr(0, path.rfind('/'));
}

// What the helper itself writes for a file: the record's bytes after the version.
std::string helperRecord(const ScratchFolder& folder, const std::string& verb,
                         const std::string& audio) {
    // The verb is part of the output name, so the fp and analyze records of one folder do not
    // overwrite each other.
    const std::string out = folder / (verb + ".record");
    if (!run(shellQuote(ACOUSTOR_PATH) + " " + verb + " " + shellQuote(audio) + " " + out))
        return std::string();
    // An empty record is returned as it is, because substr(1) on an empty string throws.
    const std::string bytes = readFile(out);
    return bytes.empty() ? bytes : bytes.substr(1);
}

// A 12-second stereo chord of the given format, tagged with its title.
std::string makeSong(const ScratchFolder& folder, const std::string& extension) {
    // The tone is always made as a wave file first and the other formats are encoded from it. The
    // result is empty when a tool is missing or fails, which the tests check before they go on.
    const std::string wav = folder / "source.wav";
    const std::string out = folder / ("song." + extension);
    // -D turns off dithering and -R fixes sox's random numbers, so the source samples come out the
    // same on each run.
    if (!run("sox -D -R -q -r 44100 -n -b 16 -c 2 " + wav + " synth 12 sine 440 sine 660 vol 0.5"))
        return std::string();
    // An extension without a branch below leaves this false and so gives an empty path. The wav
    // branch is a plain copy and adds no title.
    bool made = false;
    if (extension == "wav")
        made = run("cp " + wav + " " + out);
    else if (extension == "flac")
        made = run("flac -s -f -T TITLE=Chord -o " + out + " " + wav);
    else if (extension == "mp3")
        made = run("lame --quiet --id3v2-only --tt Chord " + wav + " " + out);
    else if (extension == "ogg")
        made = run("oggenc -Q -t Chord -o " + out + " " + wav);
    else if (extension == "m4a")
        made = run("ffmpeg -v quiet -y -i " + wav + " -c:a aac -b:a 128k -metadata title=Chord " +
                   out);
    return made ? out : std::string();
}

// Keeps the order in which the server recorded the requests. The values are raw JSON text, so each
// name still has its double quotes, and the expected lists are written that way too.
std::vector<std::string> classes(const StandinServer& server) {
    std::vector<std::string> names;
    for (const std::string& line : server.records())
        names.push_back(jsonValue(line, "class"));
    return names;
}

// SetUp calls this before each test of the fixture, but the registrations belong to the process.
// The static flag makes every call after the first return at once.
void registerFormatsOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    Tonvale::setQuickTimeHandlesMP3(true);
    Tonvale::registerQuickTimeFormat(toWideString(acoustorFolder().c_str()).c_str());
    Tonvale::registerWaveFormat();
    Tonvale::registerFLACFormat();
    Tonvale::registerOggFormat();
    Tonvale::connectLibraryFormatLookup();
}

// The scheduler settings the tool uses, and the helper beside the tests.
struct SchedulerTest : ::testing::Test {
    // The two switches are set after the reset so that it cannot overwrite them. With name and
    // artist lookups off, the tests see just the digest, fingerprint and analysis requests they
    // expect.
    void SetUp() override {
        registerFormatsOnce();
        resetScheduler();
        nameLookupsEnabled = false;
        artistLookupsEnabled = false;
        installHelperCallbacks();
        setHelperDirectory(toWideString(acoustorFolder().c_str()));
    }
    // The queues and settings are globals, so they are reset again here and do not carry over to
    // tests that run without this fixture.
    void TearDown() override { resetScheduler(); }

    // For tests that look at one song or at the queues alone. Tests that loop over cases make
    // their own library for each case, so that flags and fingerprints do not carry over.
    Tonvale::Engine engine{nullptr, false, false};
};

// Takes the song the way the library does when a file is added, and returns null when the path
// yielded none. The callers assert on that before they use it.
Song* addSong(Tonvale::Engine& engine, const std::string& path) {
    Tonvale::SongList found;
    Tonvale::addPath(engine, toWideString(path.c_str()).c_str(), &found, nullptr, nullptr, nullptr,
                     nullptr);
    return found.empty() ? nullptr : found.front();
}

// Each format goes through three cases that differ in how much the server knows: the digest, the
// fingerprint or nothing. The expected requests and helper runs grow by one step from case to
// case, and their contents are compared with digests and records made outside the scheduler.
TEST_F(SchedulerTest, WholeRoadForEveryFormat) {
    // The values 0, 1 and 2 index the expected and helperRuns tables below, so the order here must
    // match theirs.
    enum Known { ByDigest, ByFingerprint, Unknown };
    for (const char* extension : {"wav", "flac", "mp3", "ogg", "m4a"}) {
        ScratchFolder folder;
        const std::string path = makeSong(folder, extension);
        ASSERT_FALSE(path.empty()) << extension;
        const std::string bytes = readFile(path);
        const std::string whole = sha1Of(path);
        const std::string print = hex(helperRecord(folder, "fp", path));
        const std::string values = helperRecord(folder, "analyze", path);
        // 1128 hex digits are 564 bytes. The 70 bytes of the analysis are 35 numbers of two bytes
        // each.
        ASSERT_EQ(print.size(), 1128u) << extension;
        ASSERT_EQ(values.size(), 70u) << extension;
        std::string analysis = "[";
        // Each number is stored high byte first and is signed: the bytes FF FE give 65534, which
        // the cast turns into -2. The text is later searched for in the submitted body, so the
        // comma and space must match the server's JSON exactly.
        for (int i = 0; i < 35; ++i)
            analysis += (i ? ", " : "") + std::to_string(static_cast<int16_t>(
                                              (static_cast<unsigned char>(values[2 * i]) << 8) |
                                              static_cast<unsigned char>(values[2 * i + 1])));
        analysis += "]";

        // A helper beside the real one that notes each verb it is run with.
        const std::string runs = folder / "runs";
        // The script hands all its arguments on and is replaced by the real helper, so output and
        // exit status are the helper's own. The temporary stream closes at the end of the
        // statement, which puts the whole script on disk before it is run.
        std::ofstream(folder / "acoustor") << "#!/bin/sh\necho \"$1\" >> " << shellQuote(runs)
                                           << "\nexec " << shellQuote(ACOUSTOR_PATH) << " \"$@\"\n";
        // A file written through a stream is not executable, and the scheduler could not start it
        // without this.
        chmod((folder / "acoustor").c_str(), 0755);
        setHelperDirectory(toWideString(folder.path().c_str()));

        for (Known known : {ByDigest, ByFingerprint, Unknown}) {
            // The script only appends, so the notes of the case before must go first.
            remove(runs.c_str());
            SCOPED_TRACE(std::string(extension) + " case " + std::to_string(known));
            const std::string record = "{\"number\": 77, \"processed\": true, \"orbin\": \"" +
                                       std::string(32, 'c') +
                                       "\", \"analysis\": " + analysisJson(10) + "}";
            // When the server knows nothing this stays empty, the scenario has no song to match
            // and the road goes on to the submission.
            std::string songs;
            // The match is the digest of the whole file, so the very first request is answered and
            // the helper is not needed.
            if (known == ByDigest)
                songs = "{\"match\": {\"sha1\": \"" + whole + "\"}, \"record\": " + record + "}";
            // Matches whatever is sent, but only in a fingerprint lookup. The digest lookup before
            // it therefore still misses.
            if (known == ByFingerprint)
                songs = "{\"match\": {\"any\": true, \"kinds\": [\"FPLookupRequest\"]}, "
                        "\"record\": " +
                        record + "}";
            ScratchFolder scratch;
            StandinServer server(
                {"--scenario", writeScenario(scratch, "{\"songs\": [" + songs + "]}")});
            ASSERT_NE(server.port(), 0);
            TransportScope scope(server.port());
            // A new library for each case makes the song start without the flags and fingerprint
            // of the case before.
            Tonvale::Engine library(nullptr, false, false);
            Song* song = addSong(library, path);
            ASSERT_NE(song, nullptr);
            ASSERT_GT(song->duration, 9);

            // One song was queued, hence 1. The run is over when the call returns, as the next
            // line checks, so the song and the records can be read without waiting.
            EXPECT_EQ(stuffQueue(library, {song}, startFlagTool, nullptr, nullptr), 1);
            EXPECT_FALSE(workerThreadsRunning());

            const std::vector<std::string> records = server.records();
            const std::vector<std::string> expected[] = {
                {"\"SHALookupRequest\""},
                {"\"SHALookupRequest\"", "\"FPLookupRequest\""},
                {"\"SHALookupRequest\"", "\"FPLookupRequest\"", "\"SubmitAnalysisRequest\""}};
            // This one must stop the test when it fails, because records[1] and records[2] are
            // read below on the strength of it.
            ASSERT_EQ(classes(server), expected[known]);
            const char* helperRuns[] = {"", "fp\n", "fp\nanalyze\n"};
            EXPECT_EQ(readFile(runs), helperRuns[known]);
            const std::string body = jsonValue(records[0], "body");
            EXPECT_NE(body.find("\"sha1\": \"" + whole + "\""), std::string::npos) << body;
            // An mp3 also sends a digest of its audio without the leading tag. lame was told to
            // write only an ID3v2 tag, so skipping that one leaves just the audio, with no second
            // tag at the end.
            if (std::string(extension) == "mp3") {
                const std::string audio = sha1Of(path, id3Size(bytes));
                EXPECT_NE(body.find("\"audio_sha1\": \"" + audio + "\""), std::string::npos);
            }
            // The first 1120 of the 1128 digits are compared, so the last four bytes of the
            // helper's record are not looked for in the request.
            if (known != ByDigest) {
                const std::string lookup = jsonValue(records[1], "body");
                EXPECT_NE(lookup.find(print.substr(0, 1120)), std::string::npos);
            }
            if (known == Unknown) {
                const std::string submit = jsonValue(records[2], "body");
                EXPECT_NE(submit.find(print.substr(0, 1120)), std::string::npos);
                EXPECT_NE(submit.find(analysis), std::string::npos) << submit;
            }
            EXPECT_TRUE(song->flags & Song::Processed);
            EXPECT_TRUE(song->flags & Song::Analyzed);
            EXPECT_FALSE(song->flags & (Song::Failed | Song::AnalyzedLocally));
            // The flag comes with the server's record, so the song the server did not know ends
            // without it although it is analyzed.
            EXPECT_EQ(song->flags & Song::HasOrbin, known == Unknown ? 0u : Song::HasOrbin);
            // A song recognised by its digest never reaches the helper and so has no fingerprint.
            EXPECT_EQ(song->fingerprint != nullptr, known != ByDigest);
        }
    }
}

// A server that refuses, stalls past its time-out or answers garbage leaves the
// song unidentified, its analysis pending, and the run still ends.
TEST_F(SchedulerTest, BadServerLeavesSongsPendingAndTheRunEnds) {
    ScratchFolder folder;
    const std::string path = makeSong(folder, "wav");
    ASSERT_FALSE(path.empty());
    for (const char* fault : {"refused", "stall", "wrong-class", "short-body"}) {
        SCOPED_TRACE(fault);
        // Held by pointer because the refused case has no server, while the others need theirs
        // alive until the run has ended.
        std::unique_ptr<StandinServer> server;
        int port = 0;
        {
            StandinServer closed;
            port = closed.port(); // nobody listens there once it stops
        }
        if (std::string(fault) != "refused") {
            server.reset(new StandinServer({"--fault", fault, "--stall-seconds", "3"}));
            port = server->port();
        }
        TransportScope scope(port);
        // Below the three seconds the server stalls, so the stalled request ends by the deadline
        // and not by a late answer.
        requestDeadlineSeconds = 2;
        Tonvale::Engine library(nullptr, false, false);
        Song* song = addSong(library, path);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(stuffQueue(library, {song}, startFlagTool, nullptr, nullptr), 1);
        EXPECT_FALSE(workerThreadsRunning());
        // The file itself was fine, so the server's trouble must not mark it as failed.
        EXPECT_FALSE(song->flags & (Song::Failed | Song::HasOrbin));
        EXPECT_TRUE(song->flags & Song::AnalyzedLocally); // pending submission
        // The helper makes the fingerprint on this machine, so it is there even when no server
        // answers.
        EXPECT_NE(song->fingerprint, nullptr);
    }
}

// Only a file the helper rejects marks the song as unanalysable; a missing
// helper leaves it to be tried again.
TEST_F(SchedulerTest, HelperFailureMarksTheSongOnlyForABadFile) {
    // Without the digest lookup the helper is the first step. When it fails there is nothing to
    // send, which is why the server must see no request at all.
    fileDigestLookupEnabled = false;
    ScratchFolder folder;
    const std::string good = makeSong(folder, "wav");
    const std::string bad = folder / "noise.wav";
    // The name says wave but the content has no header. The file must still be added as a song, so
    // that it is the helper that turns it down.
    std::ofstream(bad) << std::string(4096, 'x');
    struct Case {
        std::string path;
        bool helperPresent;
        bool markedFailed;
    } cases[] = {{good, false, false}, {bad, true, true}};
    StandinServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.helperPresent ? " with helper" : " without helper"));
        TransportScope scope(server.port());
        // The scratch folder holds only sound files here, so pointing the scheduler at it is the
        // same as having no helper installed.
        setHelperDirectory(
            toWideString((c.helperPresent ? acoustorFolder() : folder.path()).c_str()));
        Tonvale::Engine library(nullptr, false, false);
        Song* song = addSong(library, c.path);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(stuffQueue(library, {song}, startFlagTool, nullptr, nullptr), 1);
        EXPECT_EQ((song->flags & Song::Failed) != 0, c.markedFailed);
        EXPECT_EQ(song->fingerprint, nullptr);
        EXPECT_TRUE(server.records().empty());
    }
}

// A helper that hangs past its job's time-out is killed and said so, and the
// song stays free for a later run; a silent file is marked with the helper's
// reason, not blamed on its decoding.
TEST_F(SchedulerTest, AHungHelperIsToldAndASilentFileKeepsItsReason) {
    fileDigestLookupEnabled = false;
    ScratchFolder folder;
    const std::string tone = makeSong(folder, "wav");
    const std::string silence = folder / "silence.wav";
    // sox's null input has no end of its own, so trim sets the length to 180 seconds.
    ASSERT_TRUE(run("sox -D -n -r 8000 -c 1 -b 16 " + silence + " trim 0 180"));
    // exec makes the sleep take the place of the shell, so killing the started process ends the
    // sleep too. Thirty seconds is far beyond the limit of one second set below.
    std::ofstream(folder / "acoustor") << "#!/bin/sh\nexec sleep 30\n";
    chmod((folder / "acoustor").c_str(), 0700);
    StandinServer server;
    TransportScope scope(server.port());
    jobTimeoutFactor = 0.01; // the floor decides
    helperTimeoutFloorSeconds = 1;
    struct Case {
        std::string path;
        std::string helperFolder;
        bool markedFailed;
        const char* notice; // null: none
        const char* reason;
    } cases[] = {
        {tone, folder.path(), false, "was killed after 1 second, its time limit", ""},
        {silence, acoustorFolder(), true, nullptr, "too little sound to fingerprint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Made anew for each case, so the silent file is not judged by the notice of the hung
        // helper.
        CapturedNotices notices;
        setHelperDirectory(toWideString(c.helperFolder.c_str()));
        Tonvale::Engine library(nullptr, false, false);
        Song* song = addSong(library, c.path);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(stuffQueue(library, {song}, startFlagTool, nullptr, nullptr), 1);
        EXPECT_EQ((song->flags & Song::Failed) != 0, c.markedFailed);
        const std::string text = notices.text();
        if (c.notice)
            EXPECT_NE(text.find(c.notice), std::string::npos) << text;
        else
            EXPECT_EQ(text, "");
        const std::string reason = fileFaultReason(toWideString(c.path.c_str()));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(reason.find("decoded"), std::string::npos) << reason;
    }
    // These are globals that this test has changed by hand, so it also puts them back by hand. The
    // remembered file faults go with them.
    jobTimeoutFactor = 3.0;
    helperTimeoutFloorSeconds = 30;
    forgetFileFaults();
}

// Runs the job on the test's own thread with a worker that has already been told to stop. The song
// must return to the queue unmarked, so that a later run can take it up.
TEST_F(SchedulerTest, InterruptedDigestJobGivesItsSongBack) {
    ScratchFolder folder;
    const std::string path = makeSong(folder, "wav");
    Song* song = addSong(engine, path);
    ASSERT_NE(song, nullptr);
    WorkerThread worker;
    worker.id = 1;
    worker.engine = &engine;
    worker.stopRequested = true;
    FingerprintJob job(song, false);
    // The list entry and the count stand for what handing out a job leaves behind, and execute
    // must undo both. The job is a local, so a pointer left in the list would outlive it.
    runningJobs.push_back(&job);
    fingerprintJobsOpen = 1;
    job.execute(worker);
    EXPECT_EQ(fingerprintQueue, std::vector<Song*>{song});
    EXPECT_TRUE(runningJobs.empty());
    EXPECT_EQ(fingerprintJobsOpen, 0);
    EXPECT_EQ(song->flags & Song::Failed, 0u);
}

// Songs in both queues: ten fingerprint jobs, then one analysis job, in list order.
TEST_F(SchedulerTest, FingerprintRunsGiveWayToAnalysisAfterTen) {
    // Each song is allocated on its own, so the pointers in fresh stay valid while this vector
    // grows.
    std::vector<std::unique_ptr<SongParts>> parts;
    std::vector<Song*> fresh;
    for (int i = 0; i < 12; ++i) {
        parts.emplace_back(new SongParts(L"Someone", L"Title", 200));
        fresh.push_back(&parts.back()->song);
    }
    SongParts printed(L"Someone", L"Printed", 200);
    printed.setFingerprint();
    printed.song.flags |= Song::LookedUp;
    // Now fresh[0] is the printed song and fresh[1] to fresh[12] are the new ones. Jobs are taken
    // from the back of the queue, so it is filled in reverse, without the printed song, to make
    // fresh[1] come out first.
    fresh.insert(fresh.begin(), &printed.song);
    // Kept off the workers: the queues are filled by hand below.
    fingerprintQueue.assign(fresh.rbegin(), fresh.rend() - 1);
    analysisQueue = {&printed.song};
    // Half an hour ahead, so that no maintenance falls due while the twelve jobs are drawn.
    nextMaintenanceTime = time(nullptr) + 1800;
    WorkerThread worker;
    worker.engine = &engine;
    std::vector<std::unique_ptr<Job>> jobs;
    for (int i = 0; i < 12; ++i)
        jobs.emplace_back(getJob(worker, nullptr, engine));
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(jobs[i], nullptr);
        const bool analysis = dynamic_cast<AnalysisJob*>(jobs[i].get()) != nullptr;
        EXPECT_EQ(analysis, i == 10);
        // Jobs 0 to 9 are fresh[1] to fresh[10], job 10 is the analysis and job 11 is fresh[11].
        // fresh[12] is still waiting at the end.
        EXPECT_EQ(jobs[i]->song, i < 10 ? fresh[i + 1] : i == 10 ? &printed.song : fresh[11]);
    }
    // The analysis job started the run count again, so the eleventh fingerprint job is the first
    // of a new run. No job was executed, so all eleven and the analysis still count as open.
    EXPECT_EQ(fingerprintRun, 1);
    EXPECT_EQ(fingerprintJobsOpen, 11);
    EXPECT_EQ(analysisJobsOpen, 1);
    // The list holds plain pointers to jobs that are freed when this test ends, so it is emptied
    // first.
    runningJobs.clear();
}

// The worker is never started; its place in the list is enough to make stuffQueue return 0 and
// leave the queue alone.
TEST_F(SchedulerTest, SecondStuffWhileAWorkerLivesChangesNothing) {
    SongParts parts(L"Someone", L"Title", 200);
    WorkerThread alive;
    workerThreads.push_back(&alive);
    fingerprintQueue = {&parts.song};
    EXPECT_EQ(stuffQueue(engine, {}, startFlagTool, nullptr, nullptr), 0);
    EXPECT_EQ(fingerprintQueue.size(), 1u);
    // The worker lives on this function's stack and must not stay in the global list.
    workerThreads.clear();
}

// A plain TEST, because the SchedulerTest fixture switches name lookups off. The rows show that
// ten seconds is the shortest length taken, that various artists is refused in whatever case it is
// written, and that the song must be new and not yet analyzed.
TEST(NameLookupCandidate, ArtistDurationAndState) {
    resetScheduler();
    struct Case {
        const wchar_t* artist;
        int seconds;
        uint32_t flags;
        bool candidate;
    } cases[] = {{L"Someone", 10, Song::New, true},
                 {L"vaRIOUS artists", 200, Song::New, false},
                 {L"Someone", 9, Song::New, false},
                 {L"Someone", 200, 0, false},
                 {L"Someone", 200, Song::New | Song::Analyzed, false}};
    for (const Case& c : cases) {
        SongParts parts(c.artist, L"Title", c.seconds);
        parts.song.flags = c.flags;
        EXPECT_EQ(isNameLookupCandidate(parts.song, false), c.candidate)
            << c.seconds << " " << c.flags;
    }
    nameLookupsEnabled = false;
    SongParts parts(L"Someone", L"Title", 200);
    parts.song.flags = Song::New;
    EXPECT_FALSE(isNameLookupCandidate(parts.song, false));
    resetScheduler();
}

// The second number adds the confirmations and open jobs to the fingerprint queue, and the third
// adds the open jobs to the analyses. The first row gives 2 + 1 + 1 = 4 and 2 + 1 = 3.
TEST(QueueStatusText, CountsWithThousandsSeparators) {
    struct Case {
        size_t names, fingerprints, confirmations, analyses;
        int fingerprintsOpen, analysesOpen;
        const wchar_t* text;
    } cases[] = {{1234, 2, 1, 2, 1, 1, L"1,234 / 4 / 3"},
                 {0, 0, 0, 0, 0, 0, L"0 / 0 / 0"},
                 {7, 999, 1, 1000000, 0, 2, L"7 / 1,000 / 1,000,002"}};
    for (const Case& c : cases) {
        resetScheduler();
        // Only the lengths count, so the entries need no songs.
        nameLookupQueue.assign(c.names, nullptr);
        fingerprintQueue.assign(c.fingerprints, nullptr);
        confirmationQueue.assign(c.confirmations, nullptr);
        analysisQueue.assign(c.analyses, nullptr);
        fingerprintJobsOpen = c.fingerprintsOpen;
        analysisJobsOpen = c.analysesOpen;
        EXPECT_EQ(getQueueStatusText(), c.text);
    }
    // The null entries must be gone before another test works on the queues.
    resetScheduler();
}

TEST(JobTimings, RingKeepsTheLastFiveAndTheRecordRoundTrips) {
    resetScheduler();
    for (int i = 1; i <= 6; ++i)
        recordJobTiming(1, i);
    // The ring has five slots, so the sixth value replaces the 1 in slot 0. It then holds 6, 2, 3,
    // 4, 5 with a mean of 4.
    EXPECT_DOUBLE_EQ(jobTimingMean(1), (2 + 3 + 4 + 5 + 6) / 5.0);
    recordJobTiming(2, 4);
    recordJobTiming(2, 8);
    BufferDataOutput out;
    writeJobTimings(out);
    EXPECT_FALSE(jobTimingsChanged);
    // Empties the rings, so the means below can only come from the record.
    resetScheduler();
    BufferDataInput in(out.data(), static_cast<int>(out.size()));
    readJobTimings(in);
    EXPECT_DOUBLE_EQ(jobTimingMean(1), 4.0);
    EXPECT_DOUBLE_EQ(jobTimingMean(2), 6.0);
    // A kind without timings gives 0 and not a division by zero.
    EXPECT_DOUBLE_EQ(jobTimingMean(0), 0.0);
    // A full ring starts over at slot 0, a partial one after its last value.
    recordJobTiming(1, 14);
    EXPECT_DOUBLE_EQ(jobTimingMean(1), (14 + 2 + 3 + 4 + 5) / 5.0); // 6 sat in slot 0
    recordJobTiming(2, 12);
    // Two values were read back, 4 and 8, so 12 goes into the third slot and the mean is 24 / 3.
    EXPECT_DOUBLE_EQ(jobTimingMean(2), 8.0);

    // A count beyond the ring is refused, not written past it.
    BufferDataOutput bad;
    // Six values really follow the count, so the input does not run out and the count alone is the
    // reason for the refusal.
    bad.writeInt(6);
    for (int i = 0; i < 6; ++i)
        bad.writeDouble(1);
    BufferDataInput badIn(bad.data(), static_cast<int>(bad.size()));
    EXPECT_ANY_THROW(readJobTimings(badIn));
    resetScheduler();
}

} // namespace
