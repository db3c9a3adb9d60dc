#include "library/cache/cache_file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/file_placement.h"
#include "foundation/platform_layer.h"

namespace Tonvale {

void (*cacheSaveHook)(CacheSaveStage stage, int64_t bytesWritten) = nullptr;
size_t cacheWriteChunk = 64 * 1024;

CacheFileOutput::CacheFileOutput() {
    buffer_.resize(cacheWriteChunk > 0 ? cacheWriteChunk : 1);
}

CacheFileOutput::~CacheFileOutput() = default;

bool CacheFileOutput::create(const wchar_t* path, mode_t mode) {
    if (placement_ || !path) return false;
    const std::string name = toNarrowString(path);
    struct stat record;
    // The umask does not narrow the bits the old file had.
    placement_ = std::make_unique<FilePlacement>(name);
    if (::lstat(name.c_str(), &record) == 0 || !placement_->create(mode)) {
        placement_.reset();
        failed_ = true;
        return false;
    }
    fd_ = placement_->descriptor();
    return true;
}

void CacheFileOutput::write(unsigned char byte) {
    if (used_ == buffer_.size() && !drain()) return;
    buffer_[used_++] = byte;
}

bool CacheFileOutput::drain() {
    if (fd_ < 0) failed_ = true;
    size_t done = 0;
    while (!failed_ && done < used_) {
        ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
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
    if (!placement_) return false;
    drain();
    if (!failed_ && !placement_->sync()) failed_ = true;
    if (!failed_ && cacheSaveHook) cacheSaveHook(CacheSaveStage::Synced, written_);
    // A failed save names nothing: the placement goes with its file.
    if (!failed_ && !placement_->placeNew()) failed_ = true;
    placement_.reset();
    fd_ = -1;
    if (!failed_ && cacheSaveHook) cacheSaveHook(CacheSaveStage::Closed, written_);
    return !failed_;
}

} // namespace Tonvale
