// A save killed anywhere: at byte offsets across the write and between the
// write, the sync, the close and the rename. The next load must give the old
// library or the new one, whole, every time.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "foundation/platform_layer.h"
#include "library/cache/cache_file_output.h"
#include "tests/library/rich_library.h"
#include "tests/platform/scratch_folder.h"

namespace {

using namespace Tonvale;
using Bytes = std::vector<unsigned char>;

CacheSaveStage killStage;
int64_t killOffset;

void killAt(CacheSaveStage stage, int64_t written) {
    if (stage == killStage && (stage != CacheSaveStage::Written || written >= killOffset)) _exit(0);
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::string temporary = path + ".restore";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    rename(temporary.c_str(), path.c_str());
}

TEST(CacheKillTest, AKilledSaveLeavesTheOldOrTheNewLibraryWhole) {
    ScratchFolder folder;
    std::string path = folder / "library.tqlib";
    std::wstring widePath = toWideString(path);

    Engine before(nullptr, false, false);
    richlibrary::fill(before, 25, 2, false);
    Bytes oldBytes = richlibrary::save(before);
    Engine after(nullptr, false, false);
    richlibrary::fill(after, 40, 3, true);
    after.setCachePath(widePath.c_str());
    Bytes newBytes = richlibrary::save(after);
    ASSERT_NE(oldBytes, newBytes);

    struct Point {
        CacheSaveStage stage;
        int64_t offset;
    };
    std::vector<Point> points;
    const int64_t spread = 120;
    for (int64_t i = 0; i < spread; ++i)
        points.push_back({CacheSaveStage::Written, int64_t(newBytes.size()) * i / spread});
    for (CacheSaveStage stage :
         {CacheSaveStage::Synced, CacheSaveStage::Closed, CacheSaveStage::Renamed})
        points.push_back({stage, 0});

    size_t savedChunk = cacheWriteChunk;
    cacheWriteChunk = 61; // a write call every 61 bytes, so a kill lands anywhere
    int sawOld = 0, sawNew = 0;
    std::set<int64_t> writtenAtKill;
    for (const Point& point : points) {
        writeFile(path, oldBytes);
        after.cacheStampLastSeen = stampCacheFile(widePath.c_str());
        after.markDirty(false);
        killStage = point.stage;
        killOffset = point.offset;
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            cacheSaveHook = killAt;
            after.flush(false, nullptr);
            _exit(3); // the save ran past the kill point
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "no kill at offset " << point.offset;

        auto loaded = Engine::loadCache(widePath.c_str(), false, false, nullptr, nullptr);
        ASSERT_TRUE(loaded) << int(point.stage) << " at " << point.offset;
        Bytes now = richlibrary::save(*loaded);
        bool isOld = now == oldBytes, isNew = now == newBytes;
        EXPECT_TRUE(isOld || isNew) << int(point.stage) << " at " << point.offset;
        sawOld += isOld;
        sawNew += isNew;
        if (point.stage == CacheSaveStage::Written) writtenAtKill.insert(point.offset / 61);
        // Only a completed rename shows the new library.
        EXPECT_EQ(isNew, point.stage == CacheSaveStage::Renamed) << point.offset;
    }
    cacheWriteChunk = savedChunk;
    EXPECT_GE(writtenAtKill.size(), 100u);
    EXPECT_EQ(sawNew, 1);
    EXPECT_EQ(sawOld, int(points.size()) - 1);

    // The leftover of the last interrupted save never stands in for the cache,
    // and the next save replaces it.
    writeFile(path, oldBytes);
    writeFile(path + "-saving", Bytes(newBytes.begin(), newBytes.begin() + 100));
    after.cacheStampLastSeen = stampCacheFile(widePath.c_str());
    after.markDirty(false);
    ASSERT_TRUE(after.flush(false, nullptr));
    EXPECT_EQ(readFile(path), std::string(newBytes.begin(), newBytes.end()));
    EXPECT_EQ(access((path + "-saving").c_str(), F_OK), -1);
}

} // namespace
