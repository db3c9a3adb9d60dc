#pragma once
// Starting the load of cache lines ahead of their first read, for walks over
// many records that each point elsewhere in memory.

#include <cstddef>
#include <cstdint>

constexpr uintptr_t cacheLineSize = 64;

// The line that holds address, into every cache level; any address will do,
// none is read. GCC takes a function that only reads memory and prefetches
// for a pure one and drops the calls to it whose value is unused, prefetches
// and all: the empty volatile statement is a side effect that keeps each
// helper built on this one, and so its prefetches, in place.
inline void prefetchLine(const void* address) {
    __builtin_prefetch(address);
    asm volatile("" : : "r"(address));
}

// The line that holds address and the count - 1 lines after it: what a read
// of the first bytes there needs wherever the block starts within its line.
inline void prefetchLines(const void* address, int count) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    for (int k = 0; k < count; ++k)
        prefetchLine(reinterpret_cast<const void*>(at + static_cast<uintptr_t>(k) * cacheLineSize));
}

// Every line of the bytes [from, from + bytes), for a stretch read or
// written soon after; nothing for none.
inline void prefetchStretch(const void* from, std::size_t bytes) {
    if (from == nullptr || bytes == 0) return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(from) / cacheLineSize;
    const uintptr_t last = (reinterpret_cast<uintptr_t>(from) + bytes - 1) / cacheLineSize;
    prefetchLines(from, static_cast<int>(last - first + 1));
}
