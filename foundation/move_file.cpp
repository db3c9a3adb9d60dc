#include "foundation/move_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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

bool writeAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= size_t(n);
    }
    return true;
}

bool copyBytes(int in, int out, int64_t size) {
    static constexpr size_t chunk = 1 << 20;
    std::string buffer(chunk, '\0');
    int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(in, &buffer[0], chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (!writeAll(out, buffer.data(), size_t(n))) return false;
        done += n;
    }
    return true;
}

// The owner goes with the file where this process may give it; elsewhere
// the mover owns the new file, as a copy would make it. Always true.
bool keepOwner(int fd, const struct stat& source) {
    if (::fchown(fd, source.st_uid, source.st_gid) != 0) {
        // Not permitted: the mover's own ownership stays.
    }
    return true;
}

int createTemporary(const std::string& target, mode_t mode, std::string& name) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = folderOf(target);
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + "/." + base + ".move-" + std::to_string(getpid()) + "-" +
               std::to_string(counter.fetch_add(1));
        const int fd =
            ::open(name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

MoveResult moveAcross(const std::string& from, const std::string& to, const struct stat& known) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return failure(MoveStatus::Failed, "cannot open", from, errno);
    struct stat opened;
    if (::fstat(in, &opened) != 0 || opened.st_dev != known.st_dev ||
        opened.st_ino != known.st_ino) {
        ::close(in);
        return failure(MoveStatus::Failed, "the file changed while it was moved", from, 0);
    }
    std::string temporary;
    const int out = createTemporary(to, 0600, temporary);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return failure(MoveStatus::Failed, "cannot create a temporary file beside", to, error);
    }
    reachStep("created");
    int error = 0;
    const char* what = nullptr;
    if (!copyBytes(in, out, opened.st_size)) {
        error = errno;
        what = "cannot copy to";
    } else {
        reachStep("copied");
        struct stat after;
        const struct timespec times[2] = {opened.st_atim, opened.st_mtim};
        // A change made while the bytes were copied would be lost with the
        // original, so the move stops instead.
        if (::fstat(in, &after) != 0 || after.st_size != opened.st_size ||
            after.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
            after.st_mtim.tv_nsec != opened.st_mtim.tv_nsec) {
            error = 0;
            what = "the file changed while it was copied to";
        } else if (!keepOwner(out, opened) || ::fchmod(out, opened.st_mode & 07777) != 0 ||
                   ::futimens(out, times) != 0) {
            error = errno;
            what = "cannot set the mode and times of";
        } else if (::fsync(out) != 0) {
            error = errno;
            what = "cannot sync";
        }
    }
    ::close(in);
    // A failing close can lose written data, so it fails the move.
    if (::close(out) != 0 && what == nullptr) {
        error = errno;
        what = "cannot close";
    }
    if (what == nullptr) {
        reachStep("synced");
        error = renameNoReplace(temporary, to);
        if (error != 0) what = error == EEXIST ? "another file is already at" : "cannot place";
    }
    if (what != nullptr) {
        ::unlink(temporary.c_str());
        return failure(error == EEXIST ? MoveStatus::TargetExists : MoveStatus::Failed, what, to,
                       error);
    }
    syncFolder(to);
    reachStep("placed");
    if (::unlink(from.c_str()) != 0) {
        // Two whole copies now; keep the one the user had and take ours back.
        const int unlinkError = errno;
        ::unlink(to.c_str());
        syncFolder(to);
        return failure(MoveStatus::Failed, "cannot remove the original", from, unlinkError);
    }
    syncFolder(from);
    reachStep("unlinked");
    return success(MoveStatus::Moved);
}

} // namespace

void setMoveFileStepHook(MoveFileStepHook hook) {
    stepHook = hook;
}

MoveResult moveFile(const std::wstring& source, const std::wstring& target) {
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
        syncFolder(to);
        if (folderOf(from) != folderOf(to)) syncFolder(from);
        return success(MoveStatus::Moved);
    }
    if (error == EEXIST)
        return failure(MoveStatus::TargetExists, "another file is already at", to, 0);
    if (error != EXDEV) return failure(MoveStatus::Failed, "cannot move to", to, error);
    return moveAcross(from, to, sourceInfo);
}
