// Exchanges a host makes from its own thread while the scheduler's workers
// run on theirs: each holds the job mutex through the exchange and the
// applying of its reply. Also run under ThreadSanitizer by
// scripts/tsan-scheduler.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "library/engine.h"
#include "library/fingerprint.h"
#include "library/song.h"
#include "scripted_exchange.h"
#include "services/auto_tags.h"
#include "services/helper_process.h"
#include "services/job.h"
#include "services/job_scheduler.h"
#include "services/other_lookups.h"
#include "services/worker_thread.h"
#include "song_fixtures.h"

using Tonvale::Song;

namespace {

// Takes the helper's place in the scheduler. The pause keeps workers busy while the host makes its
// exchanges, and adding the duration to each value gives songs of different lengths different
// prints.
bool slowFingerprint(Job& job, WorkerThread&, std::unique_ptr<Fingerprint>& out) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    out.reset(new Fingerprint());
    for (int i = 0; i < Fingerprint::valueCount; ++i)
        out->bands[i] = static_cast<int16_t>(i + job.duration);
    return true;
}

// The same pause and pattern for the analysis values, so no helper process is started for these
// either.
bool slowAnalysis(Job& job, WorkerThread&, int16_t* values) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    for (int i = 0; i < Tonvale::analysisValueCount; ++i)
        values[i] = static_cast<int16_t>(i + job.duration);
    return true;
}

// Waits for the scheduler's threads to end, at most 3000 times 10 ms, or 30 seconds; false means
// some were still running.
bool workersLeft() {
    for (int i = 0; i < 3000; ++i) {
        if (!workerThreadsRunning()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The callbacks and settings are globals shared with the scheduler. SetUp resets the scheduler
// before changing them, and TearDown puts the real helper callbacks back before resetting it
// again.
struct HostExchangeThreads : ::testing::Test {
    void SetUp() override {
        resetScheduler();
        nameLookupsEnabled = false;
        artistLookupsEnabled = false;
        fileDigestLookupEnabled = false;
        workerCount = 3;
        fingerprintCallback = slowFingerprint;
        analysisCallback = slowAnalysis;
    }
    void TearDown() override {
        installHelperCallbacks();
        resetScheduler();
    }
    Tonvale::Engine engine{nullptr, false, false};
};

TEST_F(HostExchangeThreads, NameAndAutoTagExchangesBesideRunningWorkers) {
    // Every song the server is asked about by fingerprint becomes number 500.
    ScriptedExchange exchange(R"({"songs": [{"match": {"any": true}, "record": {"number": 500}}],
        "artists": {"#77": {"number": 77, "name": "Found"}}, "server_data_version": 4,
        "metadata": {"500": {"description": {"title": "Proper"}}}})");
    // Owns the songs for the whole test. The vector may move its pointers as it grows, but the
    // songs stay where they are, so the raw pointers below remain good while workers use them.
    std::vector<std::unique_ptr<SongParts>> parts;
    std::vector<Song*> workerSongs, hostSongs;
    for (int i = 0; i < 30; ++i) {
        parts.emplace_back(new SongParts(L"Someone", L"Title", 30 + i));
        workerSongs.push_back(&parts.back()->song);
    }
    for (int i = 0; i < 4; ++i) {
        // Lengths 100 to 103 lie apart from the workers' 30 to 59, and the prints are set
        // beforehand. The host's songs are not put in the queue, so the two sides meet in the
        // exchange and the engine.
        parts.emplace_back(new SongParts(L"Host", L"Title", 100 + i));
        parts.back()->setFingerprint();
        hostSongs.push_back(&parts.back()->song);
    }
    ASSERT_EQ(
        stuffQueue(engine, workerSongs, startFlagTool | startFlagOwnThreads, nullptr, nullptr), 1);
    int rounds = 0;
    // At least 3 rounds even if the workers finish early, and at most 40 even if they don't.
    for (; rounds < 40 && (rounds < 3 || workerThreadsRunning()); ++rounds) {
        EXPECT_EQ(getNameFromServer(engine, 77), L"Found");
        AutoTagRows rows;
        EXPECT_TRUE(autoTagSongs(engine, hostSongs, rows, AutoTagOptions(), false, false));
        EXPECT_EQ(rows.size(), hostSongs.size());
        for (Song* song : hostSongs)
            song->serverSongNumber = 0; // looked up again next round
    }
    // The flags are read only after the workers have ended; a time-out stops the test here.
    ASSERT_TRUE(workersLeft());
    for (Song* song : workerSongs)
        EXPECT_TRUE(song->flags & Song::Processed);
    EXPECT_GE(rounds, 3);
}

} // namespace
