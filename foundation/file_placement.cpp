#include "foundation/file_placement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "foundation/sha1.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

std::atomic<bool> namedForced{false};

// The file systems that make no unnamed files answer one of these.
bool noUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

} // namespace

void setNamedTemporariesForced(bool on) {
    namedForced = on;
}

std::string standInName(const std::string& name) {
    static const char hex[] = "0123456789abcdef";
    unsigned char digest[sha1DigestSize];
    sha1String(name, digest);
    std::string standIn = ".tv-";
    for (size_t i = 0; i < 16; ++i) {
        standIn += hex[digest[i] >> 4];
        standIn += hex[digest[i] & 15];
    }
    return standIn;
}

FilePlacement::FilePlacement(const std::string& path) : path_(path) {
    const size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    // The folder the caller means is the one its links name now; from here
    // on only the open descriptor is used.
    if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
        folder = resolved;
        std::free(resolved);
    }
    folder_ = folder;
}

FilePlacement::~FilePlacement() {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_ && !standIn_.empty() && folderFd_ >= 0 && standInIsOurs())
        ::unlinkat(folderFd_, standIn_.c_str(), 0);
    if (folderFd_ >= 0) ::close(folderFd_);
}

bool FilePlacement::fail(int error) {
    error_ = error;
    return false;
}

std::string FilePlacement::reopenPath() const {
    if (fd_ < 0) return std::string();
    if (!standIn_.empty()) return folder_ + "/" + standIn_;
    return "/proc/self/fd/" + std::to_string(fd_);
}

bool FilePlacement::create(mode_t mode) {
    if (fd_ >= 0 || name_.empty() || name_ == "." || name_ == "..") return fail(EINVAL);
    if (folderFd_ < 0) {
        folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folderFd_ < 0) return fail(errno);
    }
    if (!namedForced) {
        fd_ = ::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd_ < 0 && !noUnnamedFiles(errno)) return fail(errno);
    }
    const std::string standIn = standInName(name_);
    for (int attempt = 0; fd_ < 0; ++attempt) {
        fd_ = ::openat(folderFd_, standIn.c_str(),
                       O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, mode);
        if (fd_ >= 0)
            standIn_ = standIn;
        else if (errno != EEXIST || attempt == 2)
            return fail(errno);
        else if (!removeLeftover(standIn))
            return false;
    }
    struct stat record;
    if (::fchmod(fd_, mode) != 0 || ::fstat(fd_, &record) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (!standIn_.empty()) ::unlinkat(folderFd_, standIn_.c_str(), 0);
        standIn_.clear();
        return fail(error);
    }
    device_ = record.st_dev;
    inode_ = record.st_ino;
    return true;
}

bool FilePlacement::write(const void* bytes, size_t count) {
    if (fd_ < 0) return fail(EBADF);
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd_, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) return fail(ENOSPC);
        p += n;
        count -= size_t(n);
    }
    return true;
}

bool FilePlacement::sync() {
    if (fd_ < 0) return fail(EBADF);
    return ::fsync(fd_) == 0 || fail(errno);
}

void FilePlacement::keepOwner(uid_t owner, gid_t group) {
    if (fd_ >= 0 && ::fchown(fd_, owner, group) != 0) {
        // Not permitted: the writer's own ownership stays, as a copy makes it.
    }
}

bool FilePlacement::setTimes(const struct timespec& accessed, const struct timespec& modified) {
    if (fd_ < 0) return fail(EBADF);
    const struct timespec times[2] = {accessed, modified};
    return ::futimens(fd_, times) == 0 || fail(errno);
}

// Whether the stand-in name still names this file.
bool FilePlacement::standInIsOurs() const {
    struct stat record;
    return ::fstatat(folderFd_, standIn_.c_str(), &record, AT_SYMLINK_NOFOLLOW) == 0 &&
           record.st_dev == device_ && record.st_ino == inode_;
}

// What a killed placement left at the stand-in name goes; a link is removed,
// not followed, and a folder stays and fails the placement.
bool FilePlacement::removeLeftover(const std::string& name) {
    if (::unlinkat(folderFd_, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    return fail(errno);
}

// Links the file at name in the folder, never replacing a taken name.
bool FilePlacement::linkAt(const std::string& name) {
    // Through the descriptor's /proc link, so that it is this file that gets
    // the name even when the stand-in name was taken over meanwhile; needs no
    // privilege, unlike AT_EMPTY_PATH, which is the answer where /proc is not
    // mounted.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    int error = errno;
    if (error == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        if (::linkat(fd_, "", folderFd_, name.c_str(), AT_EMPTY_PATH) == 0) return true;
        error = errno;
    }
    if (standIn_.empty() || (error != EPERM && error != EOPNOTSUPP && error != EMLINK))
        return fail(error);
    // A file system without hard links: a rename that refuses a taken name,
    // or, without that, a checked plain one.
    if (!standInIsOurs()) return fail(EBUSY);
    if (::renameat2(folderFd_, standIn_.c_str(), folderFd_, name.c_str(), RENAME_NOREPLACE) == 0) {
        standIn_.clear();
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return fail(errno);
    struct stat record;
    if (::fstatat(folderFd_, name.c_str(), &record, AT_SYMLINK_NOFOLLOW) == 0) return fail(EEXIST);
    if (::renameat(folderFd_, standIn_.c_str(), folderFd_, name.c_str()) != 0) return fail(errno);
    standIn_.clear();
    return true;
}

bool FilePlacement::closeFile() {
    const int fd = fd_;
    fd_ = -1;
    // A failing close can lose written data.
    return ::close(fd) == 0 || fail(errno);
}

void FilePlacement::syncFolder() {
    // The name is in place; a folder that cannot sync changes nothing now.
    ::fsync(folderFd_);
}

bool FilePlacement::placeNew() {
    if (fd_ < 0 || placed_) return fail(EBADF);
    if (!sync()) return false;
    if (!linkAt(name_)) return false;
    if (!standIn_.empty()) {
        if (standInIsOurs()) ::unlinkat(folderFd_, standIn_.c_str(), 0);
        standIn_.clear();
    }
    placed_ = true;
    if (!closeFile()) {
        const int error = error_;
        withdraw();
        return fail(error);
    }
    syncFolder();
    return true;
}

bool FilePlacement::placeOver() {
    if (fd_ < 0 || placed_) return fail(EBADF);
    if (!sync()) return false;
    if (standIn_.empty()) {
        const std::string standIn = standInName(name_);
        bool linked = linkAt(standIn);
        if (!linked && error_ == EEXIST) linked = removeLeftover(standIn) && linkAt(standIn);
        if (!linked) return false;
        standIn_ = standIn;
    }
    if (!closeFile()) return false; // the destructor removes the stand-in
    // Another placement of the same name may have taken the stand-in over;
    // its file is never renamed over the name in this one's stead.
    if (!standInIsOurs()) return fail(EBUSY);
    if (::renameat(folderFd_, standIn_.c_str(), folderFd_, name_.c_str()) != 0) return fail(errno);
    standIn_.clear();
    placed_ = true;
    syncFolder();
    return true;
}

bool FilePlacement::withdraw() {
    if (!placed_) return false;
    struct stat record;
    if (::fstatat(folderFd_, name_.c_str(), &record, AT_SYMLINK_NOFOLLOW) != 0 ||
        record.st_dev != device_ || record.st_ino != inode_)
        return false;
    if (::unlinkat(folderFd_, name_.c_str(), 0) != 0) return fail(errno);
    placed_ = false;
    syncFolder();
    return true;
}

bool FilePlacement::pathNamesFile() const {
    struct stat record;
    return ::stat(path_.c_str(), &record) == 0 && record.st_dev == device_ &&
           record.st_ino == inode_;
}
