#pragma once
// The output of a cache save: a file made fresh without a name (a file
// placement), written in checked chunks, synced, and only then given its
// name, which must be free (never an existing file, never through a link),
// so a crash leaves either nothing or a complete file behind.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_output.h"

class FilePlacement;

namespace Tonvale {

class CacheFileOutput : public DataOutput {
public:
    CacheFileOutput();
    // Closes a file still open, without syncing it.
    ~CacheFileOutput() override;

    // Makes the file with the mode, to be named path; false when the name
    // exists or the file cannot be made.
    bool create(const wchar_t* path, mode_t mode);
    void write(unsigned char byte) override;
    // Writes what is buffered, syncs, names and closes the file; false when
    // any write, the sync, the naming or the close failed (nothing is named
    // then).
    bool finish();
    bool failed() const { return failed_; }
    int64_t written() const { return written_; }
    // The step that failed and the system's reason; empty before a failure.
    std::string failure() const;

private:
    bool drain();
    void fail(const char* step, int error);

    std::unique_ptr<FilePlacement> placement_;
    int fd_ = -1;
    std::vector<unsigned char> buffer_;
    size_t used_ = 0;
    int64_t written_ = 0;
    bool failed_ = false;
    std::string folder_;
    const char* step_ = nullptr;
    int error_ = 0;
};

// Points of a save where a test may stop the process.
enum class CacheSaveStage { Written, Synced, Closed, Renamed };
// Called at each point with the bytes written so far; null (the default)
// outside tests.
extern void (*cacheSaveHook)(CacheSaveStage stage, int64_t bytesWritten);
// Bytes given to one write call (64 KiB); tests make it small.
extern size_t cacheWriteChunk;

} // namespace Tonvale
