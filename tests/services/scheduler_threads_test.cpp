// The scheduler's thread mode: several workers on their own threads sharing
// the queues, the server and the song changes, beside exchanges a host makes
// from its own thread; also run under ThreadSanitizer by
// scripts/tsan-scheduler.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "foundation/mutex.h"
#include "foundation/platform_layer.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/fingerprint.h"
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

// A distinct fingerprint per song, after a short pause like a real helper's.
bool fakeFingerprint(Job& job, WorkerThread&, std::unique_ptr<Fingerprint>& out) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    out.reset(new Fingerprint());
    for (int i = 0; i < Fingerprint::valueCount; ++i)
        out->bands[i] = static_cast<int16_t>(i * 3 + job.duration);
    const uint8_t keys[] = {1, static_cast<uint8_t>(job.duration), 200, 250};
    std::copy(keys, keys + 4, out->keys);
    return true;
}

bool fakeAnalysis(Job& job, WorkerThread&, int16_t* values) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int i = 0; i < Tonvale::analysisValueCount; ++i)
        values[i] = static_cast<int16_t>(i + job.duration);
    return true;
}

// Waits, bounded, for the last worker to leave.
bool workersLeft() {
    for (int i = 0; i < 2000; ++i) {
        if (!workerThreadsRunning()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct SchedulerThreads : ::testing::Test {
    void SetUp() override {
        resetScheduler();
        nameLookupsEnabled = false;
        artistLookupsEnabled = false;
        fileDigestLookupEnabled = false;
        workerCount = 3;
        for (int i = 0; i < 24; ++i) {
            parts.emplace_back(new SongParts(L"Someone", L"Title", 30 + i));
            songs.push_back(&parts.back()->song);
        }
    }
    void TearDown() override {
        installHelperCallbacks();
        resetScheduler();
    }

    Tonvale::Engine engine{nullptr, false, false};
    std::vector<std::unique_ptr<SongParts>> parts;
    std::vector<Song*> songs;
};

TEST_F(SchedulerThreads, SeveralWorkersProcessEverySongOnce) {
    StandinServer server;
    ASSERT_NE(server.port(), 0);
    TransportScope scope(server.port());
    fingerprintCallback = fakeFingerprint;
    analysisCallback = fakeAnalysis;
    ASSERT_EQ(stuffQueue(engine, songs, startFlagTool | startFlagOwnThreads, nullptr, nullptr), 1);
    ASSERT_TRUE(workersLeft());
    for (Song* song : songs) {
        EXPECT_TRUE(song->flags & Song::Processed);
        EXPECT_FALSE(song->flags & (Song::AnalyzedLocally | Song::Failed));
    }
    // One fingerprint look-up and one submission per song.
    EXPECT_EQ(server.records().size(), 2 * songs.size());
    EXPECT_TRUE(runningJobs.empty());
}

// A host's name and auto-tag exchanges hold the job mutex through each
// exchange and the applying of its reply, so they never race the workers.
TEST_F(SchedulerThreads, HostNameAndAutoTagExchangesBesideRunningWorkers) {
    // Every song asked about by fingerprint becomes number 500.
    ScriptedExchange exchange(R"({"songs": [{"match": {"any": true}, "record": {"number": 500}}],
        "artists": {"#77": {"number": 77, "name": "Found"}}, "server_data_version": 4,
        "metadata": {"500": {"description": {"title": "Proper"}}}})");
    fingerprintCallback = fakeFingerprint;
    analysisCallback = fakeAnalysis;
    std::vector<Song*> hostSongs;
    for (int i = 0; i < 4; ++i) {
        parts.emplace_back(new SongParts(L"Host", L"Title", 100 + i));
        parts.back()->setFingerprint();
        hostSongs.push_back(&parts.back()->song);
    }
    ASSERT_EQ(stuffQueue(engine, songs, startFlagTool | startFlagOwnThreads, nullptr, nullptr), 1);
    int rounds = 0;
    for (; rounds < 40 && (rounds < 3 || workerThreadsRunning()); ++rounds) {
        EXPECT_EQ(getNameFromServer(engine, 77), L"Found");
        AutoTagRows rows;
        EXPECT_TRUE(autoTagSongs(engine, hostSongs, rows, AutoTagOptions(), false, false));
        EXPECT_EQ(rows.size(), hostSongs.size());
        for (Song* song : hostSongs)
            song->serverSongNumber = 0; // looked up again next round
    }
    ASSERT_TRUE(workersLeft());
    for (Song* song : songs)
        EXPECT_TRUE(song->flags & Song::Processed);
}

// Workers on their own threads whose helper sleeps, so every job is still
// running when a test stops or kills it.
struct SleepingHelpers {
    explicit SleepingHelpers(const std::string& folderPath) {
        const std::string helper = folderPath + "/acoustor";
        std::ofstream(helper) << "#!/bin/sh\nexec sleep 20\n";
        chmod(helper.c_str(), 0755);
        installHelperCallbacks();
        setHelperDirectory(toWideString(folderPath.c_str()));
    }
};

// Stopping kills the helpers that run; the interrupted songs are not marked.
TEST_F(SchedulerThreads, StopKillsRunningHelpersAndEveryWorkerLeaves) {
    ScratchFolder folder;
    SleepingHelpers sleeping(folder.path());
    StandinServer server;
    TransportScope scope(server.port());
    ASSERT_EQ(stuffQueue(engine, songs, startFlagTool | startFlagOwnThreads, nullptr, nullptr), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopWorkerThreads();
    ASSERT_TRUE(workersLeft());
    for (Song* song : songs)
        EXPECT_EQ(song->flags & (Song::Failed | Song::HasFingerprint), 0u);
    stopWorkerThreads(); // no worker: nothing happens
}

// A host that kills helpers for want of resources leaves no lasting mark.
TEST_F(SchedulerThreads, AHelperKilledForResourcesLeavesTheSongFreeToRetry) {
    ScratchFolder folder;
    SleepingHelpers sleeping(folder.path());
    StandinServer server;
    TransportScope scope(server.port());
    ASSERT_EQ(stuffQueue(engine, songs, startFlagTool | startFlagOwnThreads, nullptr, nullptr), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        Lock lock(globalJobMutex(), 1);
        for (WorkerThread* worker : workerThreads)
            killHelperChild(*worker, true);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stopWorkerThreads();
    ASSERT_TRUE(workersLeft());
    for (Song* song : songs)
        EXPECT_EQ(song->flags & (Song::Failed | Song::InsufficientResources), 0u);
}

} // namespace
