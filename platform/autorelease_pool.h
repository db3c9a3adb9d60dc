#pragma once
// Stand-in for the desktop platform's autorelease pools: each thread keeps a
// stack of open pools, and texts made for platform calls are handed to the
// innermost one, which frees them when it is drained. A thread with no open
// pool hands them to an implicit pool of its own, drained when the thread ends.
// A pool belongs to the thread that opened it and is released there.

#include <cstddef>
#include <cstdlib>
#include <vector>

// Owns one block and frees it exactly once, with the function it was given.
class MemoryHolder {
public:
    using Release = void (*)(void*);

    explicit MemoryHolder(void* block, Release release = std::free) noexcept
        : ptr_(block), release_(release) {}
    MemoryHolder(MemoryHolder&& other) noexcept;
    MemoryHolder& operator=(MemoryHolder&& other) noexcept;
    MemoryHolder(const MemoryHolder&) = delete;
    MemoryHolder& operator=(const MemoryHolder&) = delete;
    ~MemoryHolder() { reset(); }

    void* get() const { return ptr_; }
    void reset() noexcept;

private:
    void* ptr_;
    Release release_;
};

class AutoreleasePool {
public:
    // Opens a pool on the calling thread; it becomes the innermost one.
    AutoreleasePool();
    // Drains the pool and closes it; pools opened after it on this thread that
    // are still open are drained and closed first, as with nested pools.
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

    // Takes ownership of a block (null is ignored).
    void adopt(void* block, MemoryHolder::Release release = std::free);
    // Frees every block held; the pool stays open.
    void drain();
    size_t blockCount() const { return blocks_.size(); }
    bool isOpen() const { return open_; }

    // Hands a block to the calling thread's innermost pool (or its implicit
    // pool) and returns it.
    static void* autorelease(void* block, MemoryHolder::Release release = std::free);
    // Number of pools open on the calling thread.
    static size_t openCount();

private:
    struct Implicit {};
    explicit AutoreleasePool(Implicit) : open_(false) {}
    friend struct ThreadPools;

    std::vector<MemoryHolder> blocks_;
    bool open_;
};
