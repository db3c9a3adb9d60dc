/*
 * Turns list sizes given in songs, minutes or megabytes into the units a collector counts, and
 * back, and measures song lists in them; plain functions without shared state.
 */
#include "mixing/list_sizes.h"

#include <algorithm>

#include "library/model/engine.h"
#include "library/model/song.h"

namespace Tonvale {

int64_t toLimitUnits(int amount, int unit) {
    switch (unit) {
    case 1:
        // Multiplied unsigned, since signed overflow is undefined: 40,000,000 minutes wrap to
        // -1,894,967,296.
        return static_cast<int32_t>(static_cast<uint32_t>(amount) * 60u);
    case 2:
        // Widened first: 4096 megabytes already exceed 32 bits.
        return int64_t(amount) * 1048576;
    default:
        return amount;
    }
}

int fromLimitUnits(int64_t value, int unit) {
    switch (unit) {
    case 1:
        return static_cast<int>(value / 60);
    case 2:
        return static_cast<int>(value / 1048576);
    default:
        return static_cast<int>(value);
    }
}

int64_t measureSongs(int unit, const std::vector<Song*>& songs) {
    int64_t sum = 0;
    switch (unit) {
    case 0:
        return static_cast<int64_t>(songs.size());
    case 1:
        for (const Song* song : songs)
            sum += song->duration;
        return sum;
    case 2:
        for (const Song* song : songs)
            sum += song->fileSize;
        return sum;
    default:
        return 0;
    }
}

int songsPerAmount(int64_t amount, int unit, const std::vector<Song*>& songs) {
    if (unit == 0) return amount > 0 ? static_cast<int>(std::min<int64_t>(amount, INT32_MAX)) : 1;
    if ((unit != 1 && unit != 2) || songs.empty()) return 1;
    // Both divisions round down: songs of 200 and 241 seconds average 220, so 3600 seconds hold
    // 16. An amount below the average still gives 1.
    int64_t average = measureSongs(unit, songs) / static_cast<int64_t>(songs.size());
    if (average <= 0) return 1;
    return static_cast<int>(std::clamp<int64_t>(amount / average, 1, INT32_MAX));
}

bool hasHostContext(const Engine* engine) {
    return engine && engine->getHostContext() != nullptr;
}

} // namespace Tonvale
