// The scheduler beside a player's library: whether it processes the device's
// songs follows the device kind's processing mode, and a library it does not
// process gets name look-ups only, never a helper run.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/platform_layer.h"
#include "library/cache/device_registry.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/engine_listener.h"
#include "services/helper_process.h"
#include "services/job_scheduler.h"
#include "services/worker_thread.h"
#include "song_fixtures.h"
#include "standin_fixture.h"

using Tonvale::Song;

namespace {

// A player whose kind answers the processing mode it is given.
class ModeDevice : public Tonvale::DeviceThunk {
public:
    // The mode is fixed per object, so one test can set up players of several kinds side by side.
    explicit ModeDevice(int mode) : mode(mode) {}
    int getProcessingMode() const override { return mode; }
    int mode;
};

using Queue = std::vector<Song*>;

struct Queues {
    Queue names, digests, fingerprints, analyses, confirmations;
    // Copies the global queues in the order of the members above. The copy is needed because
    // workers and resets change the originals.
    static Queues now() {
        return {nameLookupQueue, digestLookupQueue, fingerprintQueue, analysisQueue,
                confirmationQueue};
    }
};

// Keeps the queues as stuffQueue filled them and stops the workers before
// they take anything.
class QueueSnapshot : public Tonvale::EngineListener {
public:
    // Called from inside stuffQueue, at the one moment when the queues are full and still
    // untouched. After stuffQueue returns it would be too late to look.
    int jobStatus(Tonvale::Engine*, Song*, int code, void*) override {
        if (code == Tonvale::jobStatusQueuesFilled) {
            filled = Queues::now();
            stopAllWorkers = true;
        }
        return 0;
    }
    Queues filled;
};

// One song of every state the sorting tells apart, in list order.
struct SongSet {
    SongParts freshParts{L"Someone", L"Fresh", 200};           // name look-up candidate
    SongParts variousParts{L"Various Artists", L"Mixed", 200}; // no candidate
    SongParts printedParts{L"Someone", L"Printed", 200};       // fingerprint, not new
    SongParts printedNewParts{L"Someone", L"Printed new", 200};
    SongParts unconfirmedParts{L"Someone", L"Unconfirmed", 200}; // analysed, not processed
    SongParts pendingParts{L"Someone", L"Pending", 200};         // processed, to submit
    SongParts failedParts{L"Someone", L"Failed", 200};
    // These point into this same object, so a SongSet must stay where it was built; a copy would
    // refer to the original's songs.
    Song* const fresh = &freshParts.song;
    Song* const various = &variousParts.song;
    Song* const printed = &printedParts.song;
    Song* const printedNew = &printedNewParts.song;
    Song* const unconfirmed = &unconfirmedParts.song;
    Song* const pending = &pendingParts.song;
    Song* const failed = &failedParts.song;

    SongSet() {
        // The printed song is left out on purpose: it has a fingerprint but is not new, which
        // keeps it from being a name look-up candidate where printedNew is one.
        for (Song* song : {fresh, various, printedNew, failed})
            song->flags |= Song::New;
        printedParts.setFingerprint();
        printedNewParts.setFingerprint();
        unconfirmedParts.setProcessed();
        // Clearing the flag after setProcessed leaves a song that has its analysis but does not
        // count as processed, the state that calls for confirmation.
        unconfirmed->flags &= ~Song::Processed;
        pendingParts.setProcessed();
        pending->flags |= Song::AnalyzedLocally;
        failed->flags |= Song::Failed;
    }
    Queue list() const {
        return {fresh, various, printed, printedNew, unconfirmed, pending, failed};
    }
};

// Compares one queue at a time, so a failure names the queue. The order within a queue counts too,
// and songs are matched by address.
void expectQueues(const Queues& got, const Queues& expected) {
    EXPECT_EQ(got.names, expected.names);
    EXPECT_EQ(got.digests, expected.digests);
    EXPECT_EQ(got.fingerprints, expected.fingerprints);
    EXPECT_EQ(got.analyses, expected.analyses);
    EXPECT_EQ(got.confirmations, expected.confirmations);
}

struct DeviceLibraries : ::testing::Test {
    void SetUp() override {
        // The queues and the device list are global, so each test starts and ends with them empty.
        resetScheduler();
        artistLookupsEnabled = false;
        Tonvale::deviceThunks().clear();
    }
    void TearDown() override {
        resetScheduler();
        // Must happen here, while the listener still exists: the engines owned by these players
        // hold its address.
        Tonvale::deviceThunks().clear();
    }
    // A library of an attached (or detached) player of the given mode.
    Tonvale::Engine& device(int mode, bool attached = true) {
        auto thunk = std::make_unique<ModeDevice>(mode);
        thunk->engine = std::make_unique<Tonvale::Engine>(&listener, false, true);
        thunk->attached = attached;
        // Taken before the player is moved into the list. The engine sits behind a unique_ptr and
        // does not move with it, so the reference stays valid until the list is cleared.
        Tonvale::Engine& library = *thunk->engine;
        Tonvale::deviceThunks().push_back(std::move(thunk));
        return library;
    }

    // Declared before main, which takes its address.
    QueueSnapshot listener;
    Tonvale::Engine main{&listener, false, false};
};

TEST_F(DeviceLibraries, OnlyAnAttachedPlayerOfMode1Or2IsNotProcessed) {
    EXPECT_TRUE(isProcessingEngine(main));
    // Modes 1 and 2 turn processing off, while 0, 3 and the unknown -1 leave it on. The last case
    // shows that a detached player is processed even in mode 2.
    struct Case {
        int mode;
        bool attached;
        bool processing;
    } cases[] = {{0, true, true}, {1, true, false}, {2, true, false},
                 {3, true, true}, {-1, true, true}, {2, false, true}};
    for (const Case& c : cases) {
        // Players of earlier cases stay in the list, so isProcessingEngine has to find the one
        // that owns this engine.
        Tonvale::Engine& library = device(c.mode, c.attached);
        EXPECT_EQ(isProcessingEngine(library), c.processing)
            << "mode " << c.mode << (c.attached ? " attached" : " detached");
    }
    // The base kind answers 2.
    Tonvale::DeviceThunk plain;
    EXPECT_EQ(plain.getProcessingMode(), 2);
    EXPECT_TRUE(isProcessingEngine(main)); // the players beside it change nothing
}

TEST_F(DeviceLibraries, StuffQueueGivesAPlayersSongsNameLookupsOnly) {
    SongSet set;
    // The queues take their songs from the back, so they hold the list
    // backwards.
    const Queues processed{
        {set.fresh},
        {set.pending, set.unconfirmed, set.printedNew, set.printed, set.various, set.fresh},
        {set.pending, set.various},
        {set.printedNew, set.printed},
        {set.unconfirmed}};
    // printedNew moves to the name queue here. The main library sends it to analysis because it
    // has a fingerprint, but a player's library has no analysis step, so the server is asked by
    // name.
    const Queues notProcessed{{set.printedNew, set.fresh}, {}, {}, {}, {}};
    struct Case {
        const char* what;
        int mode; // -1: the main library
        const Queues& expected;
    } cases[] = {{"main library", -1, processed},
                 {"player, mode 0", 0, processed},
                 {"player, mode 1", 1, notProcessed},
                 {"player, mode 2", 2, notProcessed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The listener set stopAllWorkers in the case before, so each case needs a fresh
        // scheduler.
        resetScheduler();
        artistLookupsEnabled = false;
        Tonvale::Engine& library = c.mode < 0 ? main : device(c.mode);
        // Without this, a run that never reported full queues would be compared with the snapshot
        // of the case before.
        listener.filled = Queues();
        EXPECT_EQ(stuffQueue(library, set.list(), startFlagTool | startFlagDigestLookups, nullptr,
                             nullptr),
                  1);
        EXPECT_FALSE(workerThreadsRunning());
        expectQueues(listener.filled, c.expected);
    }
}

TEST_F(DeviceLibraries, PutJobGivesAPlayersSongsNameLookupsOnly) {
    SongSet set;
    // Processed and its digests never answered: asked again by fingerprint.
    SongParts undigested(L"Someone", L"Undigested", 200);
    undigested.setProcessed();
    struct Case {
        const char* what;
        int mode;
        Queues expected;
    } cases[] = {
        {"main library",
         -1,
         {{set.fresh},
          {},
          {set.various, set.pending, &undigested.song},
          {set.printed, set.printedNew},
          {set.unconfirmed}}},
        {"player, mode 2", 2, {{set.fresh, set.printedNew}, {}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetScheduler();
        Tonvale::Engine& library = c.mode < 0 ? main : device(c.mode);
        for (Song* song : set.list())
            putJob(library, *song);
        putJob(library, undigested.song);
        expectQueues(Queues::now(), c.expected);
    }
}

// After a name batch the main library's songs go on to the helper (or to
// confirmation when the server knew them); a player's songs stop there.
TEST_F(DeviceLibraries, TheNameBatchQueuesNoFurtherWorkForAPlayer) {
    ScratchFolder scratch;
    // Only the title "Known" has a record, and that record brings an analysis with processed set
    // to false, which leads to confirmation. "Unknown" gets no match.
    StandinServer server(
        {"--scenario", writeScenario(scratch, "{\"songs\": [{\"match\": {\"title\": \"Known\"}, "
                                              "\"record\": {\"number\": 5, \"processed\": "
                                              "false, \"analysis\": " +
                                                  analysisJson(10) + "}}]}")});
    ASSERT_NE(server.port(), 0);
    TransportScope scope(server.port());
    for (int mode : {-1, 2}) {
        SCOPED_TRACE(mode < 0 ? "main library" : "player");
        resetScheduler();
        artistLookupsEnabled = false;
        SongParts known(L"Someone", L"Known", 200);
        SongParts unknown(L"Someone", L"Unknown", 200);
        known.song.flags |= Song::New;
        unknown.song.flags |= Song::New;
        Tonvale::Engine& library = mode < 0 ? main : device(mode);
        // Filled by hand, so the test covers just the step that follows the name batch.
        nameLookupQueue = {&unknown.song, &known.song};
        // Puts maintenance half an hour ahead, so that it does not come due while getJob runs.
        nextMaintenanceTime = time(nullptr) + 1800;
        WorkerThread worker;
        worker.id = 1;
        worker.engine = &library;
        // getJob sends the name batch itself and hands back no song, even for the main library,
        // where the batch has just queued more work.
        EXPECT_EQ(getJob(worker, nullptr, library), nullptr);
        EXPECT_TRUE(nameLookupQueue.empty());
        // The analysis from the server is taken over in both libraries; they differ only in what
        // is queued next.
        EXPECT_TRUE(known.song.isAnalyzed());
        EXPECT_FALSE(unknown.song.isAnalyzed());
        if (mode < 0) {
            EXPECT_EQ(confirmationQueue, Queue{&known.song});
            EXPECT_EQ(fingerprintQueue, Queue{&unknown.song});
        } else {
            EXPECT_TRUE(confirmationQueue.empty());
            EXPECT_TRUE(fingerprintQueue.empty());
        }
        EXPECT_TRUE(analysisQueue.empty());
    }
    const std::vector<std::string> records = server.records();
    // One request per library: both songs travel in the same batch.
    ASSERT_EQ(records.size(), 2u);
    for (const std::string& record : records)
        EXPECT_EQ(jsonValue(record, "class"), "\"NameLookupRequest\"");
}

// A whole run over a player's library: the server hears name look-ups only
// and the helper is never started.
TEST_F(DeviceLibraries, ARunOverAPlayerNeverStartsTheHelper) {
    ScratchFolder folder;
    const std::string runs = folder / "runs";
    std::ofstream(folder / "acoustor") << "#!/bin/sh\necho \"$1\" >> '" << runs << "'\nexit 1\n";
    chmod((folder / "acoustor").c_str(), 0755);
    installHelperCallbacks();
    setHelperDirectory(toWideString(folder.path().c_str()));
    StandinServer server;
    ASSERT_NE(server.port(), 0);
    TransportScope scope(server.port());

    SongSet set;
    Tonvale::Engine& library = device(2);
    // The listener would stop the workers before they start.
    library.listener = nullptr;
    // Digest look-ups are requested here, and a player's library must still not make any.
    EXPECT_EQ(
        stuffQueue(library, set.list(), startFlagTool | startFlagDigestLookups, nullptr, nullptr),
        1);
    EXPECT_FALSE(workerThreadsRunning());
    std::vector<std::string> classes;
    for (const std::string& record : server.records())
        classes.push_back(jsonValue(record, "class"));
    // Exactly one request, so the two candidates, fresh and printedNew, share a batch.
    EXPECT_EQ(classes, std::vector<std::string>{"\"NameLookupRequest\""});
    struct stat noted;
    // stat fails while the file does not exist, which means the script never ran. If it did run,
    // the message shows the arguments it was started with.
    EXPECT_NE(stat(runs.c_str(), &noted), 0) << readFile(runs);
    // A digest value on a song would mean its file had been read for processing after all.
    for (Song* song : set.list())
        EXPECT_EQ(song->getCustomField(Song::FieldFileDigest), 0) << song->getTitle();
}

} // namespace
