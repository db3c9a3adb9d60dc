#pragma once
// Puts a new version of a user's file in place without ever leaving it half
// written: the new bytes go to an unnamed file in the original's folder made
// with the original's permission bits (a file placement), every write and the
// close are checked, the file is synced, then renamed over the original. The
// original is never deleted first; a failure leaves it untouched, and nothing
// else, and says why.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

class FilePlacement;

// The file a symbolic link names (links followed to the end), or the path
// itself when it is no link or names nothing. A replacement goes there, so the
// link stays a link (renaming over the link would leave the real file
// untouched and turn the link into a copy).
std::string followLinks(const std::string& path);

// Called at each named step of a replacement ("created", "written", "synced",
// "renamed"); null (the default) calls nothing. Tests use it to stop a save
// half-way.
using FileReplacementStepHook = void (*)(const char* step);
void setFileReplacementStepHook(FileReplacementStepHook hook);

class FileReplacement {
public:
    // target: the file the new version replaces (or creates, when missing).
    // modeSource: the file whose permission bits the new one takes; empty
    // means the target itself (0644 minus the umask when it does not exist).
    explicit FileReplacement(const std::string& target, const std::string& modeSource = "");
    ~FileReplacement(); // abandons the temporary file unless committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Makes the temporary file; false with error() set, also when the target
    // exists but may not be written.
    bool open();
    bool write(const void* bytes, size_t count);
    bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
    // Copies count bytes of input from offset (pread; the input's position is
    // untouched). False when the input ends early.
    bool copyFrom(int input, int64_t offset, int64_t count);
    // Syncs, closes, renames over the target and syncs the folder.
    bool commit();
    // Removes the temporary file; the target stays as it was.
    void abandon();

    int descriptor() const { return fd_; }
    // A path that opens the new version while it is being made (the file
    // has no name of its own until the commit); empty before open.
    const std::string& temporaryPath() const { return temporary_; }
    const std::string& error() const { return error_; }
    int64_t bytesWritten() const { return written_; }

private:
    bool fail(const std::string& what);

    std::string target_;
    std::string modeSource_;
    std::string temporary_;
    std::string error_;
    std::unique_ptr<FilePlacement> placement_;
    int fd_ = -1;
    int64_t written_ = 0;
    bool committed_ = false;
};
