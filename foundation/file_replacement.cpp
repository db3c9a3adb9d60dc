/*
 * Drives one FilePlacement through a save: open makes it, write and copyFrom append to it, commit
 * syncs it and renames it over the target. A valid fd_ marks the stretch between open and commit
 * in which bytes are accepted. Errors travel through errno: a failing step leaves or puts its
 * number there and fail turns it into the message. Whatever was not committed goes when the object
 * is destroyed.
 */
#include "foundation/file_replacement.h"

#include "foundation/file_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

FileReplacementStepHook stepHook = nullptr;

void reachStep(const char* step) {
    if (stepHook != nullptr) stepHook(step);
}

} // namespace

std::string followLinks(const std::string& path) {
    struct stat record;
    if (::lstat(path.c_str(), &record) != 0 || !S_ISLNK(record.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

void setFileReplacementStepHook(FileReplacementStepHook hook) {
    stepHook = hook;
}

// target_ is declared before modeSource_ and so is initialised first; an empty modeSource can
// therefore take the target with its links already followed.
FileReplacement::FileReplacement(const std::string& target, const std::string& modeSource)
    : target_(followLinks(target)), modeSource_(modeSource.empty() ? target_ : modeSource) {}

FileReplacement::~FileReplacement() {
    if (!committed_) abandon();
}

// Reads errno, so it has to run straight after the failing call, or after errno was set by hand
// from the placement's stored number.
bool FileReplacement::fail(const std::string& what) {
    error_ = what + " (" + target_ + "): " + std::strerror(errno);
    return false;
}

bool FileReplacement::open() {
    // A second open keeps the file already begun and the bytes in it.
    if (fd_ >= 0) return true;
    // A rename would replace a file its owner made read-only; a write in
    // place would have failed, so this does too.
    if (::access(target_.c_str(), F_OK) == 0 && ::access(target_.c_str(), W_OK) != 0)
        return fail("cannot replace the read-only file");
    mode_t mode;
    struct stat record;
    if (::stat(modeSource_.c_str(), &record) == 0) {
        mode = record.st_mode & 07777;
    } else {
        // The mask can be read only by setting it, so the second call puts it back. A mask of 027
        // turns 0644 into 0640.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0644 & ~mask;
    }
    placement_ = std::make_unique<FilePlacement>(target_);
    if (!placement_->create(mode)) {
        errno = placement_->error();
        placement_.reset();
        return fail("cannot create a temporary file beside");
    }
    fd_ = placement_->descriptor();
    temporary_ = placement_->reopenPath();
    reachStep("created");
    return true;
}

bool FileReplacement::write(const void* bytes, size_t count) {
    if (fd_ < 0) {
        errno = EBADF;
        return fail("no temporary file to write for");
    }
    if (!placement_->write(bytes, count)) {
        errno = placement_->error();
        return fail("cannot write the new version of");
    }
    written_ += int64_t(count);
    return true;
}

bool FileReplacement::copyFrom(int input, int64_t offset, int64_t count) {
    std::vector<char> buffer(1 << 20);
    while (count > 0) {
        const size_t want = static_cast<size_t>(
            count < static_cast<int64_t>(buffer.size()) ? count : buffer.size());
        const ssize_t n = ::pread(input, buffer.data(), want, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot read the original of");
        }
        if (n == 0) {
            // A read of 0 bytes sets no errno; without this the message would give a stale reason.
            errno = EIO;
            return fail("the original ended early:");
        }
        if (!write(buffer.data(), static_cast<size_t>(n))) return false;
        offset += n;
        count -= n;
    }
    return true;
}

bool FileReplacement::commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return fail("no temporary file to commit for");
    }
    reachStep("written");
    if (!placement_->sync()) {
        errno = placement_->error();
        // The message is built first, since abandon destroys the placement and its system calls
        // may change errno.
        const bool ok = fail("cannot sync the new version of");
        abandon();
        return ok;
    }
    reachStep("synced");
    // placeOver closes the descriptor, so the number kept here must not outlive this call.
    fd_ = -1;
    if (!placement_->placeOver()) {
        errno = placement_->error();
        const bool ok = fail("cannot put the new version in place of");
        abandon();
        return ok;
    }
    committed_ = true;
    placement_.reset();
    temporary_.clear();
    reachStep("renamed");
    return true;
}

void FileReplacement::abandon() {
    // An unplaced file goes with its placement.
    placement_.reset();
    fd_ = -1;
    temporary_.clear();
}
