/*
 * Collects the bytes of a cache save in a buffer, writes them in chunks to an unnamed file, and
 * names that file once all of it is synced. The calls go create, write, finish. The first failure
 * sticks: later bytes are dropped, and finish returns false without naming anything.
 */
#include "library/cache/cache_file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/file_placement.h"
#include "foundation/platform_layer.h"

namespace Tonvale {

void (*cacheSaveHook)(CacheSaveStage stage, int64_t bytesWritten) = nullptr;
size_t cacheWriteChunk = 64 * 1024;

CacheFileOutput::CacheFileOutput() {
    // At least one byte, because write stores a byte right after drain empties the buffer.
    buffer_.resize(cacheWriteChunk > 0 ? cacheWriteChunk : 1);
}

CacheFileOutput::~CacheFileOutput() = default;

bool CacheFileOutput::create(const wchar_t* path, mode_t mode) {
    if (placement_ || !path) return false;
    const std::string name = toNarrowString(path);
    const size_t split = name.find_last_of('/');
    // "/a/b" gives "/a", "/b" gives "/" and "b" gives "."; the folder is used in the failure text.
    folder_ = split == std::string::npos ? "." : split == 0 ? "/" : name.substr(0, split);
    struct stat record;
    // The umask does not narrow the bits the old file had.
    placement_ = std::make_unique<FilePlacement>(name);
    // lstat does not follow links, so even a dangling link counts as a taken name.
    const bool taken = ::lstat(name.c_str(), &record) == 0;
    if (taken || !placement_->create(mode)) {
        fail("cannot create", taken ? EEXIST : placement_->error());
        placement_.reset();
        return false;
    }
    fd_ = placement_->descriptor();
    return true;
}

void CacheFileOutput::write(unsigned char byte) {
    // A failed drain still empties the buffer, so writing on after a failure cannot overrun it.
    if (used_ == buffer_.size() && !drain()) return;
    buffer_[used_++] = byte;
}

// Keeps the step and error of the first failure, as later ones tend to follow from it.
void CacheFileOutput::fail(const char* step, int error) {
    if (!failed_ || step_ == nullptr) {
        step_ = step;
        error_ = error;
    }
    failed_ = true;
}

std::string CacheFileOutput::failure() const {
    if (step_ == nullptr) return std::string();
    return std::string(step_) + " the new cache file in " + folder_ + ": " + std::strerror(error_);
}

bool CacheFileOutput::drain() {
    if (fd_ < 0 && !failed_) fail("cannot write", EBADF);
    // One call may take part of the buffer, so done tracks where the next one starts.
    size_t done = 0;
    while (!failed_ && done < used_) {
        ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing on a disk that is full.
            fail("cannot write", n < 0 ? errno : ENOSPC);
            break;
        }
        done += size_t(n);
        written_ += n;
        if (cacheSaveHook) cacheSaveHook(CacheSaveStage::Written, written_);
    }
    used_ = 0;
    return !failed_;
}

bool CacheFileOutput::finish() {
    // Also the answer to a second finish, since the first one drops the placement.
    if (!placement_) return false;
    drain();
    if (!failed_ && !placement_->sync()) fail("cannot sync", placement_->error());
    if (!failed_ && cacheSaveHook) cacheSaveHook(CacheSaveStage::Synced, written_);
    // A failed save names nothing: the placement goes with its file.
    if (!failed_ && !placement_->placeNew()) fail("cannot give its name to", placement_->error());
    placement_.reset();
    // The descriptor came from the placement just released, so it must not be used again; a later
    // drain fails with EBADF.
    fd_ = -1;
    if (!failed_ && cacheSaveHook) cacheSaveHook(CacheSaveStage::Closed, written_);
    return !failed_;
}

} // namespace Tonvale
