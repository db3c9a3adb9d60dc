#include "platform/autorelease_pool.h"

#include <memory>
#include <utility>

MemoryHolder::MemoryHolder(MemoryHolder&& other) noexcept
    : ptr_(other.ptr_), release_(other.release_) {
    other.ptr_ = nullptr;
}

MemoryHolder& MemoryHolder::operator=(MemoryHolder&& other) noexcept {
    if (this != &other) {
        reset();
        ptr_ = other.ptr_;
        release_ = other.release_;
        other.ptr_ = nullptr;
    }
    return *this;
}

void MemoryHolder::reset() noexcept {
    void* block = ptr_;
    ptr_ = nullptr;
    if (block && release_) release_(block);
}

struct ThreadPools {
    std::vector<AutoreleasePool*> open;
    std::unique_ptr<AutoreleasePool> implicit;

    AutoreleasePool& innermost() {
        if (!open.empty()) return *open.back();
        if (!implicit) implicit.reset(new AutoreleasePool(AutoreleasePool::Implicit{}));
        return *implicit;
    }
};

namespace {

// The stack is reached through a plain pointer so that a text made while the
// thread's destructors run (after the stack is gone) finds null instead of a
// destroyed object.
thread_local ThreadPools* tPools = nullptr;
thread_local bool tPoolsGone = false;

struct ThreadPoolsReaper {
    ~ThreadPoolsReaper() {
        ThreadPools* pools = tPools;
        tPools = nullptr;
        tPoolsGone = true;
        delete pools;
    }
};

ThreadPools* threadPools() {
    if (tPoolsGone) return nullptr;
    if (!tPools) {
        thread_local ThreadPoolsReaper reaper;
        (void)reaper;
        tPools = new ThreadPools;
    }
    return tPools;
}

} // namespace

AutoreleasePool::AutoreleasePool() : open_(true) {
    if (ThreadPools* pools = threadPools())
        pools->open.push_back(this);
    else
        open_ = false;
}

AutoreleasePool::~AutoreleasePool() {
    if (open_) {
        if (ThreadPools* pools = threadPools()) {
            auto& stack = pools->open;
            for (size_t i = stack.size(); i-- > 0;) {
                if (stack[i] != this) continue;
                while (stack.size() > i + 1) {
                    AutoreleasePool* inner = stack.back();
                    stack.pop_back();
                    inner->drain();
                    inner->open_ = false;
                }
                stack.pop_back();
                break;
            }
        }
        open_ = false;
    }
    drain();
}

void AutoreleasePool::adopt(void* block, MemoryHolder::Release release) {
    if (!block) return;
    try {
        blocks_.emplace_back(block, release);
    } catch (...) {
        // Out of memory for the list: free now rather than lose the block.
        if (release) release(block);
        throw;
    }
}

void AutoreleasePool::drain() {
    // Swap out first, so a release function that makes new texts cannot
    // disturb the list being freed.
    std::vector<MemoryHolder> held;
    held.swap(blocks_);
    held.clear();
}

void* AutoreleasePool::autorelease(void* block, MemoryHolder::Release release) {
    ThreadPools* pools = threadPools();
    // The thread is ending and its pools are gone: the block is left to the
    // process, which is ending too.
    if (pools) pools->innermost().adopt(block, release);
    return block;
}

size_t AutoreleasePool::openCount() {
    ThreadPools* pools = threadPools();
    return pools ? pools->open.size() : 0;
}
