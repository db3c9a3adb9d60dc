#pragma once
// Starting the load of cache lines ahead of their first read, for walks over
// many records that each point elsewhere in memory.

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
