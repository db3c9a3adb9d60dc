/*
 * Opens a path for reading and gives out a descriptor or stream once fstat on the open descriptor
 * has shown a regular file. Both path overloads end in openChecked, which owns the descriptor from
 * then on and closes it whenever it refuses. Failures pass through fail, which leaves errno for
 * the caller and a text for regularFileFailure, kept per thread so that threads do not overwrite
 * each other's reason. A success does not clear that text, so it has meaning just after a failed
 * open.
 */
#include "foundation/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/platform_layer.h"

namespace {

thread_local std::string lastFailure;

// Sets errno after the string assignment, which may allocate and change it.
int fail(int error, const std::string& why) {
    lastFailure = why;
    errno = error;
    return -1;
}

// O_NONBLOCK keeps the open of a FIFO without writer, or of a device, from
// waiting; it is cleared again once fstat shows a regular file.
int openChecked(int fd) {
    if (fd < 0) {
        int error = errno;
        return fail(error, std::strerror(error));
    }
    struct stat record;
    if (::fstat(fd, &record) != 0) {
        // Saved first, because close may set errno itself.
        int error = errno;
        ::close(fd);
        return fail(error, std::strerror(error));
    }
    // Tested on the open descriptor, not the path, so the file checked is the one that will be
    // read even if the path is replaced meanwhile.
    if (!S_ISREG(record.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(record.st_mode) ? EISDIR : EINVAL,
                    std::string("it is ") + fileKindText(record.st_mode) + ", not a regular file");
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        int error = errno;
        ::close(fd);
        return fail(error, std::strerror(error));
    }
    return fd;
}

} // namespace

int openRegularFile(const char* path) {
    if (path == nullptr) return fail(EINVAL, std::strerror(EINVAL));
    return openChecked(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

int openRegularFile(const wchar_t* path) {
    if (path == nullptr) return fail(EINVAL, std::strerror(EINVAL));
    return openChecked(wopen(path, O_RDONLY | O_NONBLOCK));
}

FILE* openRegularFileStream(const wchar_t* path) {
    int fd = openRegularFile(path);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "rb");
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    if (file == nullptr) {
        int error = errno;
        ::close(fd);
        fail(error, std::strerror(error));
    }
    return file;
}

std::string regularFileFailure() {
    return lastFailure;
}

const char* fileKindText(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a special file";
}
