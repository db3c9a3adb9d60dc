/*
 * Writes bytes to a newly made file through a buffer of cacheWriteChunk bytes, at least one. The
 * caller uses create, then write, then finish, which drains, syncs and closes. A failure sticks:
 * drain then empties the buffer without writing, later bytes are dropped and finish returns false.
 */
#include "library/cache_file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/platform_layer.h"

namespace Tonvale {

void (*cacheSaveHook)(CacheSaveStage stage, int64_t bytesWritten) = nullptr;
size_t cacheWriteChunk = 64 * 1024;

CacheFileOutput::CacheFileOutput() {
    buffer_.resize(cacheWriteChunk > 0 ? cacheWriteChunk : 1);
}

CacheFileOutput::~CacheFileOutput() {
    if (fd_ >= 0) ::close(fd_);
}

bool CacheFileOutput::create(const wchar_t* path, mode_t mode) {
    if (fd_ >= 0 || !path) return false;
    // O_EXCL refuses a name that already exists, which is why flush removes a leftover first.
    fd_ = wopenMode(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) {
        failed_ = true;
        return false;
    }
    // The umask must not narrow the bits the old file had.
    if (fchmod(fd_, mode) != 0) failed_ = true;
    return !failed_;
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
        // A write may be interrupted or take only part: of 100 bytes, 60 taken leave 40 for the
        // next round.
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
    if (fd_ < 0) return false;
    drain();
    if (!failed_ && fsync(fd_) != 0) failed_ = true;
    if (!failed_ && cacheSaveHook) cacheSaveHook(CacheSaveStage::Synced, written_);
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    if (!failed_ && cacheSaveHook) cacheSaveHook(CacheSaveStage::Closed, written_);
    return !failed_;
}

} // namespace Tonvale
