#include "foundation/move_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/file_placement.h"
#include "foundation/file_utilities.h"
#include "foundation/platform_layer.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

MoveFileStepHook stepHook = nullptr;

void reachStep(const char* step) {
    if (stepHook != nullptr) stepHook(step);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void syncFolder(const std::string& path) {
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

MoveResult failure(MoveStatus status, const std::string& what, const std::string& path, int error) {
    MoveResult result;
    result.status = status;
    result.message = what + " (" + path + ")";
    if (error != 0) result.message += ": " + std::string(std::strerror(error));
    return result;
}

MoveResult success(MoveStatus status) {
    MoveResult result;
    result.status = status;
    return result;
}

// Renames without replacing: 0, or an errno value (EEXIST when the target
// is taken). A file system without the no-replace flag falls back to a hard
// link, which also refuses an existing name; one without hard links to a
// checked plain rename.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST || errno == EXDEV) return errno;
    struct stat record;
    if (::lstat(to.c_str(), &record) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool sameState(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Copies size bytes from offset, a step at every chunk (kill points).
bool copyBytes(int in, FilePlacement& out, int64_t offset, int64_t size) {
    static constexpr size_t chunk = 1 << 20;
    std::string buffer(chunk, '\0');
    int64_t done = 0;
    while (done < size) {
        const size_t want = size_t(std::min<int64_t>(int64_t(chunk), size - done));
        const ssize_t n = ::pread(in, &buffer[0], want, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        if (!out.write(buffer.data(), size_t(n))) {
            errno = out.error();
            return false;
        }
        done += n;
        reachStep("copying");
    }
    return true;
}

// Whether the source path still names the opened file, unchanged.
bool sourceUnchanged(int in, const std::string& from, const struct stat& opened) {
    struct stat now, named;
    return ::fstat(in, &now) == 0 && sameState(now, opened) && ::lstat(from.c_str(), &named) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

MoveResult moveAcross(const std::string& from, const std::string& to, const struct stat& known,
                      const std::function<bool()>& placed) {
    // The source stays open to the end: what is checked last is this file.
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return failure(MoveStatus::Failed, "cannot open", from, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    struct stat opened;
    if (::fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != known.st_dev ||
        opened.st_ino != known.st_ino)
        return failure(MoveStatus::Failed, "the file changed while it was moved", from, 0);
    FilePlacement out(to);
    if (!out.create(0600))
        return failure(MoveStatus::Failed, "cannot create a temporary file beside", to,
                       out.error());
    reachStep("created");
    if (!copyBytes(in, out, 0, opened.st_size))
        return failure(MoveStatus::Failed, "cannot copy to", to, errno);
    reachStep("copied");
    struct stat after;
    // A change made while the bytes were copied would be lost with the
    // original, so the move stops instead.
    if (::fstat(in, &after) != 0 || !sameState(after, opened))
        return failure(MoveStatus::Failed, "the file changed while it was copied to", to, 0);
    out.keepOwner(opened.st_uid, opened.st_gid);
    if (::fchmod(out.descriptor(), opened.st_mode & 07777) != 0 ||
        !out.setTimes(opened.st_atim, opened.st_mtim))
        return failure(MoveStatus::Failed, "cannot set the mode and times of", to, errno);
    if (!out.sync()) return failure(MoveStatus::Failed, "cannot sync", to, out.error());
    reachStep("synced");
    // A copy that is already stale is never placed.
    if (!sourceUnchanged(in, from, opened))
        return failure(MoveStatus::Failed, "the file changed while it was moved", from, 0);
    if (!out.placeNew()) {
        const int error = out.error();
        return failure(error == EEXIST ? MoveStatus::TargetExists : MoveStatus::Failed,
                       error == EEXIST ? "another file is already at" : "cannot place", to, error);
    }
    // The library is to follow the path, so the path must lead to this copy.
    if (!out.pathNamesFile()) {
        out.withdraw();
        return failure(MoveStatus::Failed,
                       "a folder on the way was replaced while the file was moved to", to, 0);
    }
    if (placed && !placed()) {
        out.withdraw();
        return failure(MoveStatus::Failed, "the move was called off after the copy to", to, 0);
    }
    reachStep("placed");
    // An append, a rewrite or a new file renamed over the source since the
    // copy began would go with the unlink.
    if (!sourceUnchanged(in, from, opened)) {
        out.withdraw();
        return failure(MoveStatus::Failed, "the file changed while it was moved", from, 0);
    }
    if (::unlink(from.c_str()) != 0) {
        // Two whole copies now; keep the one the user had and take ours back.
        const int unlinkError = errno;
        out.withdraw();
        return failure(MoveStatus::Failed, "cannot remove the original", from, unlinkError);
    }
    syncFolder(from);
    reachStep("unlinked");
    MoveResult result = success(MoveStatus::Moved);
    // A write that came between the last check and the unlink is only in the
    // open source now: the moved copy is made again from it.
    struct stat last;
    if (::fstat(in, &last) == 0 && !sameState(last, opened)) {
        FilePlacement again(to);
        if (again.create(opened.st_mode & 07777)) again.keepOwner(opened.st_uid, opened.st_gid);
        if (again.descriptor() < 0 || !copyBytes(in, again, 0, last.st_size) ||
            !again.setTimes(last.st_atim, last.st_mtim) || !again.placeOver())
            result.message = "the file changed while it was moved; the moved copy (" + to +
                             ") lacks the last change";
    }
    return result;
}

} // namespace

void setMoveFileStepHook(MoveFileStepHook hook) {
    stepHook = hook;
}

MoveResult moveFile(const std::wstring& source, const std::wstring& target) {
    return moveFile(source, target, nullptr);
}

MoveResult moveFile(const std::wstring& source, const std::wstring& target,
                    const std::function<bool()>& placed) {
    const std::string from = toNarrowString(source);
    const std::string to = toNarrowString(target);
    if (from.empty() || to.empty())
        return failure(MoveStatus::Failed, "empty path", from.empty() ? from : to, 0);
    struct stat sourceInfo;
    if (::lstat(from.c_str(), &sourceInfo) != 0)
        return failure(MoveStatus::Failed, "cannot examine", from, errno);
    if (!S_ISREG(sourceInfo.st_mode))
        return failure(MoveStatus::Failed, "not a regular file", from, 0);
    struct stat targetInfo;
    if (::lstat(to.c_str(), &targetInfo) == 0) {
        if (targetInfo.st_dev == sourceInfo.st_dev && targetInfo.st_ino == sourceInfo.st_ino) {
            // One file under two names: a change of letter case on a file
            // system that ignores case, or a second hard link. Nothing is
            // copied or unlinked; the case change is tried, and whatever it
            // answers the file is still there.
            if (from != to && wcsCaseCompare(source.c_str(), target.c_str()) == 0)
                ::rename(from.c_str(), to.c_str());
            return success(MoveStatus::SameFile);
        }
        return failure(MoveStatus::TargetExists, "another file is already at", to, 0);
    } else if (errno != ENOENT) {
        return failure(MoveStatus::Failed, "cannot examine", to, errno);
    }
    const int error = renameNoReplace(from, to);
    if (error == 0) {
        if (placed && !placed()) {
            renameNoReplace(to, from);
            return failure(MoveStatus::Failed, "the move was called off after the rename to", to,
                           0);
        }
        syncFolder(to);
        if (folderOf(from) != folderOf(to)) syncFolder(from);
        return success(MoveStatus::Moved);
    }
    if (error == EEXIST)
        return failure(MoveStatus::TargetExists, "another file is already at", to, 0);
    if (error != EXDEV) return failure(MoveStatus::Failed, "cannot move to", to, error);
    return moveAcross(from, to, sourceInfo, placed);
}
