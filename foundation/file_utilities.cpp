/*
 * Copies, reads, names and deletes files for callers that mostly hold wide-character paths. A copy
 * runs from copyFile through copyOpened, which picks the mode and places the result, to copyFd,
 * which moves the bytes and watches for cancellation. The descriptor readers share one rule: a
 * read cut short by a signal is repeated, and an end of file before the requested count is a
 * failure. Failures come back as false, null or an empty string.
 */
#include "foundation/file_utilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "foundation/cancellation.h"
#include "foundation/file_placement.h"
#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "foundation/regular_file.h"

// Read at each deleteFile call, so a change takes effect with the next deletion.
bool moveToTrash = true;

namespace {

// Cancellation is looked at between chunks, so up to this many bytes may still be copied after a
// cancel.
constexpr int64_t copyChunk = 1048576;
constexpr int readChunk = 4096;

bool cancelled(Cancellation* cancel) {
    return cancel != nullptr && cancel->isCancelled();
}

ssize_t readRetrying(int fd, void* buffer, size_t count) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

// A short write is not an error: the rest is written by the next call.
bool writeAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure; otherwise the loop could spin without progress.
        if (n <= 0) return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Closes the descriptor if it is still open when the scope ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number a second time, when it might already belong to another
    // file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool copyOpened(const std::wstring& source, const std::wstring& target, Cancellation* cancel) {
    Descriptor in(openRegularFile(source.c_str()));
    if (in.get() < 0) return false;
    struct stat sourceInfo;
    if (fstat(in.get(), &sourceInfo) != 0) return false;
    // The size is fixed here: bytes appended to the source later are not copied, and a source that
    // shrinks makes copyFd fail.
    const int64_t size = sourceInfo.st_size;

    size_t slash = target.rfind(L'/');
    // A target directly below the root has an empty folder part, which exists.
    if (slash != std::wstring::npos && slash > 0 && !makeDirectories(target.substr(0, slash)))
        return false;

    // lstat: a link at the target is not followed, it is replaced.
    struct stat targetInfo;
    bool targetIsFile = false;
    std::string narrowTarget = toNarrowString(target);
    if (lstat(narrowTarget.c_str(), &targetInfo) == 0) {
        if (S_ISDIR(targetInfo.st_mode)) return false;
        targetIsFile = S_ISREG(targetInfo.st_mode);
        // Equal size and modification time, to the nanosecond, count as already copied; the
        // contents are not compared. This works for earlier copies because setTimes below gives
        // them the source's times.
        if (targetIsFile && targetInfo.st_size == size &&
            sameTime(targetInfo.st_mtim, sourceInfo.st_mtim))
            return true;
    }

    FilePlacement out(narrowTarget);
    // A replaced regular file passes on its permission bits; a new name, or one held by a link,
    // starts with 0600.
    if (!out.create(targetIsFile ? targetInfo.st_mode & 07777 : 0600)) return false;
    bool ok = copyFd(in.get(), out.descriptor(), size, cancel);
    // Has to follow the copying, since each write would move the modification time again.
    ok = ok && out.setTimes(sourceInfo.st_atim, sourceInfo.st_mtim);
    // An unplaced copy leaves nothing behind.
    if (!ok || !out.placeOver()) return false;
    if (out.pathNamesFile()) return true;
    // A folder on the way was swapped for a link: the copy is not where the
    // target path leads.
    out.withdraw();
    logMessage(0, (L"Copy withdrawn, a folder on the way was replaced: " + target).c_str());
    return false;
}

} // namespace

bool copyFile(const std::wstring& source, const std::wstring& target, Cancellation* cancel) {
    if (cancelled(cancel)) return false;
    try {
        // An exception on the way out closes the source and drops the unplaced copy through their
        // destructors before it is logged.
        return copyOpened(source, target, cancel);
    } catch (...) {
        logTrappedException(L"copyFile");
        return false;
    }
}

// Works from the current position of both descriptors and moves them. A count of 2500000 asks for
// 1048576, 1048576 and then 402848 bytes; a short read only means more rounds, because done grows
// by what really arrived.
bool copyFd(int input, int output, int64_t count, Cancellation* cancel) {
    int64_t done = 0;
    while (done < count) {
        if (cancelled(cancel)) return false;
        const int64_t chunk = std::min(count - done, copyChunk);
        std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(chunk)]);
        ssize_t n = readRetrying(input, buffer.get(), static_cast<size_t>(chunk));
        if (n <= 0) return false;
        if (!writeAll(output, buffer.get(), static_cast<size_t>(n))) return false;
        done += n;
    }
    return true;
}

// Goes through a small stack buffer, so 10000 bytes arrive as 4096, 4096 and 1808. On failure the
// pieces read before it stay in the caller's buffer.
bool readFully(int fd, void* buffer, int64_t count) {
    char* destination = static_cast<char*>(buffer);
    char piece[readChunk];
    int64_t done = 0;
    while (done < count) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(count - done, readChunk));
        ssize_t n = readRetrying(fd, piece, want);
        if (n <= 0) return false;
        std::copy(piece, piece + n, destination + done);
        done += n;
    }
    return true;
}

// Unlike readFully, reads straight into the caller's memory, at most 8 MiB (1 << 23 bytes) per
// call.
bool readBulk(int fd, void* buffer, int64_t count) {
    constexpr int64_t kPiece = int64_t{1} << 23;
    char* destination = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const size_t want = static_cast<size_t>(std::min(count - done, kPiece));
        const ssize_t n = readRetrying(fd, destination + done, want);
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Accepts \n, \r and either pair of the two as one line end, which is not stored. last carries the
// character that ended the previous call, so the caller must pass the same variable back for each
// line of a file. For "a\r\nb" the first call stops at \r, and the second drops the \n and returns
// "b".
char* readLine(char* buffer, int size, FILE* file, int& last) {
    if (buffer == nullptr || file == nullptr || size < 2) {
        // No room for a single character: the line could never move on.
        if (buffer != nullptr && size >= 1) buffer[0] = 0;
        return nullptr;
    }
    int swallow = last == '\r' ? '\n' : last == '\n' ? '\r' : 0;
    int count = 0;
    for (;;) {
        int c = getc(file);
        if (c == EOF) {
            last = -1;
            buffer[count] = 0;
            // A last line without a line end is still returned; the call after it gets null.
            return count == 0 ? nullptr : buffer;
        }
        if (c == '\r' || c == '\n') {
            if (count == 0 && c == swallow) {
                // Only one partner is dropped: in "\r\n\n" the second \n ends an empty line of its
                // own.
                swallow = 0;
                continue;
            }
            last = c;
            buffer[count] = 0;
            return buffer;
        }
        buffer[count++] = static_cast<char>(c);
        // One place is kept for the terminator: size 4 yields at most three characters. last then
        // holds an ordinary character, so the next call carries on without dropping anything.
        if (count + 1 >= size) {
            last = c;
            buffer[count] = 0;
            return buffer;
        }
    }
}

bool readWholeFile(const std::wstring& path, std::vector<unsigned char>& bytes, int64_t largest) {
    bytes.clear();
    const int fd = openRegularFile(path.c_str());
    if (fd < 0) return false;
    struct stat status;
    // The limit is checked before the resize, so it also bounds the memory taken. An empty file
    // counts as a failure.
    bool ok = fstat(fd, &status) == 0 && status.st_size > 0 && status.st_size <= largest;
    if (ok) {
        bytes.resize(size_t(status.st_size));
        ok = readFully(fd, bytes.data(), status.st_size);
    }
    close(fd);
    if (!ok) bytes.clear();
    return ok;
}

std::wstring makeTempFileName() {
    const wchar_t* folder = getTempDirectory();
    if (folder == nullptr) return std::wstring();
    std::wstring name = folder;
    name += L"/tmp-";
    name += std::to_wstring(static_cast<long>(getpid()));
    name += L"-2.tmp";
    wunlink(name.c_str());
    return name;
}

bool makeDirectories(const std::wstring& path) {
    // Walk up to the first folder that exists, then make the rest downwards;
    // a loop rather than recursion, so a very deep path cannot exhaust the stack.
    std::vector<std::wstring> missing;
    std::wstring current = path;
    for (;;) {
        struct stat info;
        if (wstat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            break;
        }
        missing.push_back(current);
        size_t slash = current.rfind(L'/');
        // No parent is left to look at: a relative path is down to its first part, or the folder
        // lies directly below the root.
        if (slash == std::wstring::npos || slash == 0) break;
        current.resize(slash);
    }
    // The list runs from deepest to highest, so it is walked backwards. With only /a present,
    // /a/b/c gathers /a/b/c and /a/b, and /a/b is made first.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (wmkdir(it->c_str(), 0777) == 0) continue;
        // Someone else made it meanwhile, or the path ends in '/'.
        struct stat info;
        // errno is tested before wstat runs, which could overwrite it.
        if (errno == EEXIST && wstat(it->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return false;
    }
    return true;
}

bool makeParentDirectories(const std::wstring& path) {
    size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos) return true;
    return makeDirectories(path.substr(0, slash));
}

FileTime::FileTime(const std::wstring& path) : path(path) {
    struct stat info;
    if (wstat(path.c_str(), &info) == 0) time = info.st_mtime;
}

bool FileTime::restore() {
    // 0 stands for no time recorded, so a file dated exactly at the epoch is not restored either.
    if (time == 0) return false;
    struct timeval times[2];
    // utimes sets both times at once, so the access time becomes now. The modification time
    // returns in whole seconds, without its fraction.
    times[0].tv_sec = ::time(nullptr);
    times[0].tv_usec = 0;
    times[1].tv_sec = time;
    times[1].tv_usec = 0;
    return utimes(toNarrowString(path).c_str(), times) == 0;
}

// The buffer needs room for 256 wide characters: 255 of the name and the terminator.
bool direntName(const struct dirent* entry, wchar_t* buffer) {
    if (entry == nullptr || buffer == nullptr) return false;
    std::wstring name = toWideString(entry->d_name);
    // d_name holds at most 255 bytes, so at most 255 characters.
    if (name.size() > 255) name.resize(255);
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    return true;
}

// True for folders as well; a failing wstat, whatever the reason, reads as missing.
bool fileExists(const std::wstring& path) {
    struct stat info;
    return wstat(path.c_str(), &info) == 0;
}

bool deleteFile(const std::wstring& path) {
    if (moveToTrash) return moveFileToTrash(path.c_str());
    return wunlink(path.c_str()) == 0;
}
