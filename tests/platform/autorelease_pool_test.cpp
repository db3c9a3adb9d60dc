/*
 * Checks by counting that a block handed to an autorelease pool is released once, whether by a
 * drain, the end of the pool, a holder or the end of its thread. Blocks are addresses in a static
 * array and the release function only adds to a shared map, so a double release shows as a count
 * of 2 instead of damaging the heap. The counts are not reset between tests, so each test needs
 * block numbers of its own.
 */
#include "platform/autorelease_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Counts how often each block was released, instead of freeing it.
std::mutex gReleasedMutex;
std::map<void*, int> gReleased;

// The lock is needed because worker threads release blocks too.
void countRelease(void* block) {
    std::lock_guard<std::mutex> lock(gReleasedMutex);
    ++gReleased[block];
}

int releases(void* block) {
    std::lock_guard<std::mutex> lock(gReleasedMutex);
    auto it = gReleased.find(block);
    return it == gReleased.end() ? 0 : it->second;
}

// Distinct addresses that are never really freed.
char gBlocks[16];
void* block(int i) {
    return &gBlocks[i];
}

} // namespace

TEST(AutoreleasePool, ReleasesEveryBlockExactlyOnce) {
    {
        AutoreleasePool pool;
        EXPECT_EQ(AutoreleasePool::autorelease(block(0), countRelease), block(0));
        AutoreleasePool::autorelease(block(1), countRelease);
        pool.adopt(block(2), countRelease);
        // A null block is ignored, so the count below stays at 3.
        pool.adopt(nullptr, countRelease);
        EXPECT_EQ(pool.blockCount(), 3u);
        EXPECT_EQ(releases(block(0)), 0);
        // Draining empties the pool but leaves it open, so block 3 still goes to it and is
        // released when the scope ends.
        pool.drain();
        EXPECT_TRUE(pool.isOpen());
        EXPECT_EQ(pool.blockCount(), 0u);
        AutoreleasePool::autorelease(block(3), countRelease);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(releases(block(i)), 1) << i;
}

TEST(AutoreleasePool, MovedHolderReleasesOnce) {
    {
        MemoryHolder first(block(4), countRelease);
        MemoryHolder second(std::move(first));
        MemoryHolder third(block(5), countRelease);
        third = std::move(second); // releases block 5, takes block 4
        EXPECT_EQ(releases(block(5)), 1);
        EXPECT_EQ(third.get(), block(4));
    }
    // The emptied holders first and second have been destroyed by now too, and add no release of
    // their own.
    EXPECT_EQ(releases(block(4)), 1);
    EXPECT_EQ(releases(block(5)), 1);
}

TEST(AutoreleasePool, InnermostPoolTakesBlocksAndOuterReleaseClosesInner) {
    // Counts are compared with this start value, in case the thread already has pools open.
    size_t before = AutoreleasePool::openCount();
    auto outer = std::make_unique<AutoreleasePool>();
    AutoreleasePool::autorelease(block(6), countRelease);
    auto inner = std::make_unique<AutoreleasePool>();
    EXPECT_EQ(AutoreleasePool::openCount(), before + 2);
    AutoreleasePool::autorelease(block(7), countRelease);
    EXPECT_EQ(inner->blockCount(), 1u);
    EXPECT_EQ(outer->blockCount(), 1u);

    outer.reset(); // closes the inner pool too
    EXPECT_EQ(releases(block(6)), 1);
    EXPECT_EQ(releases(block(7)), 1);
    EXPECT_FALSE(inner->isOpen());
    EXPECT_EQ(AutoreleasePool::openCount(), before);
    // The inner pool object outlived its closing, and destroying it must not release block 7
    // again.
    inner.reset();
    EXPECT_EQ(releases(block(7)), 1);
}

TEST(AutoreleasePool, ThreadWithoutPoolReleasesAtItsEnd) {
    std::thread worker([] {
        EXPECT_EQ(AutoreleasePool::openCount(), 0u);
        AutoreleasePool::autorelease(block(8), countRelease);
        EXPECT_EQ(releases(block(8)), 0);
    });
    worker.join();
    // The join makes sure that the thread's end, and with it the release, has passed.
    EXPECT_EQ(releases(block(8)), 1);
}

TEST(AutoreleasePool, PoolsOfOtherThreadsAreNotTouched) {
    AutoreleasePool mine;
    std::thread worker([] {
        AutoreleasePool theirs;
        AutoreleasePool::autorelease(block(9), countRelease);
        EXPECT_EQ(theirs.blockCount(), 1u);
    });
    worker.join();
    EXPECT_EQ(mine.blockCount(), 0u);
    EXPECT_EQ(releases(block(9)), 1);
}
