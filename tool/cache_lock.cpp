#include "tool/cache_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/failure_notices.h"
#include "foundation/file_replacement.h"
#include "foundation/regular_file.h"

namespace {

// Held for the whole process; never closed.
int lockFd = -1;

const int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// The holder's process id as it wrote it, 0 when it is not known: a holder
// that could only read the lock file leaves an earlier run's id there.
long holderOf(int fd) {
    char text[32] = {};
    const ssize_t count = ::pread(fd, text, sizeof text - 1, 0);
    if (count <= 0) return 0;
    const long pid = std::strtol(text, nullptr, 10);
    const bool alive = pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    return alive ? pid : 0;
}

// Tells a later run who holds the lock; only a small file of its own is
// written, never one somebody linked in.
void writeHolder(int fd, const struct stat& record) {
    if (record.st_nlink != 1 || record.st_size > 32) return;
    const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

} // namespace

std::string cacheLockPath(const std::string& cachePath) {
    return followLinks(cachePath) + ".lock";
}

bool lockCache(const std::string& cachePath) {
    const std::string path = cacheLockPath(cachePath);
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0644);
    const int createError = errno;
    if (fd < 0 && (createError == EACCES || createError == EROFS)) {
        // A lock file made earlier locks as well when it may only be read.
        fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
        writable = false;
    }
    if (fd < 0) {
        if (createError == ENOENT) return true;
        if (createError == EACCES || createError == EROFS) {
            noticeFailure("orbiscan: the cache " + cachePath +
                          " is not locked against other runs: its lock file " + path +
                          " cannot be made: " + std::strerror(createError));
            return true;
        }
        noticeFailure("orbiscan: the cache " + cachePath + " cannot be locked: " + path + ": " +
                      std::strerror(createError) + "; nothing was changed");
        return false;
    }
    struct stat record {};
    if (::fstat(fd, &record) != 0 || !S_ISREG(record.st_mode)) {
        noticeFailure("orbiscan: the cache " + cachePath + " cannot be locked: " + path + " is " +
                      fileKindText(record.st_mode) + ", not a regular file; nothing was changed");
        ::close(fd);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            // No locks on this file system: nothing to wait for, so go on.
            noticeFailure("orbiscan: the cache " + cachePath +
                          " is not locked against other runs: " + path + ": " +
                          std::strerror(error));
            ::close(fd);
            return true;
        }
        const long holder = holderOf(fd);
        noticeFailure("orbiscan: the cache " + cachePath + " is in use by another run" +
                      (holder > 0 ? " (process " + std::to_string(holder) + ")" : "") +
                      "; nothing was changed");
        ::close(fd);
        return false;
    }
    if (writable) writeHolder(fd, record);
    lockFd = fd;
    return true;
}
