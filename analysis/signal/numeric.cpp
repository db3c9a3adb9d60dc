#include "analysis/signal/numeric.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <vector>

int32_t scaleToRate(int32_t rate, double samplesAt22050) {
    const float ratio = static_cast<float>(rate / 22050.0);
    const float product = static_cast<float>(samplesAt22050) * ratio;
    return toInt32(static_cast<double>(product) + 0.5);
}

void prefault(void* block, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t kWorthIt = std::size_t{1} << 20;
    if (block == nullptr || bytes < kWorthIt) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(block) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(block) + bytes) / page * page;
    if (to <= from) return;
#ifdef MADV_HUGEPAGE
    // Where the system gives huge pages on request, the block's whole 2 MB
    // stretches are mapped as such: one page to clear instead of 512 to
    // fault, charge and list.
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const std::uintptr_t hugeFrom = (from + kHuge - 1) / kHuge * kHuge;
    const std::uintptr_t hugeTo = to / kHuge * kHuge;
    if (hugeTo > hugeFrom)
        madvise(reinterpret_cast<void*>(hugeFrom), hugeTo - hugeFrom, MADV_HUGEPAGE);
#endif
    // A block the allocator hands out again is mostly mapped already, and
    // populating mapped pages still walks each one: only the runs of pages
    // not yet resident are asked for.
    const std::size_t pages = (to - from) / page;
    std::vector<unsigned char> resident(pages);
    if (mincore(reinterpret_cast<void*>(from), to - from, resident.data()) != 0) {
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        return;
    }
    std::size_t k = 0;
    while (k < pages) {
        if (resident[k] & 1) {
            ++k;
            continue;
        }
        const std::size_t start = k;
        while (k < pages && !(resident[k] & 1))
            ++k;
        madvise(reinterpret_cast<void*>(from + start * page), (k - start) * page,
                MADV_POPULATE_WRITE);
    }
#endif
}
